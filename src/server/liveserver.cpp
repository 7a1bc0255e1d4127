/*
 * Reads the text answers of a game server's remote console (status, listid, listip) into players
 * and held bans, and builds the addip, banid, writeip and kick commands sent back. BanMatcher
 * indexes the store's live bans once, by address filter, nickname and account, so that Match can
 * run cheaply for every player row. PlayerRoster merges each new status answer with the rows kept
 * from earlier answers, so recently departed players stay listed for a while. PlanPush compares
 * the store's running bans with what the listip and listid parsers report. MissingAfterPush runs
 * the same parsers on fresh answers to find what did not stick. ParseServerAddress checks a typed
 * host and port before any connection is made.
 */
#include "liveserver.h"

#include "data/banstore.h"
#include "data/bantime.h"
#include "server/enginerules.h"

#include <QRegularExpression>
#include <QSet>

namespace {

// A single address is a /32 filter, so the overlap test says whether the ban's range holds the
// player's address.
bool Covers(const AddressFilter& filter, const Ipv4& address) {
    return FiltersOverlap(filter, AddressFilter{address, 32});
}

// Only the date, hour and minute go to DecideStatus, so a ban's state changes at minute
// resolution; a ban counts as running unless it has run out.
bool Running(const BanStore& store, int number, const QDateTime& now) {
    return DecideStatus(store.LoadEnd(number), now.date(), now.time().hour(), now.time().minute()) != BanStatus::RunOut;
}

} // namespace

std::vector<Player> ParseStatus(const QString& answer, int* unreadable) {
    // The name is everything between the first and the last quote of the line: a name may hold quotes itself. What
    // follows the unique id differs (an HLTV proxy prints its slots and delay); the address is the last word, when
    // there is one.
    static const QRegularExpression line(QStringLiteral(R"re(^#\s*(\d+)\s+"(.*)"\s+(\d+)\s+(\S+)\s+(.*)$)re"));
    // The last word counts as an address only when it is a dotted quad with a port, or the word
    // loopback; any other last word leaves address and ip empty.
    static const QRegularExpression address(QStringLiteral(R"re(^(?:\d+\.\d+\.\d+\.\d+:\d+|loopback)$)re"));
    std::vector<Player> players;
    // Counts lines that start with '#' and are not a header, yet fail the pattern or hold a slot
    // or userid that does not fit an int.
    int bad = 0;
    for (const QString& raw : answer.split(QLatin1Char('\n'))) {
        const QString text = raw.trimmed();
        // Only lines starting with '#' can be players; the column header starts with '#' too, and
        // the server prints it with either spacing.
        if (!text.startsWith(QLatin1Char('#')) || text.startsWith(QLatin1String("#      name")) ||
            text.startsWith(QLatin1String("# name"))) {
            continue;
        }
        const QRegularExpressionMatch match = line.match(text);
        // toInt fails on overflow, so a userid such as 99999999999 makes the line unreadable
        // instead of giving a player with userid 0.
        bool slotOk = false;
        bool useridOk = false;
        Player player;
        if (match.hasMatch()) {
            player.slot = match.captured(1).toInt(&slotOk);
            player.userid = match.captured(3).toInt(&useridOk);
        }
        if (!match.hasMatch() || !slotOk || !useridOk) {
            ++bad;
            continue;
        }
        player.name = match.captured(2);
        player.uniqueId = match.captured(4);
        // Only a unique id of exactly "HLTV" marks a proxy.
        player.hltv = player.uniqueId == QLatin1String("HLTV");
        const QStringList rest = match.captured(5).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (!rest.isEmpty() && address.match(rest.constLast()).hasMatch()) {
            player.address = rest.constLast();
            player.ip = ReadIpv4(player.address);
        }
        players.push_back(std::move(player));
    }
    if (unreadable != nullptr) {
        *unreadable = bad;
    }
    return players;
}

// Each UTF-16 unit is checked on its own and replaced in place, so the length never changes. For
// example, "a\tb" becomes "a?b" and a name holding a line break stays on one line.
QString TerminalText(QString text) {
    for (QChar& c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029 || (u >= 0x202A && u <= 0x202E) ||
            (u >= 0x2066 && u <= 0x2069)) {
            c = QLatin1Char('?');
        }
    }
    return text;
}

// Players are looked up by userid; the pointers point into `players` and are used only during this
// call. Rows of the new answer have no leftAt. An old row whose userid is absent gets leftAt = now
// if it was still playing, or keeps its earlier time, and is dropped after KeepMinutes * 60 = 1800
// seconds. Example: left at 12:00 and checked at 12:31 gives 1860 > 1800, so the row is dropped. A
// player who comes back with the same userid shows once, as playing.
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
    // Latest departure first. Players found gone in the same answer share one leftAt, so the
    // stable sort keeps them in their earlier order.
    std::stable_sort(departed.begin(), departed.end(),
                     [](const Row& a, const Row& b) { return *a.leftAt > *b.leftAt; });
    rows.insert(rows.end(), departed.begin(), departed.end());
    m_rows = std::move(rows);
}

