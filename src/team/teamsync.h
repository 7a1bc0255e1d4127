#pragma once

#include "teamban.h"

#include <QHash>
#include <QList>
#include <QString>

class TeamStore;

// A unit both sides changed differently. It waits for an administrator; the ban is not sent until then.
struct TeamConflict {
    QString uid;
    TeamField field = TeamField::Nickname;
    TeamBan local;  // this administrator's state of the ban when the conflict was found
    TeamBan remote; // the store's latest state of it
};

// One administrator's copy of the shared list: their own bans as they stand, the state last agreed with the store
// for each uid, the conflicts waiting, and how far the store has been read.
struct TeamReplica {
    QList<TeamBan> bans;
    QHash<QString, TeamBan> agreed;
    QList<TeamConflict> conflicts;
    qint64 pullMark = 0;
    QHash<QString, qsizetype> places; // where each uid is in `bans`; kept by the sync, made again when stale
};

enum class TeamSide { Local, Remote };

struct TeamSyncReport {
    bool reached = true; // false: the store was away or refused, and `error` says why
    QString error;
    QList<TeamBan> sent;
    QList<TeamBan> received;
    QList<TeamConflict> conflicts; // found in this sync
    int waiting = 0;               // bans whose local change is not in the store yet
};

// Sends each local change as an update of the version it was based on, merges what someone else wrote first and
// tries again, then takes in what the others wrote. A change is counted as agreed only once the store has taken it,
// so a sync that fails anywhere leaves every change not yet taken waiting for the next one.
TeamSyncReport Sync(TeamStore& store, TeamReplica& replica);

// How many bans have a change the store does not hold yet, conflicts included.
int Waiting(const TeamReplica& replica);

// Settles a conflict with one side's value; the ban is sent on the next sync once none of its conflicts is left.
void Resolve(TeamReplica& replica, const QString& uid, TeamField field, TeamSide side);
