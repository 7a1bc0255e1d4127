/*
 * Tests how TeamFolder loads a BanStore data folder into a TeamReplica (its bans, plus the agreed
 * state keyed by uid) and writes one back. It also tests how the --sync command exchanges bans
 * through a shared PostgreSQL store. The file-only tests build a folder in a temporary directory,
 * then load, change and save it, checking uids, waiting changes and live records. The sync tests
 * share one PgCluster with TLS enabled, created in initTestCase. Each calls NewDatabase for a
 * fresh database, writes settings for two folders as alice and bob, and runs Sync on each in turn,
 * so that one folder's change reaches the other through the store.
 */
#include "app/commandline.h"
#include "app/synccommand.h"
#include "captured.h"
#include "data/banstore.h"
#include "data/bantime.h"
#include "data/nabrixerror.h"
#include "files.h"
#include "pgcluster.h"
#include "server/passwordstore.h"
#include "team/teamfolder.h"

#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>

namespace {

// A three-day ban: 4320 minutes / 60 / 24 = 3, matching the type text, with its end derived from
// the start so that the record is consistent.
BanRecord Record(const QString& nickname, const BanTime& start) {
    BanRecord record;
    record.nickname = nickname;
    record.ip = QStringLiteral("10.0.0.7");
    record.minutes = 4320;
    record.type = QStringLiteral("3 Days");
    record.start = start;
    record.end = DeriveEnd(start, record.minutes);
    record.reasons.Set(Reason::Aim);
    record.comment = QStringLiteral("aim");
    return record;
}

// Holds a quote, a backslash and a semicolon to test how the password is quoted, and "s3cret" so
// that the TLS test can check that the password never appears in output.
const QString Carol = QStringLiteral("carol's s3cret; \\ \"quoted\"");

// BanTime fields run hour, minute, day, month, year (see LocalSeconds below), so this is 21:15 on
// 3 December 2026 and LaterStart is 09:05 on 10 December 2026.
const BanTime FirstStart{21, 15, 3, 12, 2026};
const BanTime LaterStart{9, 5, 10, 12, 2026};

const TeamBan* Find(const TeamReplica& replica, const QString& uid) {
    for (const TeamBan& ban : replica.bans) {
        if (ban.uid == uid) {
            return &ban;
        }
    }
    return nullptr;
}

// A folder whose bans the store has agreed to: each live record has a uid, and the agreed state holds them as they
// stand, at version 1.
void AgreeOnEverything(BanStore& folder) {
    TeamFolder team(folder);
    TeamReplica replica = team.Load();
    for (TeamBan& ban : replica.bans) {
        ban.version = 1;
        // The version is set before the insert, so the agreed copy also carries version 1 and
        // matches the ban exactly.
        replica.agreed.insert(ban.uid, ban);
    }
    QVERIFY(team.Save(replica));
}

using Run = CapturedRun;

// Prepends the program name as the first argument, as a real command line has it, and captures the
// exit code, stdout and stderr into a Run.
Run Command(const QStringList& arguments) {
    return Capture([&](FILE* out, FILE* err) {
        return RunTeamCommand(QStringList{QStringLiteral("nabrix")} + arguments, QString(), out, err);
    });
}

QString Describe(const Run& run) {
    return run.Describe();
}

} // namespace

// Runs the file-only tests without a database; the sync tests need the cluster that initTestCase
// creates.
class TestTeamFolder final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    // First: once a test has loaded the driver, it stays loaded.
    void storeWithoutItsDriverNamesThePackage();

    void oldProgramEditsAreRecognised_data();
    void oldProgramEditsAreRecognised();
    void storeBanWrittenToTheFileReadsBackUnchanged_data();
    void storeBanWrittenToTheFileReadsBackUnchanged();
    void saveLeavesAFileChangedMeanwhileAlone();
    void damagedTeamStateIsNotReadAsEmpty();
    void teamStateIsOneOfTheFolderOwnFiles();
    void localTimesMatchTheSystemAcrossClockChanges_data();
    void localTimesMatchTheSystemAcrossClockChanges();
    void statusTextCountsInRussian_data();
    void statusTextCountsInRussian();

    void bansTravelBetweenTwoFolders();
    void accountBansTravelWithWhatTheyEnforce();
    void offlineEditsOfBothSidesAreListedAsConflicts();
    void storeStoppedKeepsTheChangeForTheNextSync();
    void unbanAgainstAnEditKeepsTheBanUntilConfirmed();
    void editAgainstAnUnbanInTheStoreStaysTheSameBan();
    void tlsLoginFollowsTheSettings_data();
    void tlsLoginFollowsTheSettings();
    void commandLineMistakesAreUsageErrors_data();
    void commandLineMistakesAreUsageErrors();
    void schemaScriptHasTablesAndRoles();

private:
    // A database of its own for each test, with the schema and both administrators.
    void NewDatabase();
    // A data folder that syncs as `user` with the test's database.
    void WriteSettings(const QString& folder, const QString& user);
    // A single sync of one folder against the database named in that folder's settings.
    Run Sync(const QString& folder) {
        return Command({QStringLiteral("--sync"), QStringLiteral("--data-dir"), folder});
    }

    // One cluster for the whole run; the stopped-store test shuts it down, and NewDatabase starts
    // it again if it is not running.
    PgCluster m_cluster;
    QString m_database;
    // Counts the databases made, so that each test gets a new name, team1, team2 and so on, and no
    // state carries over.
    int m_databases = 0;
};

