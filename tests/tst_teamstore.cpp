/*
 * Tests the shared ban store and replica sync against a PostgreSQL cluster created with TLS in
 * initTestCase. Each test gets a new database with the schema and administrators alice and bob,
 * set up through a superuser connection kept in m_owner. The first group checks connection rules,
 * schema versions, privileges that stop an administrator from erasing or forging rows or the log,
 * version stamps, notifications, literal text, and updates based on old versions. The second group
 * runs Sync on in-memory replicas, one per administrator, to check merging, conflicts and what
 * waits while the cluster is down. Restart brings the cluster back however such a test ends.
 */
#include "data/nabrixerror.h"
#include "pgcluster.h"
#include "team/teamstore.h"
#include "team/teamsync.h"

#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QUuid>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

const QString Alice = QStringLiteral("alice");
const QString Bob = QStringLiteral("bob");

// Each call gets a fresh random uid, so bans never collide; endsAt is 1765000000 + 86400, one day
// of 1440 minutes.
TeamBan NewBan(const QString& nickname) {
    TeamBan ban;
    ban.uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    ban.nickname = nickname;
    ban.address = QStringLiteral("10.1.2.3");
    ban.steamId = QStringLiteral("STEAM_0:1:4242");
    ban.match = QStringLiteral("id");
    ban.startsAt = 1765000000;
    ban.minutes = 1440;
    ban.endsAt = ban.startsAt + 1440 * 60;
    ban.reasons = 1;
    ban.comment = QStringLiteral("wall");
    return ban;
}

// Returns a reference into the replica, so tests edit its ban in place before the next Sync.
// qFatal ends the run, so no value is needed after it.
TeamBan& Find(TeamReplica& replica, const QString& uid) {
    for (TeamBan& ban : replica.bans) {
        if (ban.uid == uid) {
            return ban;
        }
    }
    qFatal("no ban %s in the replica", qPrintable(uid));
}

// Puts every count of a report into the failure message.
QString Summary(const TeamSyncReport& report) {
    return QStringLiteral("reached=%1 error=%2 sent=%3 received=%4 conflicts=%5 waiting=%6")
        .arg(report.reached)
        .arg(report.error)
        .arg(report.sent.size())
        .arg(report.received.size())
        .arg(report.conflicts.size())
        .arg(report.waiting);
}

// Runs a query that must give one number; a failing or empty query aborts the run instead of
// reading as 0.
qint64 Count(TeamStore& store, const QString& sql) {
    QSqlQuery query(store.Database());
    if (!query.exec(sql) || !query.next()) {
        qFatal("%s: %s", qPrintable(sql), qPrintable(query.lastError().text()));
    }
    return query.value(0).toLongLong();
}

} // namespace

class TestTeamStore final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void clusterThatCannotStartSaysWhy();
    void storeAwayFailsAtOnce();
    void verifyFullWithoutCaFileIsRefused();
    void tlsChecksTheServer_data();
    void tlsChecksTheServer();
    void schemaIsMadeOnceAndANewerOneLeftAlone();
    void administratorCannotEraseOrForge_data();
    void administratorCannotEraseOrForge();
    void storeStampsEveryWriteAndLogsIt();
    void storeAnnouncesEveryWrite();
    void hostileTextStaysText_data();
    void hostileTextStaysText();
    void updateOfAnOldVersionChangesNothing();
    void pullTakesRowsOfTransactionsThatCommitLate();

    void changesToDifferentFieldsMerge();
    void sameFieldChangedDifferentlyIsAConflict();
    void unbanAgainstEditKeepsTheBanRunning_data();
    void unbanAgainstEditKeepsTheBanRunning();
    void storeAwayKeepsChangesWaiting();
    void storeStoppedBetweenStatementsLosesNothing();
    void banTheStoreLostIsBroughtBack();

private:
    // Each call opens a new connection as that user to the current test's database, so a test can
    // log in again after a restart.
    std::unique_ptr<TeamStore> Login(const QString& user) {
        return std::make_unique<TeamStore>(m_cluster.Settings(user, m_database));
    }

    PgCluster m_cluster;
    QString m_database;
    int m_databases = 0;
    // Superuser connection for setup and checks; it is reset in cleanup, and before any stop, so
    // it never outlives the test or the server.
    std::unique_ptr<TeamStore> m_owner;
};

void TestTeamStore::initTestCase() {
    QString error;
    QVERIFY2(m_cluster.Create(error), qPrintable(error));
    QVERIFY2(m_cluster.EnableTls(error), qPrintable(error));
    QVERIFY2(m_cluster.Start(error), qPrintable(error));
}

