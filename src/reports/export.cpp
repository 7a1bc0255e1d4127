#include "export.h"

#include "data/banstore.h"
#include "data/inifile.h"

#include <QDir>

QByteArray ExportLine(const BanStore& store, int number) {
    const BanTime start = store.LoadStart(number);
    // Start text and reasons are ASCII in either file encoding, so the line stays in the file's own bytes.
    return store.ReadBytes(BanField::Nickname, number) + " (IP:" + store.ReadBytes(BanField::Ip, number) + ") " +
           "banned: '" + StartText(start).toLatin1() + "' " + "ban type: '" +
           store.ReadBytes(BanField::BanType, number) + "' " + "Reason: '" +
           ReasonText(store.LoadReasons(number)).toLatin1() + "' Comment: '" +
           store.ReadBytes(BanField::BanComment, number) + "'";
}

QByteArray ExportText(const BanStore& store) {
    QByteArray text;
    for (int number : store.NumbersOf(BanField::Nickname)) {
        if (number >= 1 && store.IsLive(number)) {
            text += ExportLine(store, number) + "\r\n";
        }
    }
    return text;
}

void ExportToFile(BanStore& store, const QString& path) {
    store.Refresh();
    const QByteArray text = ExportText(store);
    WriteFileAtomically(path, text, QStringLiteral("Cannot create file %1").arg(QDir::toNativeSeparators(path)),
                        QStringLiteral("Stream write error"));
}
