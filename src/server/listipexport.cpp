#include "data/banstore.h"
#include "data/bantime.h"
#include "listip.h"
#include "server/enginerules.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <array>

namespace {

// The filters of the store's live bans, running or run out.
struct StoredFilters {
    QSet<quint64> running;
    QSet<quint64> runOut;
};
// The fields the server's file is written from.
constexpr std::array ServerFileFields = {
    BanField::Nickname,   BanField::Ip,        BanField::BanType,   BanField::BanCheat,    BanField::BanAim,
    BanField::BanWh,      BanField::BanAimWh,  BanField::BanSh,     BanField::BanRg,       BanField::BanSw,
    BanField::BanEndHour, BanField::BanEndMin, BanField::BanEndDay, BanField::BanEndMonth, BanField::BanEndYear};

// A record's text from a block, as ReadText gives it.
QString BlockText(const RecordBlock& block, BanField field, int i) {
    std::string utf8;
    block.AppendText(field, i, utf8);
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

StoredFilters StoredFiltersOf(BanStore& store, const QDateTime& now) {
    StoredFilters filters;
    store.ForEachBlock(ServerFileFields, BanStore::Order::Rising, [&](const RecordBlock& block) {
        for (int i = 0; i < block.size(); ++i) {
            if (!block.IsLive(i)) {
                continue;
            }
            const QString nickname = BlockText(block, BanField::Nickname, i);
            if (const std::optional<AddressFilter> filter =
                    FilterOfRecord(BlockText(block, BanField::Ip, i), nickname == SubnetMarker)) {
                const bool over =
                    DecideStatus(block.End(i), now.date(), now.time().hour(), now.time().minute()) == BanStatus::RunOut;
                (over ? filters.runOut : filters.running).insert(FilterKey(*filter));
            }
        }
    });
    return filters;
}

// The nickname for a comment: UTF-8, with every byte that could end or split a command, or that a reader of the
// file could take for a line end, written as %XX; blanks at either end too, so the import gets them back. Cut to
// `budget` bytes at a character boundary.
QByteArray EscapeNickname(const QString& nickname, qsizetype budget, bool& shortened) {
    const auto escape = [](const QString& text) {
        const QByteArray utf8 = text.toUtf8();
        qsizetype lead = 0;
        while (lead < utf8.size() && utf8[lead] == ' ') {
            ++lead;
        }
        qsizetype trail = utf8.size();
        while (trail > lead && utf8[trail - 1] == ' ') {
            --trail;
        }
        QByteArray out;
        for (qsizetype i = 0; i < utf8.size(); ++i) {
            const uchar c = uchar(utf8[i]);
            if (c < 0x20 || c >= 0x7F || c == '%' || c == ';' || c == '"' || (c == ' ' && (i < lead || i >= trail))) {
                out += '%';
                out += QByteArray::number(c, 16).toUpper().rightJustified(2, '0');
            } else {
                out += char(c);
            }
        }
        return out;
    };
    QByteArray escaped = escape(nickname);
    shortened = false;
    qsizetype keep = nickname.size();
    while (escaped.size() > budget && keep > 0) {
        shortened = true;
        keep = std::max<qsizetype>(0, std::min(keep - 1, keep * budget / std::max<qsizetype>(1, escaped.size())));
        if (keep > 0 && nickname[keep - 1].isHighSurrogate()) {
            --keep;
        }
        escaped = escape(nickname.left(keep));
    }
    return escaped;
}

} // namespace

QString ExportSummary::Text() const {
    QString text = QStringLiteral("%1 written, %2 left out").arg(written).arg(leftOut.size());
    if (shortened > 0) {
        text += QStringLiteral("\n%1 nicknames shortened in the comments to keep each line under 1,024 bytes")
                    .arg(shortened);
    }
    for (const LeftOutBan& ban : leftOut) {
        text += QStringLiteral("\nleft out: ban %1 (%2, %3): %4")
                    .arg(ban.number)
                    .arg(QuoteForMessage(ban.nickname), QuoteForMessage(ban.ip), ban.reason);
    }
    if (temporary > 0) {
        text += QStringLiteral("\n%1 temporary bans: the server runs this file again at every map change and starts "
                               "their minutes anew each time; to send a temporary ban once, push it with --push-bans")
                    .arg(temporary);
    }
    if (!removals.isEmpty()) {
        text += QStringLiteral("\nThe replaced file also banned these, deleted or run out here; to lift them on the "
                               "running server, run:");
        for (const QString& removal : removals) {
            text += QLatin1Char('\n') + removal;
        }
    }
    if (!foreign.isEmpty()) {
        text += QStringLiteral("\nThe replaced file held bans that were never in the ban list (written by the server "
                               "or another administrator): %1. Import them first or they leave the file.")
                    .arg(foreign.join(QStringLiteral(", ")));
    }
    return text;
}

void ForEachServerBan(BanStore& store, const QDateTime& now, ListIpEngine engine, bool withTemporary,
                      std::vector<LeftOutBan>& leftOut, const std::function<void(const ServerBanEntry&)>& take) {
    const qint64 nowSeconds = WallClockSeconds(now);
    // The numbers come lowest first: a ban that outlasts an earlier one of its filter takes the earlier one's place
    // by being kept at the end, so what is kept stays in record order.
    std::vector<ServerBanEntry> kept;
    std::vector<char> replaced;
    QHash<quint64, std::size_t> byFilter;
    store.ForEachBlock(ServerFileFields, BanStore::Order::Rising, [&](const RecordBlock& block) {
        for (int i = 0; i < block.size(); ++i) {
            const int number = block.number(i);
            if (number < 1 || !block.IsLive(i)) {
                continue;
            }
            const BanTime end = block.End(i);
            if (DecideStatus(end, now.date(), now.time().hour(), now.time().minute()) == BanStatus::RunOut) {
                continue;
            }
            const bool permanent = BlockText(block, BanField::BanType, i) == PermanentLabel;
            if (!permanent && !withTemporary) {
                continue;
            }
            ServerBanEntry ban;
            ban.number = number;
            ban.nickname = BlockText(block, BanField::Nickname, i);
            const QString ip = BlockText(block, BanField::Ip, i);
            QString why;
            const std::optional<AddressFilter> filter = RecordFilter(ip, ban.nickname == SubnetMarker, why);
            const std::optional<QString> address = filter ? EngineAddress(*filter, engine, why) : std::nullopt;
            if (!address) {
                leftOut.push_back({number, ban.nickname, ip, why});
                continue;
            }
            ban.filter = *filter;
            ban.address = *address;
            ban.reasons = block.Reasons(i);
            if (!permanent) {
                ban.minutes = std::max<qint64>(1, (WallClockSeconds(end) - nowSeconds + 59) / 60);
            }
            const quint64 key = FilterKey(*filter);
            if (const auto at = byFilter.find(key); at == byFilter.end()) {
                byFilter.insert(key, kept.size());
            } else if (kept[*at].Outlasts(ban)) {
                continue;
            } else {
                replaced[*at] = 1;
                *at = kept.size();
            }
            kept.push_back(std::move(ban));
            replaced.push_back(0);
        }
    });
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (!replaced[i]) {
            take(kept[i]);
        }
    }
}