void TestTeamFolder::initTestCase() {
    // No desktop key store in a test: the socket login needs no password.
    PasswordStore::UseSessionOnly(true);
    // Keeps a password from the outer environment out of every run; the TLS test sets this
    // variable only for its own row.
    qunsetenv("NABRIX_STORE_PASSWORD");
    QString error;
    // Creating the cluster and turning on TLS happen once; if either fails, every later test that
    // needs the store fails too.
    QVERIFY2(m_cluster.Create(error), qPrintable(error));
    QVERIFY2(m_cluster.EnableTls(error), qPrintable(error));
}

void TestTeamFolder::oldProgramEditsAreRecognised_data() {
    QTest::addColumn<std::function<void(BanStore&)>>("edit");
    QTest::addColumn<int>("waiting");
    QTest::addColumn<bool>("firstUnbanned");
    QTest::addColumn<int>("bans");
    QTest::addColumn<int>("live"); // records live after the loaded state is written back

    // Columns: the edit made to an agreed folder, the changes then waiting, whether the first ban
    // reads as unbanned, the number of bans loaded and the number of live records after saving.
    QTest::newRow("nothing changed") << std::function<void(BanStore&)>([](BanStore&) {}) << 0 << false << 2 << 2;
    QTest::newRow("a new record without a uid") << std::function<void(BanStore&)>([](BanStore& folder) {
        // A record with no uid counts as one waiting change and adds a third ban.
        folder.AppendRecord(Record(QStringLiteral("fresh"), LaterStart));
    }) << 1 << false << 3 << 3;
    QTest::newRow("a delete leaves the uid behind")
        << std::function<void(BanStore&)>([](BanStore& folder) { folder.EraseRecord(1); }) << 1 << true << 2 << 1;
    QTest::newRow("an edit of the comment") << std::function<void(BanStore&)>([](BanStore& folder) {
        folder.WriteText(BanField::BanComment, 1, QStringLiteral("wallhack too"));
    }) << 1 << false << 2 << 2;
    // settings.ini lost: the counter starts again and the deleted record's number, the highest, is handed out anew;
    // its BAN_UID line is still there.
    QTest::newRow("a number reused after settings.ini was lost")
        << std::function<void(BanStore&)>([](BanStore& folder) {
               // The record is erased and settings.ini removed, so after Refresh the next append
               // gets number 2 again: two changes wait, the unban of the old uid and the new ban.
               folder.EraseRecord(2);
               QVERIFY(QFile::remove(QDir(folder.dataDir()).filePath(BanStore::SettingsName)));
               folder.Refresh();
               QCOMPARE(folder.AppendRecord(Record(QStringLiteral("someone else"), LaterStart)), 2);
           })
        << 2 << false << 3 << 2;
    QTest::newRow("the ban list lost, an older copy put back") << std::function<void(BanStore&)>([](BanStore& folder) {
        // An emptied ban list gives no waiting changes and still two bans, so the agreed state
        // brings them back instead of reading them as unbans.
        WriteAll(folder.banListPath(), QByteArray());
        folder.Refresh();
    }) << 0 << false << 2 << 2;
}

// The agreed ban of record 2 is the one the "reused" row looks at; record 1 the others.
void TestTeamFolder::oldProgramEditsAreRecognised() {
    QFETCH(std::function<void(BanStore&)>, edit);
    QFETCH(int, waiting);
    QFETCH(bool, firstUnbanned);
    QFETCH(int, bans);
    QFETCH(int, live);

    QTemporaryDir dir;
    BanStore folder(dir.path());
    folder.AppendRecords({Record(QStringLiteral("first"), FirstStart), Record(QStringLiteral("second"), FirstStart)});
    AgreeOnEverything(folder);
    // The save ran through another TeamFolder, so this BanStore must refresh to see the uids it
    // wrote.
    folder.Refresh();
    const QString firstUid = folder.ReadText(BanField::BanUid, 1);
    const QString secondUid = folder.ReadText(BanField::BanUid, 2);
    QVERIFY(firstUid != secondUid);

    edit(folder);
    TeamFolder team(folder);
    const TeamReplica replica = team.Load();
    // Waiting counts the replica's bans that differ from the agreed state.
    QCOMPARE(Waiting(replica), waiting);
    QCOMPARE(replica.bans.size(), bans);
    const TeamBan* first = Find(replica, firstUid);
    QVERIFY(first != nullptr);
    QCOMPARE(first->deleted, firstUnbanned);

    // Load gives a uid to each record that lacked one and writes it into the file, so the store is
    // refreshed before the uids are read.
    folder.Refresh();
    // Every live record has a uid of its own once loaded.
    QSet<QString> uids;
    for (const int number : folder.NumbersDescending()) {
        if (folder.IsLive(number)) {
            const QString uid = folder.ReadText(BanField::BanUid, number);
            // A text that is not a uuid parses to a null QUuid.
            QVERIFY2(!QUuid::fromString(uid).isNull(), qPrintable(uid));
            QVERIFY2(!uids.contains(uid), "two records share a uid");
            uids.insert(uid);
        }
    }
    // True only for the reuse row: record 2 is live again under a new uid, so the old uid must
    // survive as an unbanned entry and the new one as a running ban.
    if (folder.IsLive(2) && folder.ReadText(BanField::BanUid, 2) != secondUid) {
        const QString reusedUid = folder.ReadText(BanField::BanUid, 2);
        QVERIFY(reusedUid != secondUid);
        QVERIFY(Find(replica, secondUid)->deleted);
        QVERIFY(!Find(replica, reusedUid)->deleted);
        QCOMPARE(Find(replica, reusedUid)->nickname, QStringLiteral("someone else"));
        // The unban is remembered although no record holds the old uid any more.
        QVERIFY(team.Save(replica));
        // Three bans after the reload: the two agreed ones plus the new record.
        QVERIFY(TeamFolder(folder).Load().bans.size() == 3);
        QVERIFY(Find(TeamFolder(folder).Load(), secondUid)->deleted);
    }

    // Writing back what was loaded keeps every ban in the ban list, the lost ones brought back.
    QVERIFY(team.Save(replica));
    folder.Refresh();
    int liveNow = 0;
    for (const int number : folder.NumbersDescending()) {
        liveNow += folder.IsLive(number) ? 1 : 0;
    }
    QCOMPARE(liveNow, live);
    // Saving what was loaded does not change the agreed state, so the same number of changes still
    // waits.
    QCOMPARE(Waiting(TeamFolder(folder).Load()), waiting);
}

