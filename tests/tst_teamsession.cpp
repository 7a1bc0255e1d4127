/*
 * Drives team sessions, the conflict form and the main window against a PostgreSQL cluster started
 * once for the whole run. Each test gets a fresh database with alice and bob as administrators.
 * Each window gets its own temporary folder, and Configure writes a settings file there that
 * points at the cluster. A session's sync is advanced by firing its hand-driven timer, and results
 * are polled with QTRY macros bounded by SyncWaitMs.
 */
#include "app/synccommand.h"
#include "data/banstore.h"
#include "data/bantime.h"
#include "data/clock.h"
#include "files.h"
#include "mainwindow/mainform.h"
#include "mainwindow/statuspane.h"
#include "modal.h"
#include "pgcluster.h"
#include "server/passwordstore.h"
#include "steptimers.h"
#include "team/conflictform.h"
#include "team/teamfolder.h"
#include "team/teamsession.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Long enough for a sync on a busy machine; a test that passes never waits it out.
constexpr int SyncWaitMs = 20000;

// Builds a two-hour ban on one address; DeriveEnd computes the end from the start and the 120
// minutes, so the two agree.
BanRecord Record(const QString& nickname) {
    BanRecord record;
    record.nickname = nickname;
    record.ip = QStringLiteral("10.0.0.8");
    record.minutes = 120;
    record.type = QStringLiteral("2 Hours");
    record.start = {20, 0, 5, 12, 2026};
    record.end = DeriveEnd(record.start, record.minutes);
    record.comment = QStringLiteral("spam");
    return record;
}

// A session over a folder with a hand-driven minute.
struct Admin {
    // Declared before session, so the session is destroyed first and its folder still exists while
    // it shuts down.
    QTemporaryDir dir;
    // Not owning: after Open the timer belongs to the session, so this pointer is valid only while
    // session lives.
    HandStepTimer* timer = nullptr;
    std::unique_ptr<TeamSession> session;

    // Every test writes the settings with Configure before this call, and the first test checks
    // Configured right after it.
    void Open() {
        auto hand = std::make_unique<HandStepTimer>();
        timer = hand.get();
        session = std::make_unique<TeamSession>(dir.path(), std::move(hand));
    }
};

} // namespace

class TestTeamSession final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void banMadeInOneWindowReachesTheOtherOnTheStoreAnnouncement();
    void storeAwayLeavesTheChangeWaitingAndSaysSo();
    void conflictListSettlesWithTheChosenSide_data();
    void conflictListSettlesWithTheChosenSide();
    void mainWindowShowsTheStoreStatusOnlyWithAStore();
    void passwordTypedAfterARefusalIsKeptAndUsed();

private:
    void Configure(const QString& folder, const QString& user);
    void WaitIdle(TeamSession& session);

    // One cluster serves all tests and is started in initTestCase; the tests that stop it start it
    // again.
    PgCluster m_cluster;
    QString m_database;
    int m_databases = 0;
};

void TestTeamSession::initTestCase() {
    // With session-only password storage and no password variable in the environment, the last
    // test can only use the password it types.
    PasswordStore::UseSessionOnly(true);
    qunsetenv("NABRIX_STORE_PASSWORD");
    QString error;
    QVERIFY2(m_cluster.Create(error), qPrintable(error));
    QVERIFY2(m_cluster.EnableTls(error), qPrintable(error));
    QVERIFY2(m_cluster.Start(error), qPrintable(error));
}

