#include "teamsync.h"

#include "data/nabrixerror.h"
#include "teammerge.h"
#include "teamstore.h"

#include <QStringList>

#include <algorithm>

namespace {

// Attempts at one ban before it waits for the next sync, when others keep writing it first.
constexpr int PushAttempts = 5;

qsizetype IndexOf(TeamReplica& replica, const QString& uid) {
    // The places are looked up, not searched: a pull of many bans into a large list would otherwise take a search of
    // the list for each. They are made again whenever the list no longer matches them.
    auto found = replica.places.constFind(uid);
    if (replica.places.size() != replica.bans.size() ||
        (found != replica.places.cend() && (*found >= replica.bans.size() || replica.bans[*found].uid != uid))) {
        replica.places.clear();
        for (qsizetype i = 0; i < replica.bans.size(); ++i) {
            replica.places.insert(replica.bans[i].uid, i);
        }
        found = replica.places.constFind(uid);
    }
    return found == replica.places.cend() ? -1 : *found;
}

bool HasConflict(const TeamReplica& replica, const QString& uid) {
    return std::any_of(replica.conflicts.cbegin(), replica.conflicts.cend(),
                       [&uid](const TeamConflict& conflict) { return conflict.uid == uid; });
}

bool Changed(const TeamReplica& replica, const TeamBan& ban) {
    const auto agreed = replica.agreed.constFind(ban.uid);
    return agreed == replica.agreed.cend() || !ban.SameContent(*agreed);
}

// Takes the store's row into the replica, merging it with the local change if there is one. A conflict already
// waiting stays while the store still holds something other than the local value.
void TakeIn(TeamReplica& replica, const TeamBan& remote, TeamSyncReport& report) {
    const qsizetype index = IndexOf(replica, remote.uid);
    const auto agreedAt = replica.agreed.constFind(remote.uid);
    const std::optional<TeamBan> agreed =
        agreedAt == replica.agreed.cend() ? std::nullopt : std::optional<TeamBan>(*agreedAt);
    if (index < 0) {
        replica.places.insert(remote.uid, replica.bans.size());
        replica.bans.append(remote);
        replica.agreed.insert(remote.uid, remote);
        report.received.append(remote);
        return;
    }
    const TeamBan local = replica.bans[index];
    if (agreed && !HasConflict(replica, remote.uid) && local.SameContent(*agreed)) {
        replica.bans[index] = remote;
        replica.agreed.insert(remote.uid, remote);
        report.received.append(remote);
        return;
    }
    const TeamMergeResult merge = Merge(agreed, local, remote);
    QList<TeamConflict> kept;
    for (const TeamConflict& old : std::as_const(replica.conflicts)) {
        if (old.uid != remote.uid) {
            kept.append(old);
        } else if (!merge.conflicts.contains(old.field) && !SameField(old.local, remote, old.field)) {
            TeamConflict still = old;
            still.remote = remote;
            kept.append(still);
        }
    }
    for (TeamField field : merge.conflicts) {
        const auto same = std::find_if(replica.conflicts.cbegin(), replica.conflicts.cend(),
                                       [&](const TeamConflict& c) { return c.uid == remote.uid && c.field == field; });
        // A field already in conflict keeps the administrator's own value, not the merged one shown meanwhile.
        const TeamBan mine = same == replica.conflicts.cend() ? local : same->local;
        const TeamConflict conflict{remote.uid, field, mine, remote};
        kept.append(conflict);
        report.conflicts.append(conflict);
    }
    replica.conflicts = kept;
    replica.bans[index] = merge.merged;
    replica.agreed.insert(remote.uid, remote);
    report.received.append(remote);
}

void Push(TeamStore& store, TeamReplica& replica, const QString& uid, TeamSyncReport& report) {
    for (int attempt = 0; attempt < PushAttempts; ++attempt) {
        const qsizetype index = IndexOf(replica, uid);
        if (HasConflict(replica, uid) || !Changed(replica, replica.bans[index])) {
            return;
        }
        TeamBan ban = replica.bans[index];
        const auto agreed = replica.agreed.constFind(uid);
        const std::optional<qint64> version =
            agreed == replica.agreed.cend() ? store.Insert(ban) : store.Update(ban, agreed->version);
        if (version) {
            ban.version = *version;
            replica.bans[index] = ban;
            replica.agreed.insert(uid, ban);
            report.sent.append(ban);
            return;
        }
        // Someone was first: merge with what they wrote and try again on top of it.
        const std::optional<TeamBan> remote = store.Fetch(uid);
        if (!remote) {
            // The store lost a ban it had agreed to (restored from an older backup): this copy brings it back.
            replica.agreed.remove(uid);
            continue;
        }
        TakeIn(replica, *remote, report);
    }
}

} // namespace

TeamSyncReport Sync(TeamStore& store, TeamReplica& replica) {
    TeamSyncReport report;
    try {
        QStringList uids;
        for (const TeamBan& ban : std::as_const(replica.bans)) {
            if (Changed(replica, ban)) {
                uids.append(ban.uid);
            }
        }
        for (const QString& uid : std::as_const(uids)) {
            Push(store, replica, uid, report);
        }
        qint64 mark = replica.pullMark;
        const QList<TeamBan> pulled = store.Pull(mark);
        for (const TeamBan& remote : pulled) {
            const auto agreed = replica.agreed.constFind(remote.uid);
            if (agreed == replica.agreed.cend() || agreed->version < remote.version) {
                TakeIn(replica, remote, report);
            }
        }
        replica.pullMark = mark;
    } catch (const NabrixError& error) {
        report.reached = false;
        report.error = error.message();
    }
    report.waiting = Waiting(replica);
    return report;
}

int Waiting(const TeamReplica& replica) {
    return static_cast<int>(std::count_if(replica.bans.cbegin(), replica.bans.cend(), [&replica](const TeamBan& ban) {
        return Changed(replica, ban) || HasConflict(replica, ban.uid);
    }));
}

void Resolve(TeamReplica& replica, const QString& uid, TeamField field, TeamSide side) {
    const qsizetype index = IndexOf(replica, uid);
    if (index < 0) {
        return;
    }
    for (qsizetype i = 0; i < replica.conflicts.size(); ++i) {
        const TeamConflict& conflict = replica.conflicts[i];
        if (conflict.uid == uid && conflict.field == field) {
            CopyField(replica.bans[index], side == TeamSide::Local ? conflict.local : replica.agreed.value(uid), field);
            replica.conflicts.removeAt(i);
            return;
        }
    }
}