// Only numbers holding a nickname field are visited, and only live ones are kept. `running` is
// worked out once for `now`, so a matcher reflects a single moment. A record whose IP text
// RecordFilter cannot read gets no address entry, and its reason is dropped. A subnet record is
// read as a subnet because its nickname is the marker. Such a record is kept out of the nickname
// index, since the marker is no player's name.
BanMatcher::BanMatcher(const BanStore& store, const QDateTime& now) {
    for (int number : store.NumbersOf(BanField::Nickname)) {
        if (!store.IsLive(number)) {
            continue;
        }
        const QString nickname = store.ReadText(BanField::Nickname, number);
        const bool running = Running(store, number, now);
        QString why;
        if (const std::optional<AddressFilter> filter =
                RecordFilter(store.ReadText(BanField::Ip, number), nickname == SubnetMarker, why)) {
            m_addressBans.push_back({number, *filter, nickname, running});
        }
        if (nickname != SubnetMarker) {
            m_nicknames[nickname].push_back(number);
        }
        if (const std::optional<SteamId> id = store.LoadSteamId(number)) {
            // Account entries carry an empty filter: Match uses only their number, nickname and
            // running flag.
            m_accounts[id->EngineText()].push_back({number, AddressFilter{}, nickname, running});
        }
    }
}

PlayerBans BanMatcher::Match(const Player& player) const {
    PlayerBans bans;
    // Each ban counts once, however many of the address, the account and the nickname it shares with the player.
    QSet<int> live;
    // Only the first running ban found sets bannedAs. Address bans are tried before account bans,
    // so an address ban's nickname wins when both apply.
    const auto mark = [&bans](bool running, const QString& as) {
        if (running && !bans.banned) {
            bans.banned = true;
            bans.bannedAs = as;
        }
    };
    if (player.ip) {
        for (const Entry& entry : m_addressBans) {
            if (Covers(entry.filter, *player.ip)) {
                live.insert(entry.number);
                mark(entry.running, entry.nickname == SubnetMarker
                                        ? entry.filter.address.Text() + QStringLiteral(" (subnet)")
                                        : entry.nickname);
            }
        }
    }
    // The server shows the account with a client module's prefix at times; the store keeps it as the engine writes it.
    if (const std::optional<SteamId> id = ReadSteamId(player.uniqueId)) {
        // value() gives an empty list for an account with no bans.
        for (const Entry& entry : m_accounts.value(id->EngineText())) {
            live.insert(entry.number);
            mark(entry.running, entry.nickname);
        }
    }
    // A nickname match is exact and case-sensitive; it adds to the count but never marks the
    // player as banned.
    for (const int number : m_nicknames.value(player.name)) {
        live.insert(number);
    }
    // The running ban shown as "banned as" is the present one, not one before it.
    bans.count = int(live.size()) - (bans.banned ? 1 : 0);
    // Example: a running address ban plus an expired ban under the same nickname puts 2 numbers in
    // `live`; banned is true, so count is 1.
    return bans;
}

// `why` is cleared first, so an empty `why` after the call means the address ban was built.
// EngineAddress decides whether this engine can write the address. A negative minute count is
// raised to 0, the permanent value.
QStringList ServerBanCommands(const Ipv4& address, int minutes, int userid, ListIpEngine engine, QString& why) {
    why.clear();
    const std::optional<QString> text = EngineAddress(AddressFilter{address, 32}, engine, why);
    if (!text) {
        return {KickCommand(userid)};
    }
    return {QStringLiteral("addip %1 %2").arg(std::max(0, minutes)).arg(*text), QStringLiteral("writeip"),
            KickCommand(userid)};
}

// The kick names the connection by its userid, so nothing of the player's name enters the command.
QString KickCommand(int userid) {
    return QStringLiteral("kick #%1").arg(userid);
}

// After the clamp, minutes <= 0 means permanent, the only case that gets writeid.
QStringList ServerIdBanCommands(const SteamId& id, int minutes, int userid) {
    QStringList commands{QStringLiteral("banid %1 %2").arg(std::max(0, minutes)).arg(id.EngineText())};
    if (minutes <= 0) {
        commands.append(QStringLiteral("writeid"));
    }
    commands.append(KickCommand(userid));
    return commands;
}