QByteArray ServerBanFileText(BanStore& store, const QDateTime& now, bool withTemporary, ListIpEngine engine,
                             ExportSummary& summary) {
    summary = ExportSummary{};
    QByteArray text;
    if (withTemporary) {
        // The server counts a temporary ban from whenever it runs this file, not from this moment.
        // No ';' here: the engine would run the rest of the line as a command of its own.
        text += QStringLiteral("// written %1, the server runs this file at every map change and starts the minutes "
                               "of a temporary ban anew each time\r\n")
                    .arg(now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
                    .toLatin1();
    }
    ForEachServerBan(store, now, engine, withTemporary, summary.leftOut, [&](const ServerBanEntry& ban) {
        const QByteArray head = "addip " + QByteArray::number(ban.minutes) + ' ' + ban.address.toLatin1() + " // ";
        const QString reasons = ReasonText(ban.reasons);
        const QByteArray tail = reasons.isEmpty() ? QByteArray(" |") : " | " + reasons.toLatin1();
        bool shortened = false;
        // With its CR LF every line stays under the engine's 1,024-byte command line.
        const QByteArray nick =
            EscapeNickname(ban.nickname, EngineLineLimit - 2 - head.size() - tail.size(), shortened);
        text += head + nick + tail + "\r\n";
        summary.shortened += shortened ? 1 : 0;
        summary.temporary += ban.minutes > 0 ? 1 : 0;
        ++summary.written;
    });
    return text;
}

ExportSummary ExportServerBanFile(BanStore& store, const QString& path, const QDateTime& now, bool withTemporary,
                                  ListIpEngine engine) {
    ExportSummary summary;
    const QByteArray text = ServerBanFileText(store, now, withTemporary, engine, summary);
    // Refuses the store's own files and anything that is no plain file before the old file is read.
    SaveFile file = store.CreateExport(path);
    // A file replaced here was run by the server; what it banned and this one does not stays banned there until
    // removed by hand.
    if (QFileInfo(path).isFile()) {
        QFile old(path);
        if (old.open(QIODevice::ReadOnly)) {
            const ServerFile before = ParseServerBanFile(old, engine);
            const ServerFile after = ParseServerBanFile(text, engine);
            QSet<quint64> kept;
            for (const ServerBan& ban : after.bans) {
                if (ban.skipReason.isEmpty()) {
                    kept.insert(FilterKey(ban.filter));
                }
            }
            const StoredFilters stored = StoredFiltersOf(store, now);
            for (const ServerBan& ban : before.bans) {
                const quint64 key = FilterKey(ban.filter);
                QString why;
                const std::optional<QString> address = EngineAddress(ban.filter, engine, why);
                // A ban still running here (a temporary one left out of this file, say) must stay on the server.
                if (!ban.skipReason.isEmpty() || kept.contains(key) || stored.running.contains(key) || !address) {
                    continue;
                }
                // A line with this program's comment was written from the ban list: its ban has since been deleted.
                if (stored.runOut.contains(key) || !ban.nickname.isEmpty()) {
                    summary.removals.append(QStringLiteral("removeip ") + *address);
                } else {
                    summary.foreign.append(*address);
                }
            }
        }
    }
    file.Write(text);
    file.Commit();
    return summary;
}