// Each test gets a database of its own with the schema and two administrators.
void TestTeamStore::init() {
    // One database per test: bans1, bans2 and so on.
    m_database = QStringLiteral("bans%1").arg(++m_databases);
    QString error;
    QVERIFY2(m_cluster.Execute(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE ") + m_database, error),
             qPrintable(error));
    m_owner = Login(m_cluster.Superuser());
    m_owner->Migrate();
    // Empty passwords here; tlsChecksTheServer later calls AddAdministrator for alice again with a
    // password.
    m_owner->AddAdministrator(Alice, QString());
    m_owner->AddAdministrator(Bob, QString());
}

void TestTeamStore::cleanup() {
    m_owner.reset();
}

void TestTeamStore::clusterThatCannotStartSaysWhy() {
    PgCluster broken;
    QString error;
    QVERIFY2(broken.Create(error), qPrintable(error));
    // An invalid value for a known setting keeps the server from starting, and the error must
    // carry the server's complaint naming it.
    QFile config(broken.DataDir() + QStringLiteral("/postgresql.conf"));
    QVERIFY(config.open(QIODevice::Append));
    config.write("shared_buffers = plenty\n");
    config.close();
    QVERIFY(!broken.Start(error));
    QVERIFY2(error.contains(QLatin1String("shared_buffers")), qPrintable(error));

    // Points at a directory with no server programs. The variable is removed before the checks
    // because a failing QVERIFY returns at once and would leave it set.
    qputenv("NABRIX_PG_BIN", "/nonexistent");
    PgCluster missing;
    const bool started = missing.Start(error);
    qunsetenv("NABRIX_PG_BIN");
    QVERIFY(!started);
    QVERIFY2(error.contains(QLatin1String("install the package postgresql")), qPrintable(error));
}

void TestTeamStore::storeAwayFailsAtOnce() {
    QTemporaryDir nothingListens;
    TeamStoreSettings settings = m_cluster.Settings(Alice, m_database);
    // An empty temporary directory as the host is a socket directory where nothing listens, and
    // the constructor must throw at once.
    settings.host = nothingListens.path();
    try {
        TeamStore store(settings);
        QFAIL("a store with no server behind it opened");
    } catch (const NabrixError& error) {
        QVERIFY2(error.message().startsWith(QLatin1String("Cannot reach the shared store")),
                 qPrintable(error.message()));
    }
}

void TestTeamStore::verifyFullWithoutCaFileIsRefused() {
    TeamStoreSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    // sslMode and rootCert keep their defaults and nothing answers on port 1, so only a check of
    // the settings themselves can give a message naming RootCert.
    settings.port = 1;
    settings.database = m_database;
    settings.user = Alice;
    try {
        TeamStore store(settings);
        QFAIL("verify-full without a CA file was accepted");
    } catch (const NabrixError& error) {
        QVERIFY2(error.message().contains(QLatin1String("RootCert")), qPrintable(error.message()));
    }
}

void TestTeamStore::tlsChecksTheServer_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("sslMode");
    QTest::addColumn<QString>("caFile");
    QTest::addColumn<QString>("refusal"); // empty: the login goes through, encrypted

    // Rows that must log in carry an empty refusal; the others carry a piece of the expected error
    // text.
    QTest::newRow("its own CA") << QStringLiteral("127.0.0.1") << QStringLiteral("verify-full") << QStringLiteral("ca")
                                << QString();
    QTest::newRow("a CA file whose path holds a space and a quote")
        << QStringLiteral("127.0.0.1") << QStringLiteral("verify-full") << QStringLiteral("odd") << QString();
    QTest::newRow("another CA") << QStringLiteral("127.0.0.1") << QStringLiteral("verify-full")
                                << QStringLiteral("other") << QStringLiteral("certificate verify failed");
    QTest::newRow("a name the certificate does not hold")
        << QStringLiteral("localhost") << QStringLiteral("verify-full") << QStringLiteral("ca")
        << QStringLiteral("does not match host name");
    QTest::newRow("no encryption") << QStringLiteral("127.0.0.1") << QStringLiteral("disable") << QString()
                                   << QStringLiteral("no encryption");
}

