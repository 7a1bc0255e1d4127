#pragma once

#include <QDateTime>
#include <QString>

// One ban as the shared store holds it. Times are seconds since the epoch in UTC, 0 when unknown.
struct TeamBan {
    QString uid;
    QString nickname;
    QString address;
    QString steamId;
    QString match;
    qint64 startsAt = 0;
    qint64 minutes = 0;
    qint64 endsAt = 0;
    int reasons = 0; // one bit per reason, in the fixed order of the reasons
    QString comment;
    bool deleted = false;
    // Set by the store on every write: its own counter, who wrote, and when (shown only, never compared).
    qint64 version = 0;
    QString changedBy;
    QDateTime changedAt;

    // Whether two states hold the same ban, whatever the store stamped on them.
    bool SameContent(const TeamBan& other) const;
};

// The units a merge takes or refuses whole. The length is one unit because the old program writes its parts together;
// each reason is its own field, so adding AIM on one side and WH on the other keeps both.
enum class TeamField {
    Nickname,
    Address,
    Identity, // SteamID and what the ban matches on
    Length,   // start, minutes and end
    Comment,
    Cheat,
    Aim,
    Wh,
    AimWh,
    Sh,
    RedGlow,
    Swearing,
    Deleted,
};
inline constexpr int TeamFieldCount = 13;

bool SameField(const TeamBan& a, const TeamBan& b, TeamField field);
// Copies one unit from `from` into `to`.
void CopyField(TeamBan& to, const TeamBan& from, TeamField field);
QString FieldName(TeamField field);
// The value of one unit as an administrator reads it in a conflict list.
QString FieldText(const TeamBan& ban, TeamField field);