void TestTeamFolder::storeBanWrittenToTheFileReadsBackUnchanged_data() {
    QTest::addColumn<QString>("nickname");
    QTest::addColumn<qint64>("startsAt");
    QTest::addColumn<qint64>("minutes");

    // Each row is saved as an agreed ban and must load back identical, so nickname, start and
    // length must survive the ban list's format.
    QTest::newRow("plain") << QStringLiteral("Вася") << qint64(1765000000) << qint64(4320);
    QTest::newRow("a name the ban list cannot hold") << QStringLiteral("Niño ☺") << qint64(1765000000) << qint64(5);
    // 43200 minutes is 30 days.
    QTest::newRow("a length none of the six") << QStringLiteral("odd") << qint64(1765000030) << qint64(43200);
    // The subnet marker as nickname makes the stored record a subnet ban, as checked at the end.
    QTest::newRow("subnet") << SubnetMarker << qint64(1765000000) << qint64(52034400);
}

// A ban taken in from the store is written into the ban list; reading it back must find no change, or every sync
// would send the store's own bans back to it.
void TestTeamFolder::storeBanWrittenToTheFileReadsBackUnchanged() {
    QFETCH(QString, nickname);
    QFETCH(qint64, startsAt);
    QFETCH(qint64, minutes);

    QTemporaryDir dir;
    BanStore folder(dir.path());
    TeamFolder team(folder);
    TeamReplica replica = team.Load();
    TeamBan ban;
    ban.uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    ban.nickname = nickname;
    ban.address = QStringLiteral("10.9.0.0");
    ban.startsAt = startsAt;
    ban.minutes = minutes;
    // For the first row: 1765000000 + 4320 * 60 = 1765259200.
    ban.endsAt = startsAt + minutes * 60;
    // A reason bit mask; the last checks read two of these bits back through the ban list's reason
    // flags.
    ban.reasons = 0b1000101;
    ban.comment = QStringLiteral("from alice");
    ban.version = 12;
    replica.bans.append(ban);
    // The ban is both present and agreed, so after the save there must be nothing waiting, which
    // only holds if the file round trip loses nothing.
    replica.agreed.insert(ban.uid, ban);
    QVERIFY(team.Save(replica));

    folder.Refresh();
    // Being the first record of an empty folder, the ban is number 1.
    QCOMPARE(folder.ReadText(BanField::BanUid, 1), ban.uid);
    QVERIFY(folder.IsLive(1));
    const TeamReplica again = TeamFolder(folder).Load();
    QCOMPARE(again.bans.size(), 1);
    QVERIFY2(again.bans.constFirst().SameContent(ban), qPrintable(again.bans.constFirst().nickname));
    QCOMPARE(Waiting(again), 0);
    QVERIFY(folder.LoadRecord(1).reasons.Has(Reason::Swearing) && !folder.LoadRecord(1).reasons.Has(Reason::RedGlow));
    QCOMPARE(folder.LoadRecord(1).subnet, nickname == SubnetMarker);
}

void TestTeamFolder::saveLeavesAFileChangedMeanwhileAlone() {
    QTemporaryDir dir;
    BanStore folder(dir.path());
    folder.AppendRecord(Record(QStringLiteral("first"), FirstStart));
    TeamFolder team(folder);
    TeamReplica replica = team.Load();
    // The replica is loaded before the other writer changes the file, so this replica is based on
    // an older version of the file.
    replica.bans.first().comment = QStringLiteral("from the store");

    BanStore other(dir.path());
    // A second BanStore on the same directory stands for another program writing to the file.
    other.WriteText(BanField::BanComment, 1, QStringLiteral("typed meanwhile"));
    // The save must fail, must not overwrite the comment typed in the meantime and must not create
    // the team state file.
    QVERIFY(!team.Save(replica));
    other.Refresh();
    QCOMPARE(other.ReadText(BanField::BanComment, 1), QStringLiteral("typed meanwhile"));
    QVERIFY(!QFile::exists(folder.TeamStatePath()));
}

void TestTeamFolder::damagedTeamStateIsNotReadAsEmpty() {
    QTemporaryDir dir;
    BanStore folder(dir.path());
    folder.AppendRecord(Record(QStringLiteral("first"), FirstStart));
    AgreeOnEverything(folder);
    const QByteArray state = ReadAll(folder.TeamStatePath());
    // Keeping half of the state file's bytes leaves a state that cannot be read.
    WriteAll(folder.TeamStatePath(), state.left(state.size() / 2));
    try {
        // Load must throw a NabrixError that names the team state file; returning no agreed bans
        // would make every ban look new.
        TeamFolder(folder).Load();
        QFAIL("a damaged agreed state was read");
    } catch (const NabrixError& error) {
        QVERIFY2(error.message().contains(BanStore::TeamStateName), qPrintable(error.message()));
    }
}

void TestTeamFolder::teamStateIsOneOfTheFolderOwnFiles() {
    QTemporaryDir dir;
    BanStore folder(dir.path());
    folder.AppendRecord(Record(QStringLiteral("first"), FirstStart));
    AgreeOnEverything(folder);
    const QByteArray state = ReadAll(folder.TeamStatePath());
    QVERIFY(!state.isEmpty());
    try {
        // Exporting to the agreed state's path must throw, and the file must keep its bytes
        // exactly.
        folder.CreateExport(folder.TeamStatePath());
        QFAIL("an export may replace the agreed state");
    } catch (const NabrixError&) {
    }
    QCOMPARE(ReadAll(folder.TeamStatePath()), state);
}

