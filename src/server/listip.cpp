#include "listip.h"

#include "data/banstore.h"
#include "data/bantime.h"
#include "data/inifile.h"
#include "data/nabrixerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>

#include <cmath>

namespace {

const std::array<std::pair<const char*, Reason>, 8> ReasonWords = {{
    {"CHEAT", Reason::Cheat},
    {"AIM", Reason::Aim},
    {"WH", Reason::Wh},
    {"AIM+WH", Reason::AimWh},
    {"SH", Reason::Sh},
    {"RED GLOW", Reason::RedGlow},
    {"SWEARING", Reason::Swearing},
    {"SWEARENG", Reason::Swearing},
}};

QString DecodeServerText(const QByteArray& bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    if (!utf8.hasError()) {
        return text;
    }
    QStringDecoder cp1251("windows-1251");
    return cp1251.decode(bytes);
}

std::optional<int> Octet(const QString& text) {
    if (text.isEmpty() || text.size() > 3) {
        return std::nullopt;
    }
    for (QChar c : text) {
        if (!c.isDigit() || c.unicode() > '9') {
            return std::nullopt;
        }
    }
    const int value = text.toInt();
    return value <= 255 ? std::optional<int>(value) : std::nullopt;
}

QString Dotted(const std::array<int, 4>& octets) {
    return QStringLiteral("%1.%2.%3.%4").arg(octets[0]).arg(octets[1]).arg(octets[2]).arg(octets[3]);
}

std::optional<ServerBan> ParseLine(const QString& line, int number, SkippedLine& skipped) {
    skipped = {number, QString()};
    QString code = line;
    QString comment;
    if (const qsizetype slashes = line.indexOf(QLatin1String("//")); slashes >= 0) {
        code = line.left(slashes);
        comment = line.mid(slashes + 2).trimmed();
    }
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList tokens = code.split(blanks, Qt::SkipEmptyParts);
    if (tokens.isEmpty()) {
        return std::nullopt; // blank or comment line
    }
    if (tokens[0].compare(QLatin1String("addip"), Qt::CaseInsensitive) != 0) {
        skipped.reason = QStringLiteral("not an addip command");
        return std::nullopt;
    }
    if (tokens.size() != 3) {
        skipped.reason = QStringLiteral("expected minutes and one address");
        return std::nullopt;
    }
    bool isNumber = false;
    const double minutes = tokens[1].toDouble(&isNumber);
    if (!isNumber || !std::isfinite(minutes) || minutes < 0) {
        skipped.reason = QStringLiteral("minutes \"%1\" are not a number").arg(tokens[1]);
        return std::nullopt;
    }
    if (minutes != 0) {
        skipped.reason = QStringLiteral("a temporary ban of %1 minutes").arg(tokens[1]);
        return std::nullopt;
    }
    QString address = tokens[2];
    if (const qsizetype colon = address.indexOf(QLatin1Char(':')); colon >= 0) {
        address.truncate(colon); // a port, or ":0/32"
    }
    std::optional<int> prefix;
    if (const qsizetype slash = address.indexOf(QLatin1Char('/')); slash >= 0) {
        bool ok = false;
        const int bits = address.mid(slash + 1).toInt(&ok);
        if (!ok || bits < 0 || bits > 32) {
            skipped.reason = QStringLiteral("\"%1\" is no address prefix").arg(tokens[2]);
            return std::nullopt;
        }
        prefix = bits;
        address.truncate(slash);
    }
    const QStringList parts = address.split(QLatin1Char('.'));
    std::array<int, 4> octets{};
    bool valid = parts.size() == 3 || parts.size() == 4;
    for (qsizetype i = 0; valid && i < parts.size(); ++i) {
        const std::optional<int> octet = Octet(parts[i]);
        valid = octet.has_value();
        octets[std::size_t(i)] = octet.value_or(0);
    }
    if (!valid) {
        skipped.reason = QStringLiteral("\"%1\" is no IPv4 address").arg(tokens[2]);
        return std::nullopt;
    }

    ServerBan ban;
    ban.line = number;
    int wholeOctets = 4;
    if (prefix) {
        wholeOctets = *prefix / 8;
        ban.widened = *prefix % 8 != 0;
        if (*prefix == 32) {
            ban.widened = false;
        }
    } else if (parts.size() == 3) {
        wholeOctets = 3;
    } else {
        while (wholeOctets > 0 && octets[std::size_t(wholeOctets - 1)] == 0) {
            --wholeOctets; // trailing zero numbers are wildcards
        }
    }
    if (wholeOctets == 0) {
        skipped.reason = QStringLiteral("\"%1\" would ban every address").arg(tokens[2]);
        return std::nullopt;
    }
    for (int i = wholeOctets; i < 4; ++i) {
        octets[std::size_t(i)] = 0;
    }
    ban.subnet = wholeOctets < 4;
    ban.address = Dotted(octets);

    ban.nickname = QStringLiteral("unknown");
    if (const qsizetype bar = comment.lastIndexOf(QLatin1String(" | ")); bar >= 0) {
        const QString nickname = comment.left(bar).trimmed();
        if (!nickname.isEmpty()) {
            ban.nickname = nickname;
        }
        ban.reasons = ParseReasonText(comment.mid(bar + 3));
    }
    if (ban.subnet) {
        ban.nickname = SubnetMarker;
    }
    return ban;
}

} // namespace

ReasonSet ParseReasonText(const QString& text) {
    ReasonSet reasons;
    for (const QString& word : text.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        for (const auto& [name, reason] : ReasonWords) {
            if (word.trimmed().compare(QLatin1String(name), Qt::CaseInsensitive) == 0) {
                reasons.Set(reason);
            }
        }
    }
    return reasons;
}

