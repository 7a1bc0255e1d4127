#pragma once

#include "data/address.h"
#include "data/steamid.h"
#include "server/listip.h"

#include <QDateTime>
#include <QHash>
#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class BanStore;

// One player line of the server's `status` answer.
struct Player {
    int slot = 0;
    QString name;
    int userid = 0;
    QString uniqueId;
    QString address;        // as the server printed it, with the port; empty for bots and the listen host
    std::optional<Ipv4> ip; // the address read, when it is one
    bool hltv = false;      // a spectator proxy: its address is a relay's, not a player's

    // The address without its port, as a ban takes it.
    QString BanAddress() const { return ip ? ip->Text() : QString(); }
};

// The players of a `status` answer: lines "# 1 "name" userid uniqueid frags time ping loss address"; bots and the
// listen host carry no address; an HLTV proxy prints "hltv:N/M delay:D" in place of its frags. `unreadable` counts the
// player lines that could not be read (a name cut by a line break, a userid out of range), so none is lost unsaid.
std::vector<Player> ParseStatus(const QString& answer, int* unreadable = nullptr);

// A server's text as one line for a terminal or a tab-separated field: control characters (C0, DEL and C1), tabs,
// line and paragraph separators and the bidirectional overrides become '?'.
QString TerminalText(QString text);

// The players of the answers so far: those playing now, by slot, then those who left in the last 30 minutes, the
// latest first, with the moment they left. A player is known by the userid the server gave the connection.
class PlayerRoster final {
public:
    struct Row {
        Player player;
        std::optional<QDateTime> leftAt;
    };
    static constexpr int KeepMinutes = 30;

    void Update(const std::vector<Player>& players, const QDateTime& now);
    const std::vector<Row>& rows() const { return m_rows; }

private:
    std::vector<Row> m_rows;
};

// What the store knows of a player.
struct PlayerBans {
    bool banned = false; // a running ban covers the address (a player ban of it or a subnet ban around it) or names
                         // the player's account, whatever prefix the server shows it with
    QString bannedAs;    // that ban's nickname (for a subnet ban, its address)
    int count = 0;       // live bans of that address or subnet, of that account, or of that nickname
};

// The store's bans indexed once for matching a list of players.
class BanMatcher final {
public:
    BanMatcher(const BanStore& store, const QDateTime& now);
    PlayerBans Match(const Player& player) const;

private:
    struct Entry {
        int number = 0;
        AddressFilter filter;
        QString nickname;
        bool running = false;
    };
    std::vector<Entry> m_addressBans;
    QHash<QString, std::vector<int>> m_nicknames;  // live bans per nickname
    QHash<QString, std::vector<Entry>> m_accounts; // live bans per account, by its engine text
};

// The commands that ban a player on the server: addip with whole minutes (0 for permanent) and the address in the
// form the engine reads exactly, writeip, then kick by userid. When the engine cannot hold the address, only the
// kick, and `why` says why the server holds no ban.
QStringList ServerBanCommands(const Ipv4& address, int minutes, int userid, ListIpEngine engine, QString& why);
QString KickCommand(int userid);
// The commands that ban a player's account on the server: banid with whole minutes (0 for permanent) and the account
// as the engine writes it, writeid for a permanent ban (the server writes only those to banned.cfg), then the kick.
// Built from the parsed account only: no text of the player's reaches the server.
QStringList ServerIdBanCommands(const SteamId& id, int minutes, int userid);
// The accounts a listid answer lists ("1 STEAM_0:1:5 : permanent", "2 VALVE_0:0:7 : 12.000 min"), as the engine
// writes them, with the minutes their banid gave (0 for permanent).
QHash<QString, double> ParseListIdAnswer(const QString& answer);

// The filters a server's listip answer lists, as the engine writes them ("1.2.3.4", "1.2.3.0/32"), with their
// minutes as the addip that set them gave (0 for permanent). The server shows no time left.
QHash<QString, double> ParseListIpAnswer(const QString& answer);

// What a push sends: one addip per running address ban that the server lacks or holds for fewer minutes (the remote
// console runs a packet as one command), one banid per running ban of an account likewise, then writeip, and
// writeid when a banid went. A temporary ban never goes for a filter or account the server holds permanently; no ban
// goes that covers the address this computer reaches the server from.
struct PushPlan {
    QStringList commands;       // the addip commands, the banid commands, then writeip (and writeid)
    QStringList addresses;      // the filters sent, as written
    std::vector<int> numbers;   // the ban behind each addip
    QStringList ids;            // the accounts sent, as the engine writes them
    std::vector<int> idNumbers; // the ban behind each banid
    int held = 0;               // running bans the server holds already, at least as long
    std::vector<LeftOutBan> leftOut;

    int sent() const { return int(addresses.size()); } // the addip commands, which come first
    int sentBans() const { return int(addresses.size() + ids.size()); }
};
// `own` is the address this computer reaches the server from; for a server on the loopback range, the whole range.
// `serverIds` is what the server's listid lists (ParseListIdAnswer).
PushPlan PlanPush(BanStore& store, const QDateTime& now, ListIpEngine engine,
                  const QHash<QString, double>& serverFilters, const AddressFilter& own,
                  const QHash<QString, double>& serverIds = {});
// The filter `PlanPush` keeps clear of for a conversation from `local` to `server`.
AddressFilter OwnFilter(const QHostAddress& local, const QHostAddress& server);

// The listip command whose answer lists every filter the engine holds.
QString ListIpCommand(ListIpEngine engine);
// The filters and accounts of a push that the server's listip and listid answers do not hold.
QStringList MissingAfterPush(const PushPlan& plan, const QString& listipAnswer, const QString& listidAnswer = {});

// "host", "host:port" or "[v6]:port"; the port defaults to 27015. nullopt when the text is none of these.
struct ServerAddress {
    QString host;
    quint16 port = 27015;
};
std::optional<ServerAddress> ParseServerAddress(const QString& text);