// Lines that do not match are skipped. The account is read again through ReadSteamId, so each key
// is in the same EngineText form PlanPush and MissingAfterPush look up; an account it cannot read
// is dropped. If an account is listed twice, the later line replaces the earlier one. "12.000 min"
// gives 12.0.
QHash<QString, double> ParseListIdAnswer(const QString& answer) {
    static const QRegularExpression line(QStringLiteral(R"(^\s*\d+\s+(\S+)\s*:\s*(permanent|(\S+)\s*min)\s*$)"));
    QHash<QString, double> held;
    for (const QString& text : answer.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = line.match(text);
        if (!match.hasMatch()) {
            continue;
        }
        if (const std::optional<SteamId> id = ReadSteamId(match.capturedView(1))) {
            held.insert(id->EngineText(),
                        match.captured(2) == QLatin1String("permanent") ? 0.0 : match.captured(3).toDouble());
        }
    }
    return held;
}

QHash<QString, double> ParseListIpAnswer(const QString& answer) {
    // "  1.  2.  3.  4 : permanent" or " : 30.000 min" (old form, padded numbers); "1.2.3.0/32         : 30 min"
    // (ReHLDS).
    static const QRegularExpression line(
        QStringLiteral(R"(^\s*(\d+)\s*\.\s*(\d+)\s*\.\s*(\d+)\s*\.\s*(\d+)(/\d+)?\s*:\s*(permanent|(\S+)\s*min)\s*$)"));
    QHash<QString, double> held;
    for (const QString& text : answer.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = line.match(text);
        if (!match.hasMatch()) {
            continue;
        }
        const QString address = QStringLiteral("%1.%2.%3.%4%5")
                                    .arg(match.captured(1).toInt())
                                    .arg(match.captured(2).toInt())
                                    .arg(match.captured(3).toInt())
                                    .arg(match.captured(4).toInt())
                                    .arg(match.captured(5));
        held.insert(address, match.captured(6) == QLatin1String("permanent") ? 0.0 : match.captured(7).toDouble());
    }
    return held;
}

AddressFilter OwnFilter(const QHostAddress& local, const QHostAddress& server) {
    // A server on the loopback range sees whichever of its addresses the system picks: keep clear of them all.
    if (server.isLoopback()) {
        return AddressFilter{Ipv4{{127, 0, 0, 0}}, 8};
    }
    // Any other server sees just this computer's local address of the conversation, taken as a
    // /32.
    return AddressFilter{AddressOf(local.toIPv4Address()), 32};
}

PushPlan PlanPush(BanStore& store, const QDateTime& now, ListIpEngine engine,
                  const QHash<QString, double>& serverFilters, const AddressFilter& own,
                  const QHash<QString, double>& serverIds) {
    PushPlan plan;
    ForEachServerBan(store, now, engine, true, plan.leftOut, [&](const ServerBanEntry& ban) {
        if (FiltersOverlap(ban.filter, own)) {
            plan.leftOut.push_back(
                {ban.number, ban.nickname, ban.address,
                 QStringLiteral("it covers %1, the address this computer reaches the server from: "
                                "the server would stop answering this program")
                     .arg(own.width == 32 ? own.address.Text()
                                          : QStringLiteral("%1/%2").arg(own.address.Text()).arg(own.width))});
            return;
        }
        if (const auto held = serverFilters.constFind(ban.address); held != serverFilters.cend()) {
            // The server shows the minutes its addip gave, not what is left: only more minutes are surely longer.
            if (*held == 0 || (ban.minutes != 0 && double(ban.minutes) <= *held)) {
                // A filter the server holds permanently (0) stops any ban; a permanent store ban
                // (0) always goes against a temporary one. Otherwise only more minutes go: store
                // 60 against server 30 is sent, store 30 against server 60 counts as held.
                ++plan.held;
                return;
            }
        }
        plan.commands.append(QStringLiteral("addip %1 %2").arg(ban.minutes).arg(ban.address));
        // addresses and numbers grow together, so numbers[i] is the ban behind addresses[i].
        plan.addresses.append(ban.address);
        plan.numbers.push_back(ban.number);
    });
    // Account bans get the same minute rule but no own-address check, because an account ban does
    // not cover an address.
    ForEachServerIdBan(store, now, true, [&](const ServerIdBanEntry& ban) {
        const QString id = ban.id.EngineText();
        if (const auto held = serverIds.constFind(id); held != serverIds.cend()) {
            if (*held == 0 || (ban.minutes != 0 && double(ban.minutes) <= *held)) {
                ++plan.held;
                return;
            }
        }
        plan.commands.append(QStringLiteral("banid %1 %2").arg(ban.minutes).arg(id));
        plan.ids.append(id);
        plan.idNumbers.push_back(ban.number);
    });
    // writeip is appended even when no addip was planned, so the command list is never empty.
    plan.commands.append(QStringLiteral("writeip"));
    if (!plan.ids.isEmpty()) {
        plan.commands.append(QStringLiteral("writeid"));
    }
    return plan;
}

