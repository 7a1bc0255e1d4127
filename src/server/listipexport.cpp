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

// Called for every live ban of a filter (or an account), running or run out, with the filter's key and whether it
// has run out: what an export needs to advise on the bans a replaced file held.
template <typename Key>
using SeenBan = std::function<void(const Key& key, bool runOut)>;

// The fields the server's files are written from.
constexpr std::array ServerFileFields = {
    BanField::Nickname,   BanField::Ip,           BanField::BanType,   BanField::BanHour,     BanField::BanMinute,
    BanField::BanDay,     BanField::BanMonth,     BanField::BanYear,   BanField::BanCheat,    BanField::BanAim,
    BanField::BanWh,      BanField::BanAimWh,     BanField::BanSh,     BanField::BanRg,       BanField::BanSw,
    BanField::BanEndHour, BanField::BanEndMin,    BanField::BanEndDay, BanField::BanEndMonth, BanField::BanEndYear,
    BanField::BanSteamId, BanField::BanSteamIdAt, BanField::BanMatch};

// A record's text from a block, as ReadText gives it.
QString BlockText(const RecordBlock& block, BanField field, int i) {
    std::string utf8;
    block.AppendText(field, i, utf8);
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

// An account as the sets below name it: the engine's text, one per account.
QString AccountKey(const SteamId& id) {
    return id.EngineText();
}

// Keeps, of the entries offered in record order, the one that outlasts the others of its key, in record order of
// those kept.
template <typename Key, typename Entry>
class LongestPerKey final {
public:
    void Offer(const Key& key, Entry entry) {
        if (const auto at = m_byKey.find(key); at == m_byKey.end()) {
            m_byKey.insert(key, m_kept.size());
        } else if (m_kept[*at].Outlasts(entry)) {
            return;
        } else {
            m_replaced[*at] = 1;
            *at = m_kept.size();
        }
        m_kept.push_back(std::move(entry));
        m_replaced.push_back(0);
    }
    template <typename Take>
    void Each(const Take& take) const {
        for (std::size_t i = 0; i < m_kept.size(); ++i) {
            if (!m_replaced[i]) {
                take(m_kept[i]);
            }
        }
    }

private:
    std::vector<Entry> m_kept;
    std::vector<char> m_replaced;
    QHash<Key, std::size_t> m_byKey;
};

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

namespace {

void WalkServerBans(BanStore& store, const QDateTime& now, ListIpEngine engine, bool withTemporary,
                    std::vector<LeftOutBan>& leftOut, const std::function<void(const ServerBanEntry&)>& take,
                    const SeenBan<quint64>& seen) {
    const qint64 nowSeconds = WallClockSeconds(now);
    const BanTime clock = ClockParts(now);
    // The numbers come lowest first: a ban that outlasts an earlier one of its filter takes the earlier one's place
    // by being kept at the end, so what is kept stays in record order.
    LongestPerKey<quint64, ServerBanEntry> kept;
    store.ForEachBlock(ServerFileFields, BanStore::Order::Rising, [&](const RecordBlock& block) {
        for (int i = 0; i < block.size(); ++i) {
            const int number = block.number(i);
            if (!block.IsLive(i)) {
                continue;
            }
            const BanTime end = block.End(i);
            const bool runOut = DecideStatus(end, clock) == BanStatus::RunOut;
            // A ban of the account alone holds its address for information only.
            const bool running = number >= 1 && !runOut && block.Match(i) != IdMatch::Id;
            const bool permanent = running && BlockText(block, BanField::BanType, i) == PermanentLabel;
            const bool written = running && (permanent || withTemporary);
            if (!written && !seen) {
                continue;
            }
            const QString nickname = BlockText(block, BanField::Nickname, i);
            const QString ip = BlockText(block, BanField::Ip, i);
            if (seen) {
                if (const std::optional<AddressFilter> filter = FilterOfRecord(ip, nickname == SubnetMarker)) {
                    seen(FilterKey(*filter), runOut);
                }
            }
            if (!written) {
                continue;
            }
            ServerBanEntry ban;
            ban.number = number;
            ban.nickname = nickname;
            QString why;
            const std::optional<AddressFilter> filter = RecordFilter(ip, nickname == SubnetMarker, why);
            const std::optional<QString> address = filter ? EngineAddress(*filter, engine, why) : std::nullopt;
            if (!address) {
                leftOut.push_back({number, nickname, ip, why});
                continue;
            }
            ban.filter = *filter;
            ban.address = *address;
            ban.reasons = block.Reasons(i);
            if (!permanent) {
                ban.minutes = std::max<qint64>(1, (WallClockSeconds(end) - nowSeconds + 59) / 60);
            }
            kept.Offer(FilterKey(*filter), std::move(ban));
        }
    });
    kept.Each(take);
}

} // namespace

void ForEachServerBan(BanStore& store, const QDateTime& now, ListIpEngine engine, bool withTemporary,
                      std::vector<LeftOutBan>& leftOut, const std::function<void(const ServerBanEntry&)>& take) {
    WalkServerBans(store, now, engine, withTemporary, leftOut, take, {});
}

namespace {

void WalkServerIdBans(BanStore& store, const QDateTime& now, bool withTemporary,
                      const std::function<void(const ServerIdBanEntry&)>& take, const SeenBan<QString>& seen) {
    const qint64 nowSeconds = WallClockSeconds(now);
    const BanTime clock = ClockParts(now);
    LongestPerKey<QString, ServerIdBanEntry> kept;
    store.ForEachBlock(ServerFileFields, BanStore::Order::Rising, [&](const RecordBlock& block) {
        for (int i = 0; i < block.size(); ++i) {
            const int number = block.number(i);
            if (!block.IsLive(i) || block.Match(i) == IdMatch::Ip) {
                continue;
            }
            const std::optional<SteamId> id = block.OwnedSteamId(i);
            const BanTime end = block.End(i);
            const bool runOut = DecideStatus(end, clock) == BanStatus::RunOut;
            if (id && seen) {
                seen(AccountKey(*id), runOut);
            }
            if (number < 1 || !id || runOut) {
                continue;
            }
            const bool permanent = BlockText(block, BanField::BanType, i) == PermanentLabel;
            if (!permanent && !withTemporary) {
                continue;
            }
            ServerIdBanEntry ban;
            ban.number = number;
            ban.nickname = BlockText(block, BanField::Nickname, i);
            ban.id = *id;
            ban.reasons = block.Reasons(i);
            if (!permanent) {
                ban.minutes = std::max<qint64>(1, (WallClockSeconds(end) - nowSeconds + 59) / 60);
            }
            kept.Offer(AccountKey(*id), std::move(ban));
        }
    });
    kept.Each(take);
}

} // namespace

void ForEachServerIdBan(BanStore& store, const QDateTime& now, bool withTemporary,
                        const std::function<void(const ServerIdBanEntry&)>& take) {
    WalkServerIdBans(store, now, withTemporary, take, {});
}

namespace {

// The first line of a file with temporary bans, or nothing.
QByteArray FileHead(const QDateTime& now, bool withTemporary) {
    QByteArray text;
    if (withTemporary) {
        // The server counts a temporary ban from whenever it runs this file, not from this moment.
        // No ';' here: the engine would run the rest of the line as a command of its own.
        text += QStringLiteral("// written %1, the server runs this file at every map change and starts the minutes "
                               "of a temporary ban anew each time\r\n")
                    .arg(now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
                    .toLatin1();
    }
    return text;
}

// One line of a server file: `command` (as "addip 0 1.2.3.4") and the comment "// nickname | reasons", which the
// import reads back.
void AppendBanLine(QByteArray& text, const QByteArray& command, const QString& nickname, const ReasonSet& reasons,
                   qint64 minutes, ExportSummary& summary) {
    const QByteArray head = command + " // ";
    const QString reasonText = ReasonText(reasons);
    const QByteArray tail = reasonText.isEmpty() ? QByteArray(" |") : " | " + reasonText.toLatin1();
    bool shortened = false;
    // With its CR LF every line stays under the engine's 1,024-byte command line.
    const QByteArray nick = EscapeNickname(nickname, EngineLineLimit - 2 - head.size() - tail.size(), shortened);
    text += head + nick + tail + "\r\n";
    summary.shortened += shortened ? 1 : 0;
    summary.temporary += minutes > 0 ? 1 : 0;
    ++summary.written;
}

// What a replaced file banned that the new one does not: `removal` for a ban deleted or run out here (or written
// from the ban list, which its comment shows), `foreign` for one the ban list never held. A ban still running here
// (a temporary one left out of the new file, say) stays on the server.
struct OldBan {
    QString key;
    bool commented = false;
};
void ListDropped(const std::vector<OldBan>& before, const QSet<QString>& kept, const QSet<QString>& running,
                 const QSet<QString>& runOut, const QString& removal, ExportSummary& summary) {
    for (const OldBan& ban : before) {
        if (kept.contains(ban.key) || running.contains(ban.key)) {
            continue;
        }
        if (runOut.contains(ban.key) || ban.commented) {
            summary.removals.append(removal + ban.key);
        } else {
            summary.foreign.append(ban.key);
        }
    }
}

} // namespace

namespace {

// The text of a listip.cfg, with the addresses of its lines in `written`; `seen` as for WalkServerBans.
QByteArray ComposeServerBanFile(BanStore& store, const QDateTime& now, bool withTemporary, ListIpEngine engine,
                                ExportSummary& summary, QSet<QString>& written, const SeenBan<quint64>& seen) {
    QByteArray text = FileHead(now, withTemporary);
    WalkServerBans(
        store, now, engine, withTemporary, summary.leftOut,
        [&](const ServerBanEntry& ban) {
            AppendBanLine(text, "addip " + QByteArray::number(ban.minutes) + ' ' + ban.address.toLatin1(), ban.nickname,
                          ban.reasons, ban.minutes, summary);
            written.insert(ban.address);
        },
        seen);
    return text;
}

// The text of a banned.cfg, with the accounts of its lines in `written`.
QByteArray ComposeBannedCfg(BanStore& store, const QDateTime& now, bool withTemporary, ExportSummary& summary,
                            QSet<QString>& written, const SeenBan<QString>& seen) {
    QByteArray text = FileHead(now, withTemporary);
    WalkServerIdBans(
        store, now, withTemporary,
        [&](const ServerIdBanEntry& ban) {
            AppendBanLine(text, "banid " + QByteArray::number(ban.minutes) + ' ' + ban.id.EngineText().toLatin1(),
                          ban.nickname, ban.reasons, ban.minutes, summary);
            written.insert(AccountKey(ban.id));
        },
        seen);
    return text;
}

// The replaced file as the engine reads it, when there is one to replace.
std::optional<ServerFile> ReplacedFile(const QString& path, ListIpEngine engine) {
    if (!QFileInfo(path).isFile()) {
        return std::nullopt;
    }
    QFile old(path);
    if (!old.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return ParseServerBanFile(old, engine);
}

} // namespace

QByteArray ServerBanFileText(BanStore& store, const QDateTime& now, bool withTemporary, ListIpEngine engine,
                             ExportSummary& summary) {
    summary = ExportSummary{};
    QSet<QString> written;
    return ComposeServerBanFile(store, now, withTemporary, engine, summary, written, {});
}

QByteArray BannedCfgText(BanStore& store, const QDateTime& now, bool withTemporary, ExportSummary& summary) {
    summary = ExportSummary{};
    QSet<QString> written;
    return ComposeBannedCfg(store, now, withTemporary, summary, written, {});
}

ExportSummary ExportServerBanFile(BanStore& store, const QString& path, const QDateTime& now, bool withTemporary,
                                  ListIpEngine engine) {
    // Refuses the store's own files and anything that is no plain file before the old file is read.
    SaveFile file = store.CreateExport(path);
    // A file replaced here was run by the server; what it banned and this one does not stays banned there until
    // removed by hand. Filters are named by their engine address, which stands for one filter.
    const std::optional<ServerFile> before = ReplacedFile(path, engine);
    const auto addressOf = [engine](const AddressFilter& filter) {
        QString why;
        return EngineAddress(filter, engine, why);
    };
    QSet<quint64> held; // the filters of the replaced file: only those need the ban list's word
    if (before) {
        for (const ServerBan& ban : before->bans) {
            if (ban.skipReason.isEmpty()) {
                held.insert(FilterKey(ban.filter));
            }
        }
    }
    QSet<quint64> running;
    QSet<quint64> runOut;
    ExportSummary summary;
    QSet<QString> kept;
    // One walk over the ban list writes the file and learns what the ban list says of the replaced one's filters.
    const QByteArray text =
        ComposeServerBanFile(store, now, withTemporary, engine, summary, kept, [&](quint64 key, bool over) {
            if (held.contains(key)) {
                (over ? runOut : running).insert(key);
            }
        });
    if (before) {
        QSet<QString> runningAddresses;
        QSet<QString> runOutAddresses;
        std::vector<OldBan> dropped;
        for (const ServerBan& ban : before->bans) {
            const std::optional<QString> address = addressOf(ban.filter);
            if (!ban.skipReason.isEmpty() || !address) {
                continue;
            }
            const quint64 key = FilterKey(ban.filter);
            if (running.contains(key)) {
                runningAddresses.insert(*address);
            } else if (runOut.contains(key)) {
                runOutAddresses.insert(*address);
            }
            dropped.push_back({*address, !ban.nickname.isEmpty()});
        }
        ListDropped(dropped, kept, runningAddresses, runOutAddresses, QStringLiteral("removeip "), summary);
    }
    file.Write(text);
    file.Commit();
    return summary;
}

ExportSummary ExportBannedCfg(BanStore& store, const QString& path, const QDateTime& now, bool withTemporary) {
    SaveFile file = store.CreateExport(path);
    // Both engines read the ids of a banned.cfg alike.
    const std::optional<ServerFile> before = ReplacedFile(path, ListIpEngine::Original);
    QSet<QString> held;
    if (before) {
        for (const ServerIdBan& ban : before->idBans) {
            held.insert(AccountKey(ban.id));
        }
    }
    QSet<QString> running;
    QSet<QString> runOut;
    ExportSummary summary;
    QSet<QString> kept;
    const QByteArray text =
        ComposeBannedCfg(store, now, withTemporary, summary, kept, [&](const QString& key, bool over) {
            if (held.contains(key)) {
                (over ? runOut : running).insert(key);
            }
        });
    if (before) {
        std::vector<OldBan> dropped;
        for (const ServerIdBan& ban : before->idBans) {
            dropped.push_back({AccountKey(ban.id), !ban.nickname.isEmpty()});
        }
        ListDropped(dropped, kept, running, runOut, QStringLiteral("removeid "), summary);
    }
    file.Write(text);
    file.Commit();
    return summary;
}