void TestTeamSession::init() {
    // A test that stopped the cluster and failed before restarting it would otherwise leave every
    // later test without a store.
    if (!m_cluster.Running()) {
        QString error;
        QVERIFY2(m_cluster.Start(error), qPrintable(error));
    }
    // Each test gets a new database (window1, window2, ...), so no test sees another's bans.
    m_database = QStringLiteral("window%1").arg(++m_databases);
    QString error;
    QVERIFY2(m_cluster.Execute(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE ") + m_database, error),
             qPrintable(error));
    // This owner connection lives only inside init: it makes the schema and adds both users with
    // empty passwords.
    TeamStore owner(m_cluster.Settings(m_cluster.Superuser(), m_database));
    owner.Migrate();
    owner.AddAdministrator(QStringLiteral("alice"), QString());
    owner.AddAdministrator(QStringLiteral("bob"), QString());
}

void TestTeamSession::Configure(const QString& folder, const QString& user) {
    // The host is the cluster's socket directory and SslMode is disable, so these sessions connect
    // over the local socket; arg(m_database, user) fills %3 and %4 in one call.
    WriteAll(QDir(folder).filePath(BanStore::SettingsName),
             QStringLiteral("[SharedStore]\r\nHost=%1\r\nPort=%2\r\nDatabase=%3\r\nUser=%4\r\nSslMode=disable\r\n")
                 .arg(m_cluster.SocketDir())
                 .arg(m_cluster.Port())
                 .arg(m_database, user)
                 .toUtf8());
}

void TestTeamSession::WaitIdle(TeamSession& session) {
    // Polls until no sync is running and fails after SyncWaitMs.
    QTRY_VERIFY_WITH_TIMEOUT(!session.Busy(), SyncWaitMs);
}

void TestTeamSession::banMadeInOneWindowReachesTheOtherOnTheStoreAnnouncement() {
    Admin alice;
    Admin bob;
    Configure(alice.dir.path(), QStringLiteral("alice"));
    Configure(bob.dir.path(), QStringLiteral("bob"));
    alice.Open();
    bob.Open();
    QVERIFY(alice.session->Configured());
    alice.session->Start(QString());
    bob.session->Start(QString());
    // Starting a session arms its timer with the session's interval.
    QCOMPARE(alice.timer->interval, TeamSession::IntervalMs);
    WaitIdle(*alice.session);
    WaitIdle(*bob.session);
    QCOMPARE(bob.session->StatusText(), QStringLiteral("в сети"));
    // Bob must be listening for the store's announcements before Alice writes, or the notification
    // would pass unheard.
    QTRY_VERIFY_WITH_TIMEOUT(bob.session->Listening(), SyncWaitMs);

    QSignalSpy changed(bob.session.get(), &TeamSession::bansChanged);
    BanStore aliceFolder(alice.dir.path());
    aliceFolder.AppendRecord(Record(QStringLiteral("spammer")));
    alice.timer->Fire(); // Alice's minute; Bob's never comes, only the store's announcement
    BanStore bobFolder(bob.dir.path());
    // The comma operator rereads Bob's folder before each check, so the poll sees what the session
    // wrote after this BanStore was opened.
    QTRY_VERIFY_WITH_TIMEOUT((bobFolder.Refresh(), bobFolder.IsLive(1)), SyncWaitMs);
    QCOMPARE(bobFolder.ReadText(BanField::Nickname, 1), QStringLiteral("spammer"));
    QTRY_VERIFY_WITH_TIMEOUT(changed.count() > 0, SyncWaitMs);
}

void TestTeamSession::storeAwayLeavesTheChangeWaitingAndSaysSo() {
    Admin alice;
    Configure(alice.dir.path(), QStringLiteral("alice"));
    alice.Open();
    alice.session->Start(QString());
    WaitIdle(*alice.session);
    QCOMPARE(alice.session->StatusText(), QStringLiteral("в сети"));

    QString error;
    // An immediate stop drops the session's connection with no clean shutdown.
    QVERIFY2(m_cluster.Stop(error, QStringLiteral("immediate")), qPrintable(error));
    BanStore folder(alice.dir.path());
    folder.AppendRecord(Record(QStringLiteral("offline one")));
    QSignalSpy finished(alice.session.get(), &TeamSession::syncFinished);
    alice.timer->Fire();
    // The sync runs elsewhere: the window's thread is back at once and goes on handling events.
    QVERIFY(alice.session->Busy());
    QTRY_VERIFY_WITH_TIMEOUT(finished.count() == 1, SyncWaitMs);
    // The status counts the change that could not be sent, and the record is still in the folder.
    QCOMPARE(alice.session->StatusText(), QStringLiteral("офлайн, 1 изменение ждёт"));
    QVERIFY(!alice.session->LastResult().error.isEmpty());
    folder.Refresh();
    QCOMPARE(folder.ReadText(BanField::Nickname, 1), QStringLiteral("offline one"));

    QVERIFY2(m_cluster.Start(error), qPrintable(error));
    alice.timer->Fire();
    QTRY_VERIFY_WITH_TIMEOUT(finished.count() == 2, SyncWaitMs);
    QCOMPARE(alice.session->StatusText(), QStringLiteral("в сети"));
    // Once the cluster runs again, the change that was waiting is the one sent.
    QCOMPARE(alice.session->LastResult().sent, 1);
}

void TestTeamSession::conflictListSettlesWithTheChosenSide_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("kept");

    // Pairs each button's object name with the comment that choice must leave in both folders:
    // bob's own text, or the one alice stored.
    QTest::newRow("keep mine") << QStringLiteral("KeepMine") << QStringLiteral("bob's words");
    QTest::newRow("take the store's") << QStringLiteral("TakeStore") << QStringLiteral("alice's words");
}