void TestTeamStore::tlsChecksTheServer() {
    QFETCH(QString, host);
    QFETCH(QString, sslMode);
    QFETCH(QString, caFile);
    QFETCH(QString, refusal);
    // The password holds an apostrophe and a backslash, so it works only if both survive quoting;
    // AddAdministrator on the existing alice gives her this password.
    const QString password = QStringLiteral("alice's \\secret");
    m_owner->AddAdministrator(Alice, password);

    QTemporaryDir odd;
    // A copy of the cluster's CA under a path with a space and an apostrophe, for the odd row.
    const QString oddCa = odd.filePath(QStringLiteral("ca dir/it's ca.crt"));
    QVERIFY(QDir().mkpath(QFileInfo(oddCa).path()));
    QVERIFY(QFile::copy(m_cluster.CaFile(), oddCa));
    TeamStoreSettings settings;
    settings.host = host;
    settings.port = m_cluster.Port();
    settings.database = m_database;
    settings.user = Alice;
    settings.password = password;
    settings.sslMode = sslMode;
    // ca is the cluster's own CA, other is one the server's certificate fails against, odd is the
    // copy above, and anything else gives no file.
    settings.rootCert = caFile == QLatin1String("ca")      ? m_cluster.CaFile()
                        : caFile == QLatin1String("other") ? m_cluster.OtherCaFile()
                        : caFile == QLatin1String("odd")   ? oddCa
                                                           : QString();
    // Bounds each attempt, so a refused or hung login cannot stall the test.
    settings.connectTimeoutSeconds = 5;
    try {
        TeamStore store(settings);
        QVERIFY2(refusal.isEmpty(), "the login went through");
        // pg_stat_ssl shows that this backend's own connection uses TLS, not just that the login
        // succeeded.
        QCOMPARE(Count(store, QStringLiteral("SELECT count(*) FROM pg_stat_ssl WHERE pid = pg_backend_pid() AND ssl")),
                 1);
    } catch (const NabrixError& error) {
        // A refusal passes only when one was expected and its text contains the given piece.
        QVERIFY2(!refusal.isEmpty() && error.message().contains(refusal), qPrintable(error.message()));
    }
}

void TestTeamStore::schemaIsMadeOnceAndANewerOneLeftAlone() {
    // init already migrated once, so a second run must leave a single row in the schema table.
    m_owner->Migrate();
    QCOMPARE(Count(*m_owner, QStringLiteral("SELECT count(*) FROM nabrix_schema")), 1);
    QSqlQuery query(m_owner->Database());
    // Version 2 is a schema made by a newer program: Migrate must refuse it and leave the version
    // as it was.
    QVERIFY(query.exec(QStringLiteral("UPDATE nabrix_schema SET version = 2")));
    try {
        m_owner->Migrate();
        QFAIL("a schema newer than the program was accepted");
    } catch (const NabrixError& error) {
        QVERIFY2(error.message().contains(QLatin1String("newer Nabrix")), qPrintable(error.message()));
    }
    QCOMPARE(Count(*m_owner, QStringLiteral("SELECT max(version) FROM nabrix_schema")), 2);
}

void TestTeamStore::administratorCannotEraseOrForge_data() {
    QTest::addColumn<QString>("statement");
    // Each statement would erase or rewrite bans, stamps or the log, draw versions, or add an
    // administrator; alice must be refused each one.
    QTest::newRow("delete a ban") << QStringLiteral("DELETE FROM ban");
    QTest::newRow("truncate the bans") << QStringLiteral("TRUNCATE ban");
    QTest::newRow("set a version") << QStringLiteral("UPDATE ban SET version = 1000000");
    QTest::newRow("change an id") << QStringLiteral("UPDATE ban SET id = gen_random_uuid()");
    QTest::newRow("claim another writer") << QStringLiteral("UPDATE ban SET changed_by = 'bob'");
    QTest::newRow("insert with a version")
        << QStringLiteral("INSERT INTO ban (id, version) VALUES (gen_random_uuid(), 1000000)");
    QTest::newRow("rewrite the log") << QStringLiteral("UPDATE ban_event SET actor = 'bob'");
    QTest::newRow("erase the log") << QStringLiteral("DELETE FROM ban_event");
    QTest::newRow("forge a log entry") << QStringLiteral(
        "INSERT INTO ban_event (ban, actor, after) VALUES (gen_random_uuid(), 'bob', '{}')");
    QTest::newRow("drop the bans") << QStringLiteral("DROP TABLE ban");
    QTest::newRow("add an administrator") << QStringLiteral("SELECT nabrix_add_admin('mallory', NULL)");
    QTest::newRow("take the version sequence") << QStringLiteral("SELECT nextval('ban_version')");
}

void TestTeamStore::administratorCannotEraseOrForge() {
    QFETCH(QString, statement);
    auto alice = Login(Alice);
    const TeamBan ban = NewBan(QStringLiteral("cheater"));
    QVERIFY(alice->Insert(ban));
    const TeamBan before = *alice->Fetch(ban.uid);

    QSqlQuery query(alice->Database());
    QVERIFY2(!query.exec(statement), "the statement was allowed");
    // 42501 is PostgreSQL's insufficient_privilege code, so the refusal must come from privileges
    // and not from an unrelated error.
    QVERIFY2(query.lastError().nativeErrorCode() == QLatin1String("42501"), qPrintable(query.lastError().text()));

    // Checked through the superuser: the row, its stamps, its single log entry and the missing
    // role all show nothing changed.
    const std::optional<TeamBan> after = m_owner->Fetch(ban.uid);
    QVERIFY(after);
    QVERIFY(after->SameContent(before));
    QCOMPARE(after->version, before.version);
    QCOMPARE(after->changedBy, Alice);
    QCOMPARE(Count(*m_owner, QStringLiteral("SELECT count(*) FROM ban")), 1);
    QCOMPARE(Count(*m_owner, QStringLiteral("SELECT count(*) FROM ban_event WHERE actor = 'alice'")), 1);
    QCOMPARE(Count(*m_owner, QStringLiteral("SELECT count(*) FROM ban_event")), 1);
    QCOMPARE(Count(*m_owner, QStringLiteral("SELECT count(*) FROM pg_roles WHERE rolname = 'mallory'")), 0);
}