void TestTeamFolder::localTimesMatchTheSystemAcrossClockChanges_data() {
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDate>("day");

    // Dates in 2026 and one in 1969; each zone row must have a clock change or the check below
    // stops the test.
    QTest::newRow("clocks go forward") << QByteArray("Europe/Berlin") << QDate(2026, 3, 29);
    QTest::newRow("clocks go back") << QByteArray("Europe/Berlin") << QDate(2026, 10, 25);
    QTest::newRow("an ordinary day") << QByteArray("Europe/Berlin") << QDate(2026, 7, 14);
    QTest::newRow("before 1970") << QByteArray("Europe/Berlin") << QDate(1969, 12, 31);
    // Half an hour forward at 2:00 local, in the middle of an hour of UTC.
    QTest::newRow("half an hour forward") << QByteArray("Australia/Lord_Howe") << QDate(2026, 10, 4);
    QTest::newRow("half an hour back") << QByteArray("Australia/Lord_Howe") << QDate(2026, 4, 5);
}

// The conversions learn each hour's offset and reuse it; every minute of a day with a clock change must still read as
// the system reads it, the first time and from what was learnt.
void TestTeamFolder::localTimesMatchTheSystemAcrossClockChanges() {
    QFETCH(QByteArray, zone);
    QFETCH(QDate, day);
    const QByteArray before = qgetenv("TZ");
    // tzset makes the C library read the new TZ before either the code under test or QDateTime
    // converts anything.
    qputenv("TZ", zone);
    ::tzset();
    const auto restore = qScopeGuard([&before] {
        // A null array means TZ was unset before, so it is removed again instead of being set to
        // an empty value.
        before.isNull() ? qunsetenv("TZ") : qputenv("TZ", before);
        ::tzset();
    });
    // Without a summer offset the loop would pass without testing any clock change, so the zone
    // must be checked to have been taken.
    QVERIFY2(QDateTime(QDate(2026, 1, 1), QTime(12, 0)).offsetFromUtc() !=
                 QDateTime(QDate(2026, 7, 1), QTime(12, 0)).offsetFromUtc(),
             "the zone has no clock change: TZ was not taken");
    // The second pass reads the same minutes again, this time from the offsets cached during the
    // first pass.
    for (int pass = 0; pass < 2; ++pass) {
        // Steps of 5 minutes, 288 per day, hit both sides of each hour and half hour at which a
        // clock changes.
        for (int minute = 0; minute < 24 * 60; minute += 5) {
            const BanTime parts{minute / 60, minute % 60, day.day(), day.month(), day.year()};
            // QDateTime's reading of the same wall-clock time is the reference, including times
            // that do not exist or occur twice.
            const qint64 expected = QDateTime(day, QTime(minute / 60, minute % 60)).toSecsSinceEpoch();
            QCOMPARE(LocalSeconds(parts), expected);
            // Counting seconds from midnight means that on a short day the last minutes fall into
            // the next day, which LocalParts must show too.
            const qint64 moment = QDateTime(day, QTime(0, 0)).toSecsSinceEpoch() + minute * 60;
            const QDateTime local = QDateTime::fromSecsSinceEpoch(moment);
            QCOMPARE(LocalParts(moment), (BanTime{local.time().hour(), local.time().minute(), local.date().day(),
                                                  local.date().month(), local.date().year()}));
        }
    }
}

void TestTeamFolder::statusTextCountsInRussian_data() {
    QTest::addColumn<bool>("online");
    QTest::addColumn<int>("waiting");
    QTest::addColumn<int>("conflicts");
    QTest::addColumn<QString>("text");

    // Russian count forms: 1 and 21 take "изменение ждёт", 3 takes "изменения ждут", and 11 and
    // 112 take "изменений ждут" because numbers ending in 11 to 14 do.
    QTest::newRow("online") << true << 0 << 0 << QStringLiteral("в сети");
    QTest::newRow("offline, nothing waits") << false << 0 << 0 << QStringLiteral("офлайн");
    QTest::newRow("offline, one") << false << 1 << 0 << QStringLiteral("офлайн, 1 изменение ждёт");
    QTest::newRow("offline, three") << false << 3 << 0 << QStringLiteral("офлайн, 3 изменения ждут");
    QTest::newRow("offline, eleven") << false << 11 << 0 << QStringLiteral("офлайн, 11 изменений ждут");
    QTest::newRow("offline, twenty-one") << false << 21 << 0 << QStringLiteral("офлайн, 21 изменение ждёт");
    QTest::newRow("offline, 112") << false << 112 << 0 << QStringLiteral("офлайн, 112 изменений ждут");
    // Online, the waiting changes are not shown, only the conflicts.
    QTest::newRow("online with conflicts") << true << 2 << 2 << QStringLiteral("в сети, 2 конфликта");
    QTest::newRow("offline with a conflict")
        << false << 5 << 1 << QStringLiteral("офлайн, 5 изменений ждут, 1 конфликт");
}

void TestTeamFolder::statusTextCountsInRussian() {
    QFETCH(bool, online);
    QFETCH(int, waiting);
    QFETCH(int, conflicts);
    QFETCH(QString, text);
    QCOMPARE(TeamStatusText(online, waiting, conflicts), text);
}