void TestTeamSession::conflictListSettlesWithTheChosenSide() {
    QFETCH(QString, button);
    QFETCH(QString, kept);

    QTemporaryDir a;
    QTemporaryDir b;
    Configure(a.path(), QStringLiteral("alice"));
    Configure(b.path(), QStringLiteral("bob"));
    BanStore alice(a.path());
    alice.AppendRecord(Record(QStringLiteral("talker")));
    // These are direct folder syncs with no session. Alice sends the ban first, so bob's sync
    // receives it and both share an agreed state.
    QVERIFY(SyncFolder(a.path(), QString(), 5).reached);
    QVERIFY(SyncFolder(b.path(), QString(), 5).reached);
    BanStore bob(b.path());
    bob.Refresh();
    alice.WriteText(BanField::BanComment, 1, QStringLiteral("alice's words"));
    bob.WriteText(BanField::BanComment, 1, QStringLiteral("bob's words"));
    // Alice's comment reaches the store first, so bob's sync then meets the same field changed to
    // a different value.
    QVERIFY(SyncFolder(a.path(), QString(), 5).reached);
    QCOMPARE(SyncFolder(b.path(), QString(), 5).conflicts, 1);

    ConflictForm form(b.path());
    auto* table = form.findChild<QTableWidget*>(QStringLiteral("ConflictList"));
    QVERIFY(table != nullptr);
    QCOMPARE(table->rowCount(), 1);
    // The columns are the nickname, the field, bob's value, the store's value and the store
    // value's writer.
    QCOMPARE(table->item(0, 0)->text(), QStringLiteral("talker"));
    QCOMPARE(table->item(0, 1)->text(), QStringLiteral("comment"));
    QCOMPARE(table->item(0, 2)->text(), QStringLiteral("bob's words"));
    QCOMPARE(table->item(0, 3)->text(), QStringLiteral("alice's words"));
    QCOMPARE(table->item(0, 4)->text(), QStringLiteral("alice"));

    QSignalSpy resolved(&form, &ConflictForm::resolved);
    form.findChild<QPushButton*>(button)->click();
    // The click settles the only conflict: the row goes away and the buttons are disabled, since
    // nothing is left to choose.
    QCOMPARE(resolved.count(), 1);
    QCOMPARE(table->rowCount(), 0);
    QVERIFY(!form.findChild<QPushButton*>(QStringLiteral("KeepMine"))->isEnabled());
    bob.Refresh();
    QCOMPARE(bob.ReadText(BanField::BanComment, 1), kept);

    // The choice only changed bob's folder. This sync settles it with nothing waiting, and alice's
    // following sync brings the chosen comment into her folder.
    const FolderSyncResult settled = SyncFolder(b.path(), QString(), 5);
    QVERIFY(settled.reached);
    QCOMPARE(settled.conflicts, 0);
    QCOMPARE(settled.waiting, 0);
    QVERIFY(SyncFolder(a.path(), QString(), 5).reached);
    alice.Refresh();
    QCOMPARE(alice.ReadText(BanField::BanComment, 1), kept);
}