void TestTeamStore::storeStampsEveryWriteAndLogsIt() {
    auto alice = Login(Alice);
    auto bob = Login(Bob);
    TeamBan ban = NewBan(QStringLiteral("cheater"));
    // Insert returns the version the store gave the new row, or nothing if no row was written.
    const std::optional<qint64> first = alice->Insert(ban);
    QVERIFY(first);
    ban.comment = QStringLiteral("wall and aim");
    // Update takes the version it was based on; the store gives a new, larger version and records
    // bob as writer.
    const std::optional<qint64> second = bob->Update(ban, *first);
    QVERIFY(second);
    QVERIFY(*second > *first);

    const TeamBan stored = *alice->Fetch(ban.uid);
    QCOMPARE(stored.version, *second);
    QCOMPARE(stored.changedBy, Bob);
    QVERIFY(stored.changedAt.isValid());

    QSqlQuery query(alice->Database());
    // The log has one entry per write in seq order, with the actor and the row before and after as
    // JSON.
    QVERIFY(query.exec(QStringLiteral("SELECT actor, before->>'comment', after->>'comment', after->>'changed_by' "
                                      "FROM ban_event ORDER BY seq")));
    QVERIFY(query.next());
    QCOMPARE(query.value(0).toString(), Alice);
    // The insert's entry has no before state.
    QVERIFY(query.value(1).isNull());
    QCOMPARE(query.value(2).toString(), QStringLiteral("wall"));
    QVERIFY(query.next());
    QCOMPARE(query.value(0).toString(), Bob);
    QCOMPARE(query.value(1).toString(), QStringLiteral("wall"));
    QCOMPARE(query.value(2).toString(), QStringLiteral("wall and aim"));
    QCOMPARE(query.value(3).toString(), Bob);
    QVERIFY(!query.next());
}

// Another administrator's window hears of a write at once instead of at its next minute.
void TestTeamStore::storeAnnouncesEveryWrite() {
    auto alice = Login(Alice);
    auto bob = Login(Bob);
    QSqlDriver* driver = alice->Database().driver();
    QVERIFY(driver->hasFeature(QSqlDriver::EventNotifications));
    // Alice listens on the store's channel while bob writes through his own connection.
    QVERIFY(driver->subscribeToNotification(QStringLiteral("ban_changed")));
    QSignalSpy heard(driver, &QSqlDriver::notification);

    TeamBan ban = NewBan(QStringLiteral("cheater"));
    const std::optional<qint64> version = bob->Insert(ban);
    QVERIFY(version);
    QTRY_COMPARE_WITH_TIMEOUT(heard.size(), 1, 5000);
    QCOMPARE(heard[0][0].toString(), QStringLiteral("ban_changed"));
    // The notification signal carries the channel name, the source and the payload; the payload is
    // the version the write got.
    QCOMPARE(heard[0][2].toLongLong(), *version);
}

void TestTeamStore::hostileTextStaysText_data() {
    QTest::addColumn<QString>("text");
    // Each text tries to close or escape a quoted literal, open a dollar quote, or look like a
    // placeholder; it must come back unchanged from every text field.
    QTest::newRow("closing quote") << QStringLiteral("'); DROP TABLE ban;--");
    QTest::newRow("backslash before the quote") << QStringLiteral("\\'); DROP TABLE ban;--");
    QTest::newRow("escape string") << QStringLiteral("E'\\x27; DROP TABLE ban;--");
    QTest::newRow("dollar quote") << QStringLiteral("$$; DROP TABLE ban; $$");
    QTest::newRow("placeholders") << QStringLiteral(":id ? $1 :base");
    QTest::newRow("cyrillic and a double quote") << QStringLiteral("Вася \"Pro\"; --");
}