QString ListIpCommand(ListIpEngine engine) {
    // ReHLDS lists the filters it can only write with a width when listip has any argument but an address.
    return engine == ListIpEngine::Rehlds ? QStringLiteral("listip all") : QStringLiteral("listip");
}

QStringList MissingAfterPush(const PushPlan& plan, const QString& listipAnswer, const QString& listidAnswer) {
    const QHash<QString, double> held = ParseListIpAnswer(listipAnswer);
    QStringList missing;
    for (const QString& address : plan.addresses) {
        if (!held.contains(address)) {
            missing.append(address);
        }
    }
    const QHash<QString, double> heldIds = ParseListIdAnswer(listidAnswer);
    for (const QString& id : plan.ids) {
        if (!heldIds.contains(id)) {
            missing.append(id);
        }
    }
    return missing;
}

namespace {

// A host name as the resolver takes one: labels of letters, digits and inner hyphens, at most 63 each.
bool IsHostName(const QString& host) {
    // 253 characters is the limit for the whole name. One trailing dot is allowed and removed
    // before splitting, so "a..b" or a lone "." gives an empty label and fails.
    if (host.isEmpty() || host.size() > 253) {
        return false;
    }
    const QStringList labels = (host.endsWith(QLatin1Char('.')) ? host.chopped(1) : host).split(QLatin1Char('.'));
    for (const QString& label : labels) {
        if (label.isEmpty() || label.size() > 63 || label.startsWith(QLatin1Char('-')) ||
            label.endsWith(QLatin1Char('-'))) {
            return false;
        }
        for (QChar c : label) {
            // isDigit accepts digits of other scripts, so digits are limited to ASCII. toLatin1
            // turns a character outside Latin-1 into 0, which fails every range. Underscores fail
            // too.
            if (!(c.isDigit() && c.unicode() < 0x80) && !(c.toLatin1() >= 'a' && c.toLatin1() <= 'z') &&
                !(c.toLatin1() >= 'A' && c.toLatin1() <= 'Z') && c != QLatin1Char('-')) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

// A host with no colon keeps the default port. "host:" fails because its port is empty, and
// "host:0" or "host:70000" fail the range check.
std::optional<ServerAddress> ParseServerAddress(const QString& text) {
    ServerAddress address;
    const QString whole = text.trimmed();
    QString host = whole;
    QString port;
    bool hasPort = false;
    if (host.startsWith(QLatin1Char('['))) {
        const qsizetype close = host.indexOf(QLatin1Char(']'));
        if (close < 0) {
            return std::nullopt;
        }
        const QString rest = host.mid(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(QLatin1Char(':'))) {
            return std::nullopt;
        }
        hasPort = !rest.isEmpty();
        port = rest.mid(1);
        host = host.mid(1, close - 1);
        if (QHostAddress(host).protocol() != QAbstractSocket::IPv6Protocol) {
            return std::nullopt;
        }
    } else {
        // With more than one colon and no brackets, the text can only be a bare IPv6 address, and
        // it is refused because the port could not be told apart.
        if (host.count(QLatin1Char(':')) > 1) {
            return std::nullopt;
        }
        if (host.contains(QLatin1Char(':'))) {
            hasPort = true;
            port = host.section(QLatin1Char(':'), 1);
            host = host.section(QLatin1Char(':'), 0, 0);
        }
        // All digits and dots: an IPv4 address, and then a whole one ("999.1.1.1" and "1.2.3.4.5" are none).
        const bool numeric = std::all_of(host.cbegin(), host.cend(), [](QChar c) {
            return (c.isDigit() && c.unicode() < 0x80) || c == QLatin1Char('.');
        });
        // An empty host counts as numeric and has no three dots, so "" and ":27015" are refused.
        if (numeric ? !ReadIpv4(host) || host.count(QLatin1Char('.')) != 3 : !IsHostName(host)) {
            return std::nullopt;
        }
    }
    if (hasPort) {
        // At most five ASCII digits keeps toInt in range before the 1 to 65535 check.
        const bool digits = !port.isEmpty() && port.size() <= 5 && std::all_of(port.cbegin(), port.cend(), [](QChar c) {
            return c.unicode() >= '0' && c.unicode() <= '9';
        });
        const int value = digits ? port.toInt() : 0;
        if (value < 1 || value > 65535) {
            return std::nullopt;
        }
        address.port = quint16(value);
    }
    // An IPv6 host is kept without its brackets.
    address.host = host;
    return address;
}