void TestTeamFolder::WriteSettings(const QString& folder, const QString& user) {
    // Host is the cluster's socket directory with SslMode=disable, so these folders log in over
    // the socket without a password. The two-argument arg fills %3 and %4.
    WriteAll(QDir(folder).filePath(BanStore::SettingsName),
             QStringLiteral("[MainData]\r\nCounter=0\r\n[SharedStore]\r\nHost=%1\r\nPort=%2\r\nDatabase=%3\r\n"
                            "User=%4\r\nSslMode=disable\r\n")
                 .arg(m_cluster.SocketDir())
                 .arg(m_cluster.Port())
                 .arg(m_database, user)
                 .toUtf8());
}

void TestTeamFolder::NewDatabase() {
    // A test that stopped the cluster may have failed before starting it again.
    if (!m_cluster.Running()) {
        QString error;
        QVERIFY2(m_cluster.Start(error), qPrintable(error));
    }
    m_database = QStringLiteral("team%1").arg(++m_databases);
    QString error;
    // The superuser makes the database, migrates the schema and adds three administrators: alice
    // and bob without a password, carol with Carol.
    QVERIFY2(m_cluster.Execute(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE ") + m_database, error),
             qPrintable(error));
    TeamStore owner(m_cluster.Settings(m_cluster.Superuser(), m_database));
    owner.Migrate();
    owner.AddAdministrator(QStringLiteral("alice"), QString());
    owner.AddAdministrator(QStringLiteral("bob"), QString());
    owner.AddAdministrator(QStringLiteral("carol"), Carol);
}

void TestTeamFolder::bansTravelBetweenTwoFolders() {
    NewDatabase();
    // A failed QVERIFY in NewDatabase returns only from that helper, so the test must check for
    // the failure itself before going on.
    if (QTest::currentTestFailed()) {
        return;
    }
    QTemporaryDir a;
    QTemporaryDir b;
    WriteSettings(a.path(), QStringLiteral("alice"));
    WriteSettings(b.path(), QStringLiteral("bob"));
    BanStore alice(a.path());
    alice.AppendRecord(Record(QStringLiteral("cheater"), FirstStart));

    const Run sent = Sync(a.path());
    QVERIFY2(sent.code == ExitOk, qPrintable(Describe(sent)));
    // The sync prints one tab-separated line per change, led by its direction.
    QVERIFY2(sent.out.startsWith(QLatin1String("sent\t")) && sent.out.contains(QLatin1String("cheater")),
             qPrintable(Describe(sent)));

    const Run received = Sync(b.path());
    QVERIFY2(received.code == ExitOk, qPrintable(Describe(received)));
    QVERIFY2(received.out.startsWith(QLatin1String("received\t")), qPrintable(Describe(received)));
    BanStore bob(b.path());
    bob.Refresh();
    alice.Refresh();
    QCOMPARE(bob.ReadText(BanField::Nickname, 1), QStringLiteral("cheater"));
    // The end and the uid are the same in both files, so the ban arrived as the same ban and not
    // as a copy.
    QCOMPARE(bob.LoadRecord(1).end, alice.LoadRecord(1).end);
    QCOMPARE(bob.ReadText(BanField::BanUid, 1), alice.ReadText(BanField::BanUid, 1));

    // Bob unbans it with the old program's delete; Alice's next sync takes the unban in.
    bob.EraseRecord(1);
    const Run unban = Sync(b.path());
    QVERIFY2(unban.code == ExitOk && unban.out.contains(QLatin1String("sent\t")) &&
                 unban.out.contains(QLatin1String("unbanned")),
             qPrintable(Describe(unban)));
    const Run taken = Sync(a.path());
    QVERIFY2(taken.code == ExitOk, qPrintable(Describe(taken)));
    alice.Refresh();
    QVERIFY(!alice.IsLive(1));
    const Run quiet = Sync(a.path());
    // A third sync with nothing left to send or take prints nothing.
    QVERIFY2(quiet.code == ExitOk && quiet.out.isEmpty(), qPrintable(Describe(quiet)));
}

void TestTeamFolder::accountBansTravelWithWhatTheyEnforce() {
    NewDatabase();
    if (QTest::currentTestFailed()) {
        return;
    }
    QTemporaryDir a;
    QTemporaryDir b;
    WriteSettings(a.path(), QStringLiteral("alice"));
    WriteSettings(b.path(), QStringLiteral("bob"));
    BanStore alice(a.path());
    BanRecord byAccount = Record(QStringLiteral("emu player"), FirstStart);
    // An account ban has no address; its match is set to the account.
    byAccount.ip.clear();
    byAccount.steamId = QStringLiteral("STEAM_0:1:777");
    byAccount.match = IdMatch::Id;
    alice.AppendRecord(byAccount);
    QVERIFY2(Sync(a.path()).code == ExitOk, "alice's sync");
    QVERIFY2(Sync(b.path()).code == ExitOk, "bob's sync");
    BanStore bob(b.path());
    bob.Refresh();
    QCOMPARE(bob.LoadRecord(1).steamId, QStringLiteral("STEAM_0:1:777"));
    QCOMPARE(bob.LoadMatch(1), IdMatch::Id);

    // Bob bans the address as well; then takes the account off. Each change reaches Alice as made.
    bob.WriteFields(1, {{BanField::Ip, QStringLiteral("10.0.0.8")}, {BanField::BanMatch, QStringLiteral("both")}}, {});
    QVERIFY2(Sync(b.path()).code == ExitOk, "bob's sync of the match");
    QVERIFY2(Sync(a.path()).code == ExitOk, "alice's sync of the match");
    alice.Refresh();
    QCOMPARE(alice.LoadMatch(1), IdMatch::Both);
    QCOMPARE(alice.LoadRecord(1).ip, QStringLiteral("10.0.0.8"));

    bob.Refresh();
    // Removes the account, its time and the match lines from record 1; the check at the end
    // confirms that the lines themselves are gone.
    bob.WriteFields(1, {}, {}, {BanField::BanSteamId, BanField::BanSteamIdAt, BanField::BanMatch});
    QVERIFY2(Sync(b.path()).code == ExitOk, "bob's sync without the account");
    QVERIFY2(Sync(a.path()).code == ExitOk, "alice's sync without the account");
    alice.Refresh();
    QVERIFY(!alice.LoadSteamId(1));
    // With no match line, the record reads as an address ban, and the missing account line reads
    // as "0".
    QCOMPARE(alice.LoadMatch(1), IdMatch::Ip);
    QCOMPARE(alice.ReadText(BanField::BanSteamId, 1), QStringLiteral("0")); // the lines are gone, not emptied
}

void TestTeamFolder::offlineEditsOfBothSidesAreListedAsConflicts() {
    NewDatabase();
    if (QTest::currentTestFailed()) {
        return;
    }
    QTemporaryDir a;
    QTemporaryDir b;
    WriteSettings(a.path(), QStringLiteral("alice"));
    WriteSettings(b.path(), QStringLiteral("bob"));
    BanStore alice(a.path());
    alice.AppendRecord(Record(QStringLiteral("cheater"), FirstStart));
    QCOMPARE(Sync(a.path()).code, ExitOk);
    QCOMPARE(Sync(b.path()).code, ExitOk);

    BanStore bob(b.path());
    // Both sides edit the comment and set a different reason flag, starting from the same synced
    // ban.
    alice.WriteText(BanField::BanComment, 1, QStringLiteral("seen on de_dust2"));
    alice.WriteFlag(BanField::BanWh, 1, true);
    bob.Refresh();
    bob.WriteText(BanField::BanComment, 1, QStringLiteral("seen on de_nuke"));
    bob.WriteFlag(BanField::BanSh, 1, true);

    // Alice syncs first, so the store holds her comment and Bob's sync meets the clash.
    QCOMPARE(Sync(a.path()).code, ExitOk);
    const Run clash = Sync(b.path());
    QVERIFY2(clash.code == ExitConflicts, qPrintable(Describe(clash)));
    QVERIFY2(clash.out.contains(QLatin1String("conflict\t")) && clash.out.contains(QLatin1String("\tcomment\t")) &&
                 clash.out.contains(QLatin1String("here: seen on de_nuke")) &&
                 clash.out.contains(QLatin1String("store: seen on de_dust2 (alice)")),
             qPrintable(Describe(clash)));
    // Only the comment clashes; the two flags do not count as conflicts.
    QCOMPARE(clash.out.count(QLatin1String("conflict\t")), 1);
    // Bob's own text stays in his file until he decides; the reasons each added merged.
    bob.Refresh();
    QCOMPARE(bob.ReadText(BanField::BanComment, 1), QStringLiteral("seen on de_nuke"));
    QVERIFY(bob.ReadFlag(BanField::BanWh, 1));
    QVERIFY(bob.ReadFlag(BanField::BanSh, 1));
    // It still waits on the next run; nothing was dropped.
    QCOMPARE(Sync(b.path()).code, ExitConflicts);

    // Bob keeps his own comment; the next two syncs carry it, along with his flag, to Alice.
    TeamFolder(bob).Resolve(bob.ReadText(BanField::BanUid, 1), TeamField::Comment, TeamSide::Local);
    QCOMPARE(Sync(b.path()).code, ExitOk);
    QCOMPARE(Sync(a.path()).code, ExitOk);
    alice.Refresh();
    QCOMPARE(alice.ReadText(BanField::BanComment, 1), QStringLiteral("seen on de_nuke"));
    QVERIFY(alice.ReadFlag(BanField::BanSh, 1));
}

void TestTeamFolder::storeStoppedKeepsTheChangeForTheNextSync() {
    NewDatabase();
    if (QTest::currentTestFailed()) {
        return;
    }
    QTemporaryDir a;
    QTemporaryDir b;
    WriteSettings(a.path(), QStringLiteral("alice"));
    WriteSettings(b.path(), QStringLiteral("bob"));
    BanStore alice(a.path());
    alice.AppendRecord(Record(QStringLiteral("made offline"), FirstStart));

    QString error;
    // An immediate stop makes the store unreachable for the next sync.
    QVERIFY2(m_cluster.Stop(error, QStringLiteral("immediate")), qPrintable(error));
    const Run away = Sync(a.path());
    // The cluster is started again before the checks, since a failing QVERIFY would return and
    // leave it down for later tests.
    QVERIFY2(m_cluster.Start(error), qPrintable(error));
    QVERIFY2(away.code == ExitFailure && away.err.contains(QLatin1String("1 changes wait")),
             qPrintable(Describe(away)));
    alice.Refresh();
    // The failed sync leaves the new record in the file for the next attempt.
    QCOMPARE(alice.ReadText(BanField::Nickname, 1), QStringLiteral("made offline"));

    const Run back = Sync(a.path());
    QVERIFY2(back.code == ExitOk && back.out.contains(QLatin1String("made offline")), qPrintable(Describe(back)));
    QCOMPARE(Sync(b.path()).code, ExitOk);
    BanStore bob(b.path());
    bob.Refresh();
    QCOMPARE(bob.ReadText(BanField::Nickname, 1), QStringLiteral("made offline"));
}

void TestTeamFolder::tlsLoginFollowsTheSettings_data() {
    QTest::addColumn<QString>("settings"); // lines added to Host, Port, Database and User; %1 is the right CA
    QTest::addColumn<QString>("password"); // "file:", "env:" or "" before the password
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("says");

    // The first row has no SslMode line, so the default mode is tested; an empty expected text
    // matches any stderr, so successful rows check only the code.
    QTest::newRow("verify-full by default, password from a file")
        << QStringLiteral("RootCert=%1\r\n") << QStringLiteral("file:") + Carol << int(ExitOk) << QString();
    QTest::newRow("password from the environment") << QStringLiteral("SslMode=verify-full\r\nRootCert=%1\r\n")
                                                   << QStringLiteral("env:") + Carol << int(ExitOk) << QString();
    QTest::newRow("verify-full by default needs a CA file")
        << QString() << QStringLiteral("file:") + Carol << int(ExitFailure) << QStringLiteral("RootCert");
    QTest::newRow("another CA is refused") << QStringLiteral("RootCert=%2\r\n") << QStringLiteral("file:") + Carol
                                           << int(ExitFailure) << QStringLiteral("certificate verify failed");
    QTest::newRow("no encryption is refused")
        << QStringLiteral("SslMode=disable\r\n") << QStringLiteral("file:") + Carol << int(ExitFailure)
        << QStringLiteral("no encryption");
    QTest::newRow("a wrong password") << QStringLiteral("RootCert=%1\r\n") << QStringLiteral("file:wrong")
                                      << int(ExitFailure) << QStringLiteral("password authentication failed");
    QTest::newRow("no password") << QStringLiteral("RootCert=%1\r\n") << QString() << int(ExitFailure)
                                 << QStringLiteral("no password supplied");
}

void TestTeamFolder::tlsLoginFollowsTheSettings() {
    QFETCH(QString, settings);
    QFETCH(QString, password);
    QFETCH(int, code);
    QFETCH(QString, says);
    NewDatabase();
    if (QTest::currentTestFailed()) {
        return;
    }
    QTemporaryDir dir;
    // Host is a TCP address, not the socket directory, so carol must log in over TLS with her
    // password; %1 and %2 become the two CA files.
    WriteAll(QDir(dir.path()).filePath(BanStore::SettingsName),
             (QStringLiteral("[SharedStore]\r\nHost=127.0.0.1\r\nPort=%1\r\nDatabase=%2\r\nUser=carol\r\n")
                  .arg(m_cluster.Port())
                  .arg(m_database) +
              QString(settings)
                  .replace(QLatin1String("%1"), m_cluster.CaFile())
                  .replace(QLatin1String("%2"), m_cluster.OtherCaFile()))
                 .toUtf8());
    BanStore folder(dir.path());
    folder.AppendRecord(Record(QStringLiteral("over tls"), FirstStart));
    QStringList arguments{QStringLiteral("--sync"), QStringLiteral("--data-dir"), dir.path()};
    QTemporaryDir secrets;
    if (password.startsWith(QLatin1String("file:"))) {
        const QString file = secrets.filePath(QStringLiteral("password"));
        // The password file holds the password followed by a newline and is readable only by its
        // owner.
        WriteAll(file, password.mid(5).toUtf8() + "\n");
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
        arguments << QStringLiteral("--store-password-file") << file;
    } else if (password.startsWith(QLatin1String("env:"))) {
        qputenv("NABRIX_STORE_PASSWORD", password.mid(4).toUtf8());
    }
    const Run run = Command(arguments);
    // The variable is cleared straight after the run so that it does not reach the following rows.
    qunsetenv("NABRIX_STORE_PASSWORD");
    QVERIFY2(run.code == code && run.err.contains(says), qPrintable(Describe(run)));
    // The password is never printed, whatever happens.
    QVERIFY2(!run.out.contains(QLatin1String("s3cret")) && !run.err.contains(QLatin1String("s3cret")),
             qPrintable(Describe(run)));
    if (code == ExitOk) {
        QVERIFY2(run.out.contains(QLatin1String("over tls")), qPrintable(Describe(run)));
    }
}

void TestTeamFolder::unbanAgainstAnEditKeepsTheBanUntilConfirmed() {
    NewDatabase();
    if (QTest::currentTestFailed()) {
        return;
    }
    QTemporaryDir a;
    QTemporaryDir b;
    WriteSettings(a.path(), QStringLiteral("alice"));
    WriteSettings(b.path(), QStringLiteral("bob"));
    BanStore alice(a.path());
    alice.AppendRecord(Record(QStringLiteral("disputed"), FirstStart));
    QCOMPARE(Sync(a.path()).code, ExitOk);
    QCOMPARE(Sync(b.path()).code, ExitOk);

    BanStore bob(b.path());
    bob.Refresh();
    // Bob unbans while Alice edits the same ban, both from the last synced state.
    bob.EraseRecord(1); // the old program's delete
    alice.WriteText(BanField::BanComment, 1, QStringLiteral("caught again"));
    // Alice syncs first, so Bob's unban meets her edit in the store.
    QCOMPARE(Sync(a.path()).code, ExitOk);
    const Run clash = Sync(b.path());
    QVERIFY2(clash.code == ExitConflicts &&
                 clash.out.contains(QLatin1String("\tunban\there: unbanned\tstore: running")),
             qPrintable(Describe(clash)));
    // The ban runs again in Bob's list, with Alice's comment, until he confirms the unban.
    bob.Refresh();
    QVERIFY(bob.IsLive(1));
    QCOMPARE(bob.ReadText(BanField::BanComment, 1), QStringLiteral("caught again"));
    QCOMPARE(Sync(a.path()).code, ExitOk);
    alice.Refresh();
    // Alice's ban stays live, since Bob's unban never reached the store.
    QVERIFY(alice.IsLive(1));

    // Choosing his own side removes the record from Bob's file at once, before any sync.
    TeamFolder(bob).Resolve(bob.ReadText(BanField::BanUid, 1), TeamField::Deleted, TeamSide::Local);
    bob.Refresh();
    QVERIFY(!bob.IsLive(1));
    QCOMPARE(Sync(b.path()).code, ExitOk);
    QCOMPARE(Sync(a.path()).code, ExitOk);
    alice.Refresh();
    QVERIFY(!alice.IsLive(1));
}

// The store holds the unban and this folder edited the ban: its record runs on with the edit, under the same uid,
// until its administrator decides; it is not taken for a new ban.
void TestTeamFolder::editAgainstAnUnbanInTheStoreStaysTheSameBan() {
    NewDatabase();
    if (QTest::currentTestFailed()) {
        return;
    }
    QTemporaryDir a;
    QTemporaryDir b;
    WriteSettings(a.path(), QStringLiteral("alice"));
    WriteSettings(b.path(), QStringLiteral("bob"));
    BanStore alice(a.path());
    alice.AppendRecord(Record(QStringLiteral("disputed"), FirstStart));
    QCOMPARE(Sync(a.path()).code, ExitOk);
    QCOMPARE(Sync(b.path()).code, ExitOk);
    BanStore bob(b.path());
    bob.Refresh();
    bob.EraseRecord(1);
    // Bob's unban reaches the store first; Alice's comment edit is then made against a ban the
    // store holds as unbanned.
    QCOMPARE(Sync(b.path()).code, ExitOk);
    alice.Refresh();
    const QString uid = alice.ReadText(BanField::BanUid, 1);
    alice.WriteText(BanField::BanComment, 1, QStringLiteral("still cheating"));

    // Two runs check that the clash lasts: nothing is sent and the record keeps its uid and
    // comment each time.
    for (int run = 0; run < 2; ++run) {
        const Run clash = Sync(a.path());
        QVERIFY2(clash.code == ExitConflicts && !clash.out.contains(QLatin1String("sent\t")) &&
                     clash.out.contains(QLatin1String("\tunban\there: running\tstore: unbanned")),
                 qPrintable(Describe(clash)));
        alice.Refresh();
        QVERIFY(alice.IsLive(1));
        QCOMPARE(alice.ReadText(BanField::BanUid, 1), uid);
        QCOMPARE(alice.ReadText(BanField::BanComment, 1), QStringLiteral("still cheating"));
    }
    // The superuser reads the ban table directly to see that the edit did not add a second ban.
    TeamStore owner(m_cluster.Settings(m_cluster.Superuser(), m_database));
    QSqlQuery count(owner.Database());
    QVERIFY(count.exec(QStringLiteral("SELECT count(*) FROM ban")) && count.next());
    QCOMPARE(count.value(0).toInt(), 1);

    // Taking the store's side applies the unban, so after the sync Alice's record is no longer
    // live.
    TeamFolder(alice).Resolve(uid, TeamField::Deleted, TeamSide::Remote);
    QCOMPARE(Sync(a.path()).code, ExitOk);
    alice.Refresh();
    QVERIFY(!alice.IsLive(1));
}

void TestTeamFolder::commandLineMistakesAreUsageErrors_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    // Each row must exit with ExitUsage, name the problem on stderr and print nothing to stdout.
    QTest::newRow("both at once") << QStringList{QStringLiteral("--sync"), QStringLiteral("--print-store-schema")}
                                  << QStringLiteral("one at a time");
    QTest::newRow("a folder that is not there")
        << QStringList{QStringLiteral("--sync"), QStringLiteral("--data-dir"), QStringLiteral("/nonexistent/x")}
        << QStringLiteral("does not exist");
    QTest::newRow("an unknown option") << QStringList{QStringLiteral("--sync"), QStringLiteral("--frobnicate")}
                                       << QStringLiteral("frobnicate");
    QTest::newRow("schema with a folder")
        << QStringList{QStringLiteral("--print-store-schema"), QStringLiteral("--data-dir"), QStringLiteral("/tmp")}
        << QStringLiteral("no other option");
}

