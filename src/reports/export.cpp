#include "export.h"

#include "data/banstore.h"
#include "data/savefile.h"

namespace {

// The export line's own words are ASCII: as bytes they suit either file encoding, as text either output.
struct FileBytes {
    using Text = QByteArray;
    static QByteArray Ascii(const char* text) { return QByteArray::fromRawData(text, qsizetype(qstrlen(text))); }
    static QByteArray Ascii(const QString& text) { return text.toLatin1(); }
};
struct ReadableText {
    using Text = QString;
    static QString Ascii(const char* text) { return QLatin1String(text); }
    static QString Ascii(const QString& text) { return text; }
};

// One line of the export, its fields as `field` gives them.
template <typename Form, typename Field>
typename Form::Text ComposeLine(const BanStore& store, int number, const Field& field) {
    return field(BanField::Nickname) + Form::Ascii(" (IP:") + field(BanField::Ip) + Form::Ascii(") banned: '") +
           Form::Ascii(StartText(store.LoadStart(number))) + Form::Ascii("' ban type: '") + field(BanField::BanType) +
           Form::Ascii("' Reason: '") + Form::Ascii(ReasonText(store.LoadReasons(number))) +
           Form::Ascii("' Comment: '") + field(BanField::BanComment) + Form::Ascii("'");
}

// The same line as text, for a reader rather than a file.
QString ExportLineText(const BanStore& store, int number) {
    return ComposeLine<ReadableText>(store, number, [&](BanField field) { return store.ReadText(field, number); });
}

} // namespace

QByteArray ExportLine(const BanStore& store, int number) {
    // The values stay in the file's own bytes.
    return ComposeLine<FileBytes>(store, number, [&](BanField field) { return store.ReadBytes(field, number); });
}

void WriteReadableExport(const BanStore& store, const std::function<void(QByteArrayView)>& sink) {
    for (int number : store.NumbersOf(BanField::Nickname)) {
        if (number >= 1 && store.IsLive(number)) {
            sink(QByteArray(ExportLineText(store, number).toUtf8() + '\n'));
        }
    }
}

void WriteExport(const BanStore& store, const std::function<void(QByteArrayView)>& sink) {
    // The export is in the ban file's own encoding: a UTF-16 file gives UTF-16 text with its mark.
    bool first = true;
    for (int number : store.NumbersOf(BanField::Nickname)) {
        if (number >= 1 && store.IsLive(number)) {
            if (first && store.BanListIsUtf16()) {
                sink(QByteArrayView("\xFF\xFE"));
            }
            first = false;
            const QByteArray line = ExportLine(store, number) + "\r\n";
            sink(store.BanListIsUtf16() ? store.ToBanListEncoding(line) : line);
        }
    }
}

QByteArray ExportText(const BanStore& store) {
    QByteArray text;
    WriteExport(store, [&text](QByteArrayView line) { text += line; });
    return text;
}

void ExportToFile(BanStore& store, const QString& path) {
    store.Refresh();
    SaveFile file = store.CreateExport(path);
    WriteExport(store, [&file](QByteArrayView line) { file.Write(line); });
    file.Commit();
}