void TestTeamStore::hostileTextStaysText() {
    QFETCH(QString, text);
    auto alice = Login(Alice);
    TeamBan ban = NewBan(text);
    ban.comment = text + text;
    ban.address = text;
    ban.steamId = text;
    ban.match = text;
    const std::optional<qint64> version = alice->Insert(ban);
    QVERIFY(version);
    QVERIFY(alice->Fetch(ban.uid)->SameContent(ban));

    ban.nickname = QStringLiteral("plain");
    ban.comment = text;
    QVERIFY(alice->Update(ban, *version));
    QVERIFY(alice->Fetch(ban.uid)->SameContent(ban));
    // Still one row and two log entries, so none of the text ran as a statement.
    QCOMPARE(Count(*m_owner, QStringLiteral("SELECT count(*) FROM ban")), 1);
    QCOMPARE(Count(*m_owner, QStringLiteral("SELECT count(*) FROM ban_event")), 2);
}

void TestTeamStore::updateOfAnOldVersionChangesNothing() {
    auto alice = Login(Alice);
    auto bob = Login(Bob);
    TeamBan ban = NewBan(QStringLiteral("cheater"));
    const std::optional<qint64> base = alice->Insert(ban);
    QVERIFY(base);
    QVERIFY(!bob->Insert(ban)); // the same uid twice adds nothing

    TeamBan bobs = ban;
    bobs.nickname = QStringLiteral("bob's");
    // Bob updates from the version both started with and moves the row on.
    const std::optional<qint64> bobVersion = bob->Update(bobs, *base);
    QVERIFY(bobVersion);
    TeamBan alices = ban;
    alices.nickname = QStringLiteral("alice's");
    // Alice's update from that same, now old, version is refused, and the store keeps bob's
    // nickname and version.
    QVERIFY(!alice->Update(alices, *base));

    const TeamBan stored = *alice->Fetch(ban.uid);
    QCOMPARE(stored.nickname, QStringLiteral("bob's"));
    QCOMPARE(stored.version, *bobVersion);
}

// A version is drawn when a row is written, not when its transaction commits: a pull that went by the highest
// version seen would step over a row written before it and committed after it.
void TestTeamStore::pullTakesRowsOfTransactionsThatCommitLate() {
    auto alice = Login(Alice);
    auto bob = Login(Bob);
    qint64 mark = 0;
    // Nothing exists yet, so the first pull with mark 0 is empty.
    QVERIFY(alice->Pull(mark).isEmpty());

    const TeamBan late = NewBan(QStringLiteral("late"));
    // Inside bob's open transaction the insert takes its version now but stays invisible until the
    // commit.
    QVERIFY(bob->Database().transaction());
    QVERIFY(bob->Insert(late));
    const TeamBan early = NewBan(QStringLiteral("early"));
    // Alice's insert commits at once, with a higher version than bob's uncommitted row.
    QVERIFY(alice->Insert(early));

    // Only the committed row is visible, and the same mark goes to the next pull.
    QList<TeamBan> pulled = alice->Pull(mark);
    QCOMPARE(pulled.size(), 1);
    QCOMPARE(pulled[0].uid, early.uid);
    QVERIFY(bob->Database().commit());
    // Bob's row commits with a version below the one already pulled, and the pull must still
    // return it.
    pulled = alice->Pull(mark);
    QVERIFY2(std::any_of(pulled.cbegin(), pulled.cend(), [&](const TeamBan& ban) { return ban.uid == late.uid; }),
             "a row committed after a later one was never pulled");
}

void TestTeamStore::changesToDifferentFieldsMerge() {
    auto alice = Login(Alice);
    auto bob = Login(Bob);
    TeamReplica a;
    TeamReplica b;
    const TeamBan ban = NewBan(QStringLiteral("cheater"));
    a.bans.append(ban);
    // Alice's sync sends the new ban and bob's sync from an empty replica receives it, so both
    // hold the same agreed state.
    TeamSyncReport report = Sync(*alice, a);
    QVERIFY2(report.reached && report.sent.size() == 1 && report.waiting == 0, qPrintable(Summary(report)));
    report = Sync(*bob, b);
    QVERIFY2(report.received.size() == 1, qPrintable(Summary(report)));
    QVERIFY(b.bans[0].SameContent(ban));

    // Alice changes the nickname and adds reason 2, while bob changes the comment and adds reason
    // 4.
    Find(a, ban.uid).nickname = QStringLiteral("cheater2");
    Find(a, ban.uid).reasons |= 2;
    Find(b, ban.uid).comment = QStringLiteral("wall, seen by bob");
    Find(b, ban.uid).reasons |= 4;
    report = Sync(*alice, a);
    QVERIFY2(report.sent.size() == 1 && report.waiting == 0, qPrintable(Summary(report)));
    // Bob's update is of a version alice has replaced: it changes nothing, and he merges and sends again.
    report = Sync(*bob, b);
    QVERIFY2(report.reached && report.conflicts.isEmpty() && report.sent.size() == 1 && report.waiting == 0,
             qPrintable(Summary(report)));
    // Alice receives bob's merged state with nothing to decide.
    report = Sync(*alice, a);
    QVERIFY2(report.conflicts.isEmpty() && report.waiting == 0, qPrintable(Summary(report)));

    const TeamBan stored = *m_owner->Fetch(ban.uid);
    QCOMPARE(stored.nickname, QStringLiteral("cheater2"));
    QCOMPARE(stored.comment, QStringLiteral("wall, seen by bob"));
    // 1 | 2 | 4 = 7: each reason bit added on one side survives.
    QCOMPARE(stored.reasons, 1 | 2 | 4);
    QVERIFY(Find(a, ban.uid).SameContent(stored));
    QVERIFY(Find(b, ban.uid).SameContent(stored));
    // Three log entries: the insert, alice's update and bob's merged update; the refused update
    // left none.
    QCOMPARE(Count(*m_owner, QStringLiteral("SELECT count(*) FROM ban_event")), 3);
}

