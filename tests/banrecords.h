#pragma once

// A ban as the entry dialog stores it, started at a given moment, for the tests of the server features.

#include "data/banrecord.h"
#include "data/bantime.h"

#include <QDateTime>

inline BanRecord Ban(const QString& nickname, const QString& ip, DurationChoice choice, const QDateTime& start) {
    BanRecord ban;
    ban.nickname = nickname;
    ban.ip = ip;
    ban.subnet = nickname == SubnetMarker;
    ban.minutes = Duration(choice).minutes;
    ban.type = Duration(choice).label;
    ban.start = {start.time().hour(), start.time().minute(), start.date().day(), start.date().month(),
                 start.date().year()};
    ban.end = DeriveEnd(ban.start, ban.minutes);
    return ban;
}

// A ban of an account, its address empty unless given.
inline BanRecord IdBan(const QString& nickname, const QString& id, IdMatch match, DurationChoice choice,
                       const QDateTime& start, const QString& ip = QString()) {
    BanRecord ban = Ban(nickname, ip, choice, start);
    ban.steamId = id;
    ban.match = match;
    return ban;
}
