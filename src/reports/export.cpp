#include "export.h"

#include "data/banstore.h"
#include "data/savefile.h"

#include <array>

namespace {

// The fields an export line shows.
constexpr std::array Exported = {BanField::Nickname,  BanField::Ip,     BanField::BanType,  BanField::BanHour,
                                 BanField::BanMinute, BanField::BanDay, BanField::BanMonth, BanField::BanYear,
                                 BanField::BanCheat,  BanField::BanAim, BanField::BanWh,    BanField::BanAimWh,
                                 BanField::BanSh,     BanField::BanRg,  BanField::BanSw,    BanField::BanComment};

// One line of the export, its fields as `field` gives them; the line's own words are ASCII, so they suit either
// file encoding as bytes.
template <typename Field>
QByteArray ComposeLine(const RecordBlock& block, int i, const Field& field) {
    return field(BanField::Nickname) + " (IP:" + field(BanField::Ip) + ") banned: '" +
           StartText(block.Start(i)).toLatin1() + "' ban type: '" + field(BanField::BanType) + "' Reason: '" +
           ReasonText(block.Reasons(i)).toLatin1() + "' Comment: '" + field(BanField::BanComment) + "'";
}

// Hands each live record of the store to `line`, in rising record number.
template <typename Line>
void ForEachExported(BanStore& store, const Line& line) {
    store.ForEachBlock(Exported, BanStore::Order::Rising, [&](const RecordBlock& block) {
        for (int i = 0; i < block.size(); ++i) {
            if (block.number(i) >= 1 && block.IsLive(i)) {
                line(block, i);
            }
        }
    });
}

} // namespace

void WriteReadableExport(BanStore& store, const std::function<void(QByteArrayView)>& sink) {
    ForEachExported(store, [&](const RecordBlock& block, int i) {
        const auto text = [&](BanField field) {
            std::string utf8;
            block.AppendText(field, i, utf8);
            return QByteArray(utf8.data(), qsizetype(utf8.size()));
        };
        sink(QByteArray(ComposeLine(block, i, text) + '\n'));
    });
}

void WriteExport(BanStore& store, const std::function<void(QByteArrayView)>& sink) {
    // The export is in the ban file's own encoding: a UTF-16 file gives UTF-16 text with its mark. The values stay
    // in the file's own bytes.
    bool first = true;
    ForEachExported(store, [&](const RecordBlock& block, int i) {
        if (first && store.BanListIsUtf16()) {
            sink(QByteArrayView("\xFF\xFE"));
        }
        first = false;
        const QByteArray line = ComposeLine(block, i, [&](BanField field) { return block.Bytes(field, i); }) + "\r\n";
        sink(store.BanListIsUtf16() ? store.ToBanListEncoding(line) : line);
    });
}

QByteArray ExportText(BanStore& store) {
    QByteArray text;
    WriteExport(store, [&text](QByteArrayView line) { text += line; });
    return text;
}

void ExportToFile(BanStore& store, const QString& path) {
    SaveFile file = store.CreateExport(path);
    WriteExport(store, [&file](QByteArrayView line) { file.Write(line); });
    file.Commit();
}