void TestTeamSession::mainWindowShowsTheStoreStatusOnlyWithAStore() {
    // The window takes its time from this fixed clock.
    FixedClock clock(QDateTime(QDate(2026, 12, 5), QTime(21, 0)));
    QTemporaryDir alone;
    {
        // In its own scope, so this window is gone before the second opens; a folder with no
        // settings file gets no status pane.
        TMainForm window(alone.path(), clock);
        QVERIFY(window.findChild<StatusPane*>(QStringLiteral("TeamStatus")) == nullptr);
    }
    QTemporaryDir team;
    Configure(team.path(), QStringLiteral("alice"));
    BanStore folder(team.path());
    folder.AppendRecord(Record(QStringLiteral("listed")));
    TMainForm window(team.path(), clock);
    auto* pane = window.findChild<StatusPane*>(QStringLiteral("TeamStatus"));
    QVERIFY(pane != nullptr);
    // The window runs its own sync without any timer being fired here, and the pane must reach the
    // online text.
    QTRY_COMPARE_WITH_TIMEOUT(pane->text(), QStringLiteral("в сети"), SyncWaitMs);
    folder.Refresh();
    // After the window's sync, row 1 in the folder holds a valid uid.
    QVERIFY(!QUuid::fromString(folder.ReadText(BanField::BanUid, 1)).isNull());
}

// Over TLS on 127.0.0.1 with the settings' defaults (verify-full against RootCert): the store wants a password the key
// store does not hold; the pane says so, a click asks for it, and it goes to the key store and into the next sync.
void TestTeamSession::passwordTypedAfterARefusalIsKeptAndUsed() {
    TeamStore owner(m_cluster.Settings(m_cluster.Superuser(), m_database));
    owner.AddAdministrator(QStringLiteral("carol"), QStringLiteral("carol's s3cret"));
    QTemporaryDir dir;
    // Unlike Configure, this points at the cluster's TCP port, names its CA file and logs in as
    // carol.
    WriteAll(
        QDir(dir.path()).filePath(BanStore::SettingsName),
        QStringLiteral("[SharedStore]\r\nHost=127.0.0.1\r\nPort=%1\r\nDatabase=%2\r\nUser=carol\r\nRootCert=%3\r\n")
            .arg(m_cluster.Port())
            .arg(m_database, m_cluster.CaFile())
            .toUtf8());
    FixedClock clock(QDateTime(QDate(2026, 12, 5), QTime(21, 0)));
    TMainForm window(dir.path(), clock);
    auto* pane = window.findChild<StatusPane*>(QStringLiteral("TeamStatus"));
    QVERIFY(pane != nullptr);
    // No password for carol is stored, so the first sync is refused and the pane asks for one.
    QTRY_COMPARE_WITH_TIMEOUT(pane->text(), QStringLiteral("офлайн, нужен пароль"), SyncWaitMs);

    // The handler is registered before the click because the password dialog is modal and would
    // otherwise block the test.
    ModalDriver modal;
    modal.WhenModal([](QDialog* dialog) {
        auto* edit = dialog->findChild<QLineEdit*>();
        QVERIFY(edit != nullptr);
        QCOMPARE(edit->echoMode(), QLineEdit::Password);
        edit->setText(QStringLiteral("carol's s3cret"));
        dialog->accept();
    });
    // Emitting clicked runs the same path as a click on the pane.
    emit pane->clicked();
    QTRY_COMPARE_WITH_TIMEOUT(pane->text(), QStringLiteral("в сети"), SyncWaitMs);

    std::optional<QString> kept;
    PasswordStore keys;
    // The key is made from user, host, port and database; the comparison right after Read expects
    // the callback to have run by then.
    keys.Read(StorePasswordKey(QStringLiteral("carol"), QStringLiteral("127.0.0.1"), m_cluster.Port(), m_database),
              [&kept](std::optional<QString> password) { kept = std::move(password); });
    QCOMPARE(kept.value_or(QString()), QStringLiteral("carol's s3cret"));
    // Nothing of it in the folder's files.
    for (const QString& name : FolderEntries(dir.path())) {
        QVERIFY2(!ReadAll(QDir(dir.path()).filePath(name)).contains("s3cret"), qPrintable(name));
    }
}

QTEST_MAIN(TestTeamSession)
#include "tst_teamsession.moc"
