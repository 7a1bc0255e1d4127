#include "liveserver.h"

#include "data/banstore.h"
#include "data/bantime.h"

#include <QRegularExpression>
#include <QSet>

namespace {

quint32 Bits(const Ipv4& address) {
    return quint32(address.octets[0]) << 24 | quint32(address.octets[1]) << 16 | quint32(address.octets[2]) << 8 |
           quint32(address.octets[3]);
}

bool Covers(const AddressFilter& filter, const Ipv4& address) {
    const quint32 mask = filter.width == 0 ? 0 : quint32(0xFFFFFFFFull << (32 - filter.width));
    return (Bits(address) & mask) == (Bits(filter.address) & mask);
}

bool Running(const BanStore& store, int number, const QDateTime& now) {
    return DecideStatus(store.LoadEnd(number), now.date(), now.time().hour(), now.time().minute()) != BanStatus::RunOut;
}

} // namespace

std::vector<Player> ParseStatus(const QString& answer) {
    // The name is everything between the first and the last quote of the line: a name may hold quotes itself.
    static const QRegularExpression line(
        QStringLiteral(R"re(^#\s*(\d+)\s+"(.*)"\s+(\d+)\s+(\S+)\s+-?\d+\s+\S+\s+\d+\s+\d+(?:\s+(\S+))?\s*$)re"));
    std::vector<Player> players;
    for (const QString& text : answer.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = line.match(text.trimmed());
        if (!match.hasMatch()) {
            continue;
        }
        Player player;
        player.slot = match.captured(1).toInt();
        player.name = match.captured(2);
        player.userid = match.captured(3).toInt();
        player.uniqueId = match.captured(4);
        player.address = match.captured(5);
        player.ip = ReadIpv4(player.address);
        players.push_back(std::move(player));
    }
    return players;
}

void PlayerRoster::Update(const std::vector<Player>& players, const QDateTime& now) {
    QHash<int, const Player*> playing;
    for (const Player& player : players) {
        playing.insert(player.userid, &player);
    }
    std::vector<Row> rows;
    for (const Player& player : players) {
        rows.push_back({player, std::nullopt});
    }
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.player.slot < b.player.slot; });
    std::vector<Row> departed;
    for (const Row& row : m_rows) {
        if (playing.contains(row.player.userid)) {
            continue;
        }
        const QDateTime leftAt = row.leftAt.value_or(now);
        if (leftAt.secsTo(now) <= KeepMinutes * 60) {
            departed.push_back({row.player, leftAt});
        }
    }
    std::stable_sort(departed.begin(), departed.end(),
                     [](const Row& a, const Row& b) { return *a.leftAt > *b.leftAt; });
    rows.insert(rows.end(), departed.begin(), departed.end());
    m_rows = std::move(rows);
}

BanMatcher::BanMatcher(const BanStore& store, const QDateTime& now) {
    for (int number : store.NumbersOf(BanField::Nickname)) {
        if (!store.IsLive(number)) {
            continue;
        }
        const QString nickname = store.ReadText(BanField::Nickname, number);
        QString why;
        if (const std::optional<AddressFilter> filter =
                RecordFilter(store.ReadText(BanField::Ip, number), nickname == SubnetMarker, why)) {
            m_addressBans.push_back({*filter, nickname, Running(store, number, now)});
        }
        if (nickname != SubnetMarker) {
            ++m_nicknames[nickname];
        }
    }
}

PlayerBans BanMatcher::Match(const Player& player) const {
    PlayerBans bans;
    int byAddress = 0;
    if (player.ip) {
        for (const Entry& entry : m_addressBans) {
            if (!Covers(entry.filter, *player.ip)) {
                continue;
            }
            ++byAddress;
            if (entry.running && !bans.banned) {
                bans.banned = true;
                bans.bannedAs = entry.nickname == SubnetMarker
                                    ? entry.filter.address.Text() + QStringLiteral(" (subnet)")
                                    : entry.nickname;
            }
        }
    }
    // A ban of the address that also carries the player's name is counted once.
    int byName = m_nicknames.value(player.name);
    if (player.ip) {
        for (const Entry& entry : m_addressBans) {
            if (entry.nickname == player.name && Covers(entry.filter, *player.ip)) {
                --byName;
            }
        }
    }
    bans.count = byAddress + std::max(0, byName);
    return bans;
}

