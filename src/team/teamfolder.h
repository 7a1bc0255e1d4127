#pragma once

#include "data/banrecord.h"
#include "data/banstore.h"
#include "teamsync.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

class TeamStore;
struct TeamStoreSettings;

// How to reach the store the folder's settings name, with the password from wherever the caller keeps it.
TeamStoreSettings StoreSettingsOf(const SharedStoreSettings& shared, const QString& password);

// What one sync of a folder did, for a window's status: counts only, no ban.
struct FolderSyncResult {
    bool reached = false;
    QString error;
    int sent = 0;
    int received = 0;
    int waiting = 0;   // bans whose change the store does not hold yet, conflicts included
    int conflicts = 0; // conflicts waiting for a decision
};
// Syncs the data folder with the store its settings name; never throws. For a worker thread: it opens its own files
// and its own connection.
FolderSyncResult SyncFolder(const QString& dataDir, const QString& password, int connectTimeoutSeconds);

// The status pane's text: "в сети", or "офлайн, N изменений ждут", with the conflicts waiting.
QString TeamStatusText(bool online, int waiting, int conflicts);

// A record of the ban list as the shared store holds a ban. Times become seconds in UTC through the local time zone;
// `agreed`, the state last agreed for the record's uid, keeps its own seconds where the record's parts still name
// them (a start in the hour a clock change repeats reads back as either moment).
TeamBan TeamBanOf(const BanRecord& record, const TeamBan* agreed = nullptr);
// The fields a record takes from a ban; `existing` keeps its length's label while the minutes stay.
RecordEdit RecordEditOf(int number, const TeamBan& ban, const BanRecord* existing);
BanRecord RecordOf(const TeamBan& ban);
// The local parts of a moment, and back; 0 stands for an unknown time. Parts past a month's end or a day's last
// minute carry forward, as the old program's ends such as 30 February do.
BanTime LocalParts(qint64 seconds);
qint64 LocalSeconds(const BanTime& parts);

// One data folder's side of a team's shared list: the bans of banlist.dat by their BAN_UID, and the state last agreed
// with the store, kept in teamstate.dat beside them. The edits the old program makes to the ban list are read as what
// they mean: a live record without a uid is a new ban; a record whose nickname is gone but whose uid stayed is an
// unban; a record whose start is no longer the agreed one holds a new ban under a reused number, and the ban that
// number held is unbanned.
class TeamFolder final {
public:
    explicit TeamFolder(BanStore& folder) : m_folder(folder) {}

    // Reads the folder under its lock; a record that needs a uid gets one written then, so it keeps it whatever the
    // sync does next.
    TeamReplica Load();
    // Writes what the replica holds now back into the ban list and the agreed state, in one hold of the lock. False,
    // with nothing written, when the ban list changed on disk since Load(): the caller loads and syncs again.
    bool Save(const TeamReplica& replica);

    // Sends, takes in and writes back; retries when the ban list changes on disk meanwhile.
    TeamSyncReport Sync(TeamStore& store);
    // The conflicts waiting after the last Sync.
    int ConflictsAfterSync() const { return m_conflictsAfterSync; }
    // How many bans wait to be sent, read from the files alone (the store away).
    int Waiting();
    QList<TeamConflict> Conflicts();
    // Settles one conflict with one side's value and writes it; the ban is sent by the next sync.
    void Resolve(const QString& uid, TeamField field, TeamSide side);

private:
    BanStore& m_folder;
    QHash<QString, int> m_numbers;    // uid → record number, as loaded
    QHash<QString, TeamBan> m_loaded; // uid → the ban as loaded
    quint64 m_generation = 0;         // the ban list read at Load()
    int m_conflictsAfterSync = 0;
};