std::optional<QString> NormalIpv4(const QString& address) {
    const QStringList parts = address.trimmed().split(QLatin1Char('.'));
    if (parts.size() != 4) {
        return std::nullopt;
    }
    std::array<int, 4> octets{};
    for (int i = 0; i < 4; ++i) {
        const std::optional<int> octet = Octet(parts[i]);
        if (!octet) {
            return std::nullopt;
        }
        octets[std::size_t(i)] = *octet;
    }
    return Dotted(octets);
}

ServerFile ParseServerBanFile(const QByteArray& bytes) {
    ServerFile file;
    static const QRegularExpression breaks(QStringLiteral("\r\n|\n|\r"));
    const QStringList lines = DecodeServerText(bytes).split(breaks);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        SkippedLine skipped;
        std::optional<ServerBan> ban = ParseLine(lines[i], int(i + 1), skipped);
        if (ban) {
            file.bans.push_back(std::move(*ban));
        } else if (!skipped.reason.isEmpty()) {
            file.skipped.push_back(skipped);
        }
    }
    return file;
}

QString ImportSummary::Text() const {
    QString text = QStringLiteral("%1 new, %2 already present, %3 skipped").arg(added).arg(present).arg(skipped.size());
    if (widened > 0) {
        text += QStringLiteral("\n%1 prefixes widened to whole numbers").arg(widened);
    }
    for (const SkippedLine& line : skipped) {
        text += QStringLiteral("\nline %1: %2").arg(line.line).arg(line.reason);
    }
    return text;
}

ImportSummary ImportServerBans(BanStore& store, const QByteArray& bytes, const QString& fileName,
                               const QDateTime& now) {
    const ServerFile file = ParseServerBanFile(bytes);
    ImportSummary summary;
    summary.skipped = file.skipped;
    store.Refresh();
    QSet<QString> stored;
    for (int number : store.NumbersDescending()) {
        if (store.IsLive(number)) {
            const QString ip = store.ReadText(BanField::Ip, number);
            stored.insert(NormalIpv4(ip).value_or(ip));
        }
    }
    const BanTime start{now.time().hour(), now.time().minute(), now.date().day(), now.date().month(),
                        now.date().year()};
    const DurationInfo& permanent = Duration(DurationChoice::Permanent);
    std::vector<BanRecord> records;
    for (const ServerBan& ban : file.bans) {
        if (stored.contains(ban.address)) {
            ++summary.present;
            continue;
        }
        stored.insert(ban.address);
        BanRecord record;
        record.nickname = ban.nickname;
        record.ip = ban.address;
        record.minutes = permanent.minutes;
        record.type = permanent.label;
        record.start = start;
        record.end = DeriveEnd(start, permanent.minutes);
        record.reasons = ban.reasons;
        record.comment = QStringLiteral("imported from %1").arg(fileName);
        record.subnet = ban.subnet;
        records.push_back(std::move(record));
        summary.widened += ban.widened ? 1 : 0;
    }
    store.AppendRecords(records);
    summary.added = int(records.size());
    return summary;
}

ImportSummary ImportServerBanFile(BanStore& store, const QString& path, const QDateTime& now) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw NabrixError(QStringLiteral("Cannot open %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
    }
    return ImportServerBans(store, file.readAll(), QFileInfo(path).fileName(), now);
}

QString ExportSummary::Text() const {
    return QStringLiteral("%1 written, %2 left out (not an IPv4 address)").arg(written).arg(leftOut);
}

QByteArray ServerBanFileText(const BanStore& store, const QDateTime& now, bool withTemporary, ExportSummary& summary) {
    summary = ExportSummary{};
    QString text;
    if (withTemporary) {
        // The server counts a temporary ban from whenever it runs this file, not from this moment.
        text += QStringLiteral("// written %1; temporary bans count their minutes from when the server reads "
                               "this file\r\n")
                    .arg(now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    }
    const qint64 nowSeconds = WallClockSeconds(now);
    for (int number : store.NumbersOf(BanField::Nickname)) {
        if (number < 1 || !store.IsLive(number)) {
            continue;
        }
        const BanTime end = store.LoadEnd(number);
        if (DecideStatus(end, now.date(), now.time().hour(), now.time().minute()) == BanStatus::RunOut) {
            continue;
        }
        const bool permanent = store.ReadText(BanField::BanType, number) == PermanentLabel;
        if (!permanent && !withTemporary) {
            continue;
        }
        const std::optional<QString> address = NormalIpv4(store.ReadText(BanField::Ip, number));
        if (!address) {
            ++summary.leftOut;
            continue;
        }
        qint64 minutes = 0;
        if (!permanent) {
            minutes = std::max<qint64>(1, (WallClockSeconds(end) - nowSeconds + 59) / 60);
        }
        text += QStringLiteral("addip %1 %2 // %3 | %4\r\n")
                    .arg(minutes)
                    .arg(*address, store.ReadText(BanField::Nickname, number), ReasonText(store.LoadReasons(number)));
        ++summary.written;
    }
    return text.toUtf8();
}

ExportSummary ExportServerBanFile(BanStore& store, const QString& path, const QDateTime& now, bool withTemporary) {
    store.Refresh();
    ExportSummary summary;
    const QByteArray text = ServerBanFileText(store, now, withTemporary, summary);
    SaveFile file = store.CreateExport(path);
    file.Write(text);
    file.Commit();
    return summary;
}