QStringList ServerBanCommands(const Ipv4& address, int minutes, int userid, ListIpEngine engine, QString& why) {
    why.clear();
    const std::optional<QString> text = EngineAddress(AddressFilter{address, 32}, engine, why);
    if (!text) {
        return {KickCommand(userid)};
    }
    return {QStringLiteral("addip %1 %2").arg(std::max(0, minutes)).arg(*text), QStringLiteral("writeip"),
            KickCommand(userid)};
}

QString KickCommand(int userid) {
    return QStringLiteral("kick #%1").arg(userid);
}

PushPlan BuildPush(const BanStore& store, const QDateTime& now, ListIpEngine engine) {
    PushPlan plan;
    ForEachServerBan(store, now, engine, true, plan.leftOut, [&plan](const ServerBanEntry& ban) {
        plan.commands.append(QStringLiteral("addip %1 %2").arg(ban.minutes).arg(ban.address));
        plan.addresses.append(ban.address);
        ++plan.sent;
    });
    plan.commands.append(QStringLiteral("writeip"));
    return plan;
}

QString ListIpCommand(ListIpEngine engine) {
    // ReHLDS lists the filters it can only write with a width when listip has any argument but an address.
    return engine == ListIpEngine::Rehlds ? QStringLiteral("listip all") : QStringLiteral("listip");
}

QStringList MissingAfterPush(const PushPlan& plan, const QString& listipAnswer) {
    // "  1.  2.  3.  4 : permanent" (old form, padded numbers) or "1.2.3.0/32         : 30 min" (ReHLDS).
    static const QRegularExpression line(
        QStringLiteral(R"(^\s*(\d+)\s*\.\s*(\d+)\s*\.\s*(\d+)\s*\.\s*(\d+)(/\d+)?\s*:)"));
    QSet<QString> held;
    for (const QString& text : listipAnswer.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = line.match(text);
        if (match.hasMatch()) {
            held.insert(QStringLiteral("%1.%2.%3.%4%5")
                            .arg(match.captured(1).toInt())
                            .arg(match.captured(2).toInt())
                            .arg(match.captured(3).toInt())
                            .arg(match.captured(4).toInt())
                            .arg(match.captured(5)));
        }
    }
    QStringList missing;
    for (const QString& address : plan.addresses) {
        if (!held.contains(address)) {
            missing.append(address);
        }
    }
    return missing;
}

std::optional<ServerAddress> ParseServerAddress(const QString& text) {
    ServerAddress address;
    QString host = text.trimmed();
    QString port;
    if (host.startsWith(QLatin1Char('['))) {
        const qsizetype close = host.indexOf(QLatin1Char(']'));
        if (close < 0) {
            return std::nullopt;
        }
        const QString rest = host.mid(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(QLatin1Char(':'))) {
            return std::nullopt;
        }
        port = rest.mid(1);
        host = host.mid(1, close - 1);
    } else if (host.count(QLatin1Char(':')) == 1) {
        port = host.section(QLatin1Char(':'), 1);
        host = host.section(QLatin1Char(':'), 0, 0);
    }
    if (host.isEmpty() || host.contains(QLatin1Char(' '))) {
        return std::nullopt;
    }
    if (!port.isNull() || text.trimmed().endsWith(QLatin1Char(':'))) {
        bool ok = false;
        const int value = port.toInt(&ok);
        if (!ok || value < 1 || value > 65535) {
            return std::nullopt;
        }
        address.port = quint16(value);
    }
    address.host = host;
    return address;
}