void TestTeamStore::sameFieldChangedDifferentlyIsAConflict() {
    auto alice = Login(Alice);
    auto bob = Login(Bob);
    TeamReplica a;
    TeamReplica b;
    const TeamBan ban = NewBan(QStringLiteral("cheater"));
    a.bans.append(ban);
    Sync(*alice, a);
    Sync(*bob, b);

    Find(a, ban.uid).nickname = QStringLiteral("alice's name");
    Find(b, ban.uid).nickname = QStringLiteral("bob's name");
    Find(b, ban.uid).comment = QStringLiteral("bob's comment");
    // Alice's nickname reaches the store first, so bob's sync meets a different value in the same
    // field.
    Sync(*alice, a);
    TeamSyncReport report = Sync(*bob, b);
    // The ban waits as a whole while its conflict is open, so bob's comment, which did not
    // conflict, is not sent either.
    QVERIFY2(report.reached && report.conflicts.size() == 1 && report.waiting == 1 && report.sent.isEmpty(),
             qPrintable(Summary(report)));
    const TeamConflict conflict = report.conflicts[0];
    QCOMPARE(conflict.field, TeamField::Nickname);
    QCOMPARE(FieldText(conflict.local, conflict.field), QStringLiteral("bob's name"));
    QCOMPARE(FieldText(conflict.remote, conflict.field), QStringLiteral("alice's name"));
    QCOMPARE(b.conflicts.size(), 1);
    QCOMPARE(Find(b, ban.uid).nickname, QStringLiteral("bob's name"));
    QCOMPARE(m_owner->Fetch(ban.uid)->nickname, QStringLiteral("alice's name"));

    // Undecided, it stays listed and unsent however often the sync runs, and when the ban changes again elsewhere.
    report = Sync(*bob, b);
    QVERIFY2(report.sent.isEmpty() && report.waiting == 1 && b.conflicts.size() == 1, qPrintable(Summary(report)));
    // Alice changes another field. Bob receives it and the address merges into his ban, while the
    // open nickname conflict stays as it was.
    Find(a, ban.uid).address = QStringLiteral("10.9.9.9");
    Sync(*alice, a);
    report = Sync(*bob, b);
    QVERIFY2(report.sent.isEmpty() && report.received.size() == 1 && report.waiting == 1 && b.conflicts.size() == 1,
             qPrintable(Summary(report)));
    QCOMPARE(b.conflicts[0].field, TeamField::Nickname);
    QCOMPARE(FieldText(b.conflicts[0].local, TeamField::Nickname), QStringLiteral("bob's name"));
    QCOMPARE(Find(b, ban.uid).address, QStringLiteral("10.9.9.9"));
    QCOMPARE(m_owner->Fetch(ban.uid)->nickname, QStringLiteral("alice's name"));

    // Choosing the local side clears the conflict, and the next sync sends bob's whole ban,
    // comment included.
    Resolve(b, ban.uid, TeamField::Nickname, TeamSide::Local);
    report = Sync(*bob, b);
    QVERIFY2(report.sent.size() == 1 && report.waiting == 0 && b.conflicts.isEmpty(), qPrintable(Summary(report)));
    Sync(*alice, a);
    const TeamBan stored = *m_owner->Fetch(ban.uid);
    QCOMPARE(stored.nickname, QStringLiteral("bob's name"));
    QCOMPARE(stored.comment, QStringLiteral("bob's comment"));
    QCOMPARE(stored.address, QStringLiteral("10.9.9.9"));
    QVERIFY(Find(a, ban.uid).SameContent(stored));
}

void TestTeamStore::unbanAgainstEditKeepsTheBanRunning_data() {
    QTest::addColumn<bool>("unbanFirst");
    QTest::newRow("the unban reaches the store first") << true;
    QTest::newRow("the edit reaches the store first") << false;
}

