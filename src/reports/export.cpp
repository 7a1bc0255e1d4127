#include "export.h"

#include "data/banstore.h"
#include "data/inifile.h"
#include "data/savefile.h"

QByteArray ExportLine(const BanStore& store, int number) {
    const BanTime start = store.LoadStart(number);
    // Start text and reasons are ASCII in either file encoding, so the line stays in the file's own bytes.
    return store.ReadBytes(BanField::Nickname, number) + " (IP:" + store.ReadBytes(BanField::Ip, number) + ") " +
           "banned: '" + StartText(start).toLatin1() + "' " + "ban type: '" +
           store.ReadBytes(BanField::BanType, number) + "' " + "Reason: '" +
           ReasonText(store.LoadReasons(number)).toLatin1() + "' Comment: '" +
           store.ReadBytes(BanField::BanComment, number) + "'";
}

void WriteExport(const BanStore& store, const std::function<void(QByteArrayView)>& sink) {
    // The export is in the ban file's own encoding: a UTF-16 file gives UTF-16 text with its mark.
    const IniFile& file = store.banList();
    bool first = true;
    for (int number : store.NumbersOf(BanField::Nickname)) {
        if (number >= 1 && store.IsLive(number)) {
            if (first && file.IsUtf16()) {
                sink(QByteArrayView("\xFF\xFE"));
            }
            first = false;
            const QByteArray line = ExportLine(store, number) + "\r\n";
            sink(file.IsUtf16() ? file.ToFileEncoding(line) : line);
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
