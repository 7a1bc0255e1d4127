#pragma once

#include "steamid.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <array>
#include <optional>
#include <string>

// The sections of banlist.dat, one per field; a record's number is the key in each of them.
enum class BanField {
    Nickname,
    Ip,
    BanTime,
    BanType,
    BanHour,
    BanMinute,
    BanDay,
    BanMonth,
    BanYear,
    BanReason,
    BanCheat,
    BanAim,
    BanWh,
    BanAimWh,
    BanSh,
    BanRg,
    BanSw,
    BanEndHour,
    BanEndMin,
    BanEndDay,
    BanEndMonth,
    BanEndYear,
    BanComment,
    BanSteamId,   // the account's engine text, STEAM_0:Y:Z; see OwnSteamId
    BanSteamIdAt, // the record's start text when the id was attached
    BanMatch,     // "id", "ip" or "both"; absent means "ip"
    BanUid,       // the ban's id in a team's shared store; the old program never reads it and its delete leaves it
};
inline constexpr int BanFieldCount = 27;

// The section name of a field, exactly as stored ("BAN_MOUNTH", "BAN_END_MN").
const char* FieldKey(BanField field);

// A record is live, listed and exported, while its nickname is neither empty nor "0" (what a missing key reads as).
inline bool IsLiveNickname(const QString& nickname) {
    return !nickname.isEmpty() && nickname != QLatin1String("0");
}
// The same test on the stored bytes, which decode to "" or "0" only from those bytes.
inline bool IsLiveNickname(QByteArrayView stored) {
    return !stored.isEmpty() && stored != QByteArrayView("0");
}

// The nickname that marks a subnet ban.
inline const QString SubnetMarker = QStringLiteral("__!!!SUBNET!!!__");

// The seven reasons, in their fixed order.
enum class Reason { Cheat, Aim, Wh, AimWh, Sh, RedGlow, Swearing };
inline constexpr int ReasonCount = 7;

struct ReasonSet {
    std::array<bool, ReasonCount> flags{};

    bool Has(Reason reason) const { return flags[static_cast<int>(reason)]; }
    void Set(Reason reason, bool on = true) { flags[static_cast<int>(reason)] = on; }
    bool operator==(const ReasonSet&) const = default;
};

BanField ReasonField(Reason reason);
// "AIM" followed by "/WH" when AIM and WH are set; the seventh reason reads "SWEARENG" when it comes first.
QString ReasonText(const ReasonSet& reasons);
void AppendReasonText(std::string& out, const ReasonSet& reasons); // the same text, ASCII, added to `out`

struct BanTime {
    int hour = 0;
    int minute = 0;
    int day = 0;
    int month = 0;
    int year = 0;
    bool operator==(const BanTime&) const = default;
};

// What a ban with an account enforces on the server: the account, the address, or both.
enum class IdMatch { Ip, Id, Both };
QString MatchText(IdMatch match);
// "id", "ip" or "both" in any case; anything else, and an absent value, is Ip, what every ban meant before ids.
IdMatch ReadMatch(QStringView text);

// One ban as stored: texts read "0" and numbers 0 when absent.
struct BanRecord {
    int number = 0;
    QString nickname;
    QString ip;
    int minutes = 0;
    QString type;
    BanTime start;
    ReasonSet reasons;
    BanTime end;
    QString comment;
    bool subnet = false; // a line in BAN_REASON: written for subnet bans only
    QString steamId;     // the account's engine text (SteamId::EngineText), empty for none
    IdMatch match = IdMatch::Ip;
    QString uid; // the shared store's id of the ban; empty without one (an append then writes none)

    bool IsSubnet() const { return nickname == SubnetMarker; }
};

// day/month/year@hh:mm, hour and minute padded to two digits, nothing for a negative hour or minute.
QString StartText(const BanTime& start);
void AppendStartText(std::string& out, const BanTime& start); // the same text, ASCII, added to `out`

// The account of a record from its stored BAN_STEAMID and BAN_STEAMID_AT (nullopt when absent): the id belongs to the
// record only while the stamp equals StartText(start). The old program neither reads nor erases these lines, and
// after a lost settings.ini it hands a number out again, so a stranger's id stays behind under the new ban's number;
// the start it stamps then differs, and the id is not inherited.
std::optional<SteamId> OwnSteamId(const BanTime& start, std::optional<QStringView> id,
                                  std::optional<QStringView> stamp);
// The match of a record: Ip unless it owns an id.
inline IdMatch OwnMatch(bool ownsId, std::optional<QStringView> stored) {
    return ownsId && stored ? ReadMatch(*stored) : IdMatch::Ip;
}