void TestTeamStore::unbanAgainstEditKeepsTheBanRunning() {
    QFETCH(bool, unbanFirst);
    auto alice = Login(Alice);
    auto bob = Login(Bob);
    TeamReplica a;
    TeamReplica b;
    const TeamBan ban = NewBan(QStringLiteral("cheater"));
    a.bans.append(ban);
    Sync(*alice, a);
    Sync(*bob, b);

    Find(a, ban.uid).deleted = true;
    Find(b, ban.uid).comment = QStringLiteral("seen again on de_dust2");
    // The data row decides which administrator syncs first; the second one meets the Deleted
    // conflict.
    TeamStore& first = unbanFirst ? *alice : *bob;
    TeamStore& second = unbanFirst ? *bob : *alice;
    TeamReplica& firstReplica = unbanFirst ? a : b;
    TeamReplica& secondReplica = unbanFirst ? b : a;
    Sync(first, firstReplica);
    const TeamSyncReport report = Sync(second, secondReplica);
    QVERIFY2(report.conflicts.size() == 1 && report.waiting == 1, qPrintable(Summary(report)));
    QCOMPARE(report.conflicts[0].field, TeamField::Deleted);
    const TeamBan& kept = Find(secondReplica, ban.uid);
    // The second side's ban stays running and keeps the edit, whichever side unbanned.
    QVERIFY(!kept.deleted);
    QCOMPARE(kept.comment, QStringLiteral("seen again on de_dust2"));
    // The store keeps what reached it first until someone decides.
    QCOMPARE(m_owner->Fetch(ban.uid)->deleted, unbanFirst);
}

// Restarts the cluster however the test ends, so the next test has its store.
struct Restart {
    PgCluster& cluster;
    // Also runs when a QVERIFY returns early; it starts the cluster only if it is down, and can
    // only warn if that fails.
    ~Restart() {
        QString error;
        if (!cluster.Running() && !cluster.Start(error)) {
            qWarning("%s", qPrintable(error));
        }
    }
};

void TestTeamStore::storeAwayKeepsChangesWaiting() {
    auto alice = Login(Alice);
    TeamReplica a;
    const TeamBan ban = NewBan(QStringLiteral("cheater"));
    a.bans.append(ban);
    Sync(*alice, a);
    // The agreed state after the first sync, kept to show that a failed sync does not move it.
    const TeamBan agreed = a.agreed.value(ban.uid);
    // The superuser connection is closed before the cluster stops.
    m_owner.reset();

    Find(a, ban.uid).comment = QStringLiteral("made while the store was away");
    const TeamBan offline = NewBan(QStringLiteral("offline ban"));
    a.bans.append(offline);
    {
        Restart restart{m_cluster};
        QString error;
        QVERIFY2(m_cluster.Stop(error, QStringLiteral("immediate")), qPrintable(error));
        const TeamSyncReport report = Sync(*alice, a);
        // Two changes wait: the edited ban and the one never sent.
        QVERIFY2(!report.reached && !report.error.isEmpty() && report.waiting == 2 && report.sent.isEmpty(),
                 qPrintable(Summary(report)));
        QCOMPARE(Find(a, ban.uid).comment, QStringLiteral("made while the store was away"));
        // The failed sync leaves the agreed version as it was, and the unsent ban still has no
        // agreed state.
        QCOMPARE(a.agreed.value(ban.uid).version, agreed.version);
        QVERIFY(!a.agreed.contains(offline.uid));
        QCOMPARE(Waiting(a), 2);
        try {
            // With the server down, opening a store throws NabrixError, and the empty catch
            // accepts that.
            TeamStore away(m_cluster.Settings(Alice, m_database));
            QFAIL("a stopped store opened");
        } catch (const NabrixError&) {
        }
    }
    // Restart brought the cluster back at the end of the block; alice's old connection died in the
    // stop, so she logs in again.
    alice = Login(Alice);
    const TeamSyncReport report = Sync(*alice, a);
    QVERIFY2(report.reached && report.sent.size() == 2 && report.waiting == 0, qPrintable(Summary(report)));
    auto owner = Login(m_cluster.Superuser());
    QCOMPARE(owner->Fetch(ban.uid)->comment, QStringLiteral("made while the store was away"));
    QVERIFY(owner->Fetch(offline.uid));
}