void TestTeamFolder::commandLineMistakesAreUsageErrors() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const Run run = Command(arguments);
    QVERIFY2(run.code == ExitUsage && run.err.contains(message) && run.out.isEmpty(), qPrintable(Describe(run)));
}

void TestTeamFolder::schemaScriptHasTablesAndRoles() {
    const Run run = Command({QStringLiteral("--print-store-schema")});
    QCOMPARE(run.code, ExitOk);
    // The output must start with the exact schema script.
    QCOMPARE(run.out.left(TeamStore::SchemaScript().size()), TeamStore::SchemaScript());
    QVERIFY(run.out.contains(QLatin1String("CREATE TABLE ban ")));
    QVERIFY(run.out.contains(QLatin1String("nabrix_add_admin")));
}

// Qt looks for the driver among its plugin folders; with none, the program must say which package brings it.
void TestTeamFolder::storeWithoutItsDriverNamesThePackage() {
    QTemporaryDir dir;
    QTemporaryDir noPlugins;
    // The host cannot be reached, but the run fails before connecting because no driver loads.
    WriteAll(QDir(dir.path()).filePath(BanStore::SettingsName),
             QByteArray("[SharedStore]\r\nHost=/nonexistent\r\nDatabase=bans\r\nUser=alice\r\n"));
    const QStringList paths = QCoreApplication::libraryPaths();
    // Qt now sees only an empty plugin folder; the old paths are put back before the check, so a
    // failing check cannot leave later tests without plugins.
    QCoreApplication::setLibraryPaths({noPlugins.path()});
    const Run run = Sync(dir.path());
    QCoreApplication::setLibraryPaths(paths);
    QVERIFY2(run.code == ExitFailure && run.err.contains(QLatin1String("install the package libqt6sql6-psql")),
             qPrintable(Describe(run)));
}

QTEST_GUILESS_MAIN(TestTeamFolder)
#include "tst_teamfolder.moc"