// The server goes down while alice's sync waits in its second update, after the first one has been taken.
void TestTeamStore::storeStoppedBetweenStatementsLosesNothing() {
    auto alice = Login(Alice);
    auto bob = Login(Bob);
    TeamReplica a;
    const TeamBan taken = NewBan(QStringLiteral("taken"));
    const TeamBan held = NewBan(QStringLiteral("held"));
    a.bans = {taken, held};
    Sync(*alice, a);
    Find(a, taken.uid).comment = QStringLiteral("sent before the stop");
    Find(a, held.uid).comment = QStringLiteral("sent when the stop came");

    // Bob's open transaction holds the second ban's row, so alice's update of it waits there.
    QVERIFY(bob->Database().transaction());
    // Bob updates the held ban from its agreed state without changing it; his uncommitted update
    // locks the row.
    TeamBan bobs = a.agreed.value(held.uid);
    QVERIFY(bob->Update(bobs, bobs.version));
    m_owner.reset();

    // Written by the stopper thread and read only after join.
    std::atomic<bool> stopped = false;
    QString stopError;
    // The thread polls for alice's connection waiting on a lock, then stops the cluster; after
    // 1000 polls of 10 ms, about 10 s, it stops the cluster anyway.
    std::thread stopper([&] {
        const QString connection = QStringLiteral("stopper");
        {
            // A connection under its own name, since a Qt SQL connection may only be used from the
            // thread that created it.
            QSqlDatabase watch = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
            watch.setHostName(m_cluster.SocketDir());
            watch.setPort(m_cluster.Port());
            watch.setDatabaseName(m_database);
            watch.setUserName(m_cluster.Superuser());
            if (watch.open()) {
                QSqlQuery query(watch);
                for (int i = 0; i < 1000; ++i) {
                    if (query.exec(QStringLiteral("SELECT count(*) FROM pg_stat_activity "
                                                  "WHERE usename = 'alice' AND wait_event_type = 'Lock'")) &&
                        query.next() && query.value(0).toInt() > 0) {
                        break;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            }
        }
        // The inner block has already destroyed watch and query, so nothing still uses the
        // connection when it is removed.
        QSqlDatabase::removeDatabase(connection);
        stopped = m_cluster.Stop(stopError, QStringLiteral("immediate"));
    });
    // Declared after the thread starts and before the sync, so the cluster is started again on any
    // early return from here on.
    Restart restart{m_cluster};
    const TeamSyncReport report = Sync(*alice, a);
    // Joined before any check, since destroying a thread that is still joinable would call
    // std::terminate.
    stopper.join();
    QVERIFY2(stopped, qPrintable(stopError));
    // The first update was taken before the stop and counts as sent; the one stuck on the lock
    // still waits, and the replica keeps its text.
    QVERIFY2(!report.reached && report.sent.size() == 1 && report.waiting == 1, qPrintable(Summary(report)));
    QCOMPARE(report.sent[0].uid, taken.uid);
    QCOMPARE(a.agreed.value(taken.uid).comment, QStringLiteral("sent before the stop"));
    QCOMPARE(Find(a, held.uid).comment, QStringLiteral("sent when the stop came"));

    QString error;
    // Bob's uncommitted update was lost in the stop, so the next sync sends the held ban alone and
    // both comments end up in the store.
    QVERIFY2(m_cluster.Start(error), qPrintable(error));
    alice = Login(Alice);
    const TeamSyncReport later = Sync(*alice, a);
    QVERIFY2(later.reached && later.sent.size() == 1 && later.waiting == 0, qPrintable(Summary(later)));
    auto owner = Login(m_cluster.Superuser());
    QCOMPARE(owner->Fetch(taken.uid)->comment, QStringLiteral("sent before the stop"));
    QCOMPARE(owner->Fetch(held.uid)->comment, QStringLiteral("sent when the stop came"));
}

void TestTeamStore::banTheStoreLostIsBroughtBack() {
    auto alice = Login(Alice);
    TeamReplica a;
    const TeamBan ban = NewBan(QStringLiteral("cheater"));
    a.bans.append(ban);
    Sync(*alice, a);
    // As a restore from a backup older than the ban would leave the store.
    QSqlQuery query(m_owner->Database());
    // The ban_keep trigger is off only around the delete, and the superuser empties the table.
    QVERIFY2(query.exec(QStringLiteral("ALTER TABLE ban DISABLE TRIGGER ban_keep; DELETE FROM ban; "
                                       "ALTER TABLE ban ENABLE TRIGGER ban_keep")),
             qPrintable(query.lastError().text()));

    Find(a, ban.uid).comment = QStringLiteral("edited after the store lost it");
    // Alice's sync puts the edited ban back into the store as one sent change.
    const TeamSyncReport report = Sync(*alice, a);
    QVERIFY2(report.reached && report.sent.size() == 1 && report.waiting == 0, qPrintable(Summary(report)));
    const std::optional<TeamBan> stored = m_owner->Fetch(ban.uid);
    QVERIFY(stored);
    QCOMPARE(stored->comment, QStringLiteral("edited after the store lost it"));
}

QTEST_GUILESS_MAIN(TestTeamStore)
#include "tst_teamstore.moc"
