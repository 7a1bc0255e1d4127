#include "banrecords.h"
#include "data/banstore.h"
#include "data/bantime.h"
#include "data/clock.h"
#include "fakeserver.h"
#include "mainwindow/mainform.h"
#include "modal.h"
#include "server/passwordstore.h"
#include "server/playersform.h"
#include "server/querypacer.h"
#include "server/serversform.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

// Registers IdMatch with the meta-type system, which QTest::addColumn and QFETCH need for the
// match column of banByAccountSendsBanidWriteidAndKick_data.
Q_DECLARE_METATYPE(IdMatch)

namespace {

// The fixed moment the clock reports and the tests' bans start at; it sits 30 seconds past 10:00,
// so a 60-second step of the clock lands at 10:01:30, which the list shows to the minute as "ушёл
// в 10:01".
const QDateTime Now(QDate(2026, 12, 12), QTime(10, 0, 30));

// Finds a descendant of parent by object name, searching at any depth as findChild does by
// default; the tests reach every widget only through these names, so the names are part of what
// they pin down.
template <typename T>
T* Find(QObject* parent, const char* name) {
    return parent->findChild<T*>(QLatin1String(name));
}

// Display text of one cell, with the column given as a PlayersModel column value; an empty QString
// means the cell shows nothing, as for the bot's address.
QString Cell(const PlayersModel* model, int row, int column) {
    return model->data(model->index(row, column), Qt::DisplayRole).toString();
}

} // namespace

// Each private slot is one QtTest case; init and cleanup run around every case, so each gets its
// own directory, store, server and clock, while initTestCase runs once before all of them.
class TestPlayers final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void listsAndMarksThePlayers();
    void banFromTheListStoresAndSendsThreeCommands();
    void addressTheEngineCannotHoldIsStoredAndKickedOnly();
    void playerWhoLeftStaysGreyedAndIsNotKicked();
    void wrongPasswordIsTriedOnceAndReported();
    void actionDuringARefreshWaitsItsTurn();
    void silenceIsReported();
    void pushSendsWhatTheServerLacksAndChecks();
    void pushShowsProgressAndStops();
    void switchingServerStartsFromNothing();
    void refreshKeepsTheChosenPlayer();
    void proxyIsListedButNotBanned();
    void serverListIsKeptInTheSettings();
    void banThroughTheMainWindow();
    void banByAccountSendsBanidWriteidAndKick_data();
    void banByAccountSendsBanidWriteidAndKick();

private:
    // A window over the store and the fake server, refreshed once.
    TPlayersForm* OpenWindow(TPlayersForm::EnterBan enterBan = {});

    // Holds the store's files for one case; cleanup destroys it last, after the store that lives
    // in it.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Built over m_dir's path; cases append records to it directly, and the ban callbacks append
    // to it the way the entry dialog stores a ban.
    std::unique_ptr<BanStore> m_store;
    // Listens on a local port that OpenWindow types into the server box; silenceIsReported
    // replaces it with a silent server before opening the window, so the window only ever talks to
    // the replacement.
    std::unique_ptr<FakeServer> m_server;
    // Fixed at Now; cases move it forward with AddSecs to age a departure or let a departed row
    // expire.
    std::unique_ptr<FixedClock> m_clock;
    // Owns the window OpenWindow returns a raw pointer to; reset first in cleanup.
    std::unique_ptr<TPlayersForm> m_window;
};

// The password store keeps passwords for the session only, so a Write made later in the same
// process is what the window reads back when a server is chosen.
void TestPlayers::initTestCase() {
    PasswordStore::UseSessionOnly(true); // no desktop key store in the tests
}

void TestPlayers::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    m_store = std::make_unique<BanStore>(m_dir->path());
    m_store->AppendRecord(Ban(QStringLiteral("Cheater"), QStringLiteral("10.0.0.5"), DurationChoice::Permanent, Now));
    m_server = std::make_unique<FakeServer>();
    // Every status the window sends gets the five-row answer unless a case replaces it.
    m_server->answers.insert(QStringLiteral("status"), StatusAnswer);
    m_clock = std::make_unique<FixedClock>(Now);
}

// Teardown runs in reverse order of construction: the window goes first, being built over the
// store and the clock, and the store goes before the directory holding its files. m_clock is left
// for the next init to replace.
void TestPlayers::cleanup() {
    m_window.reset();
    m_server.reset();
    m_store.reset();
    m_dir.reset();
}

// Builds the window with the given ban callback, shows it, chooses the fixture server and clicks
// Refresh. It returns at once: callers wait with QTRY for the five rows, because the answer
// arrives through the event loop.
TPlayersForm* TestPlayers::OpenWindow(TPlayersForm::EnterBan enterBan) {
    m_window = std::make_unique<TPlayersForm>(nullptr, *m_store, *m_clock, std::move(enterBan));
    // The tester is parented to the window, so it checks every change of the window's model for
    // the window's whole life and is destroyed with it; the QtTest reporting mode turns a broken
    // model rule into a failed case.
    new QAbstractItemModelTester(m_window->model(), QAbstractItemModelTester::FailureReportingMode::QtTest,
                                 m_window.get());
    // A 2000 ms answer time-out keeps the report of a silent server well inside the 5000 ms the
    // cases wait for it.
    m_window->SetAnswerTimeout(2000);
    m_window->show();
    // The password is typed after the server because changing the server fills the password field
    // with that server's stored one, blank here, as switchingServerStartsFromNothing shows.
    Find<QComboBox>(m_window.get(), "ServerBox")->setEditText(QStringLiteral("127.0.0.1:%1").arg(m_server->port()));
    Find<QLineEdit>(m_window.get(), "PasswordEdit")->setText(QStringLiteral("secret"));
    // This first refresh sends the status that opens each server log the cases compare.
    QTest::mouseClick(Find<QPushButton>(m_window.get(), "RefreshButton"), Qt::LeftButton);
    return m_window.get();
}

void TestPlayers::listsAndMarksThePlayers() {
    TPlayersForm* window = OpenWindow();
    const PlayersModel* model = window->model();
    QTRY_COMPARE_WITH_TIMEOUT(model->rowCount(), 5, 5000);
    QCOMPARE(window->windowTitle(), QStringLiteral("Игроки на сервере"));
    QCOMPARE(Cell(model, 0, PlayersModel::Name), QStringLiteral("NewName"));
    QCOMPARE(Cell(model, 0, PlayersModel::Mark), QStringLiteral("бан"));
    QCOMPARE(Cell(model, 0, PlayersModel::BannedAs), QStringLiteral("Cheater"));
    QCOMPARE(Cell(model, 0, PlayersModel::Before), QString()); // the running ban is the present one
    // A banned player's name is drawn in red.
    QCOMPARE(model->data(model->index(0, PlayersModel::Name), Qt::ForegroundRole).value<QColor>(), QColor(Qt::red));
    QCOMPARE(Cell(model, 2, PlayersModel::Name), QStringLiteral("Clean"));
    QCOMPARE(Cell(model, 2, PlayersModel::Mark), QString());
    QCOMPARE(Cell(model, 3, PlayersModel::Address), QString()); // the bot
    QCOMPARE(Cell(model, 4, PlayersModel::Mark), QStringLiteral("HLTV"));
    // Listing the players takes the single status command and nothing else.
    QCOMPARE(m_server->ran, QStringList{QStringLiteral("status")});
    QTRY_VERIFY_WITH_TIMEOUT(
        Find<QLabel>(window, "StatusLabel")->text().startsWith(QStringLiteral("На сервере: 5, ушли недавно: 0")), 5000);
}

void TestPlayers::banFromTheListStoresAndSendsThreeCommands() {
    QStringList asked;
    TPlayersForm* window = OpenWindow([&](const QString& nickname, const QString& address, const QString&) {
        asked = {nickname, address};
        const BanRecord ban = Ban(nickname, address, DurationChoice::Permanent, Now);
        m_store->AppendRecord(ban);
        return std::optional<BanRecord>(ban);
    });
    QTRY_COMPARE_WITH_TIMEOUT(window->model()->rowCount(), 5, 5000);
    // The checkbox's state is saved to the store's settings, which the last line reads back.
    Find<QCheckBox>(window, "AlsoOnServer")->setChecked(true);
    Find<QTableView>(window, "PlayersList")->selectRow(2);
    // The callback runs within the click: asked is already filled on the next line, with no QTRY
    // wait.
    QTest::mouseClick(Find<QPushButton>(window, "BanButton"), Qt::LeftButton);
    QCOMPARE(asked, (QStringList{QStringLiteral("Clean"), QStringLiteral("8.8.8.8")})); // the port is no part of a ban
    QTRY_COMPARE_WITH_TIMEOUT(m_server->ran.size(), 5, 5000);
    QCOMPARE(m_server->ran, (QStringList{"status", "addip 0 8.8.8.8", "writeip", "kick #14", "status"}));
    QTRY_COMPARE_WITH_TIMEOUT(Cell(window->model(), 2, PlayersModel::Mark), QStringLiteral("бан"), 5000);
    QCOMPARE(Cell(window->model(), 2, PlayersModel::Before), QString()); // the ban just made is not one before
    QVERIFY(m_store->settings().AlsoOnServer());                         // remembered
}

// Columns: the match kind the callback stores, the list row chosen, and the commands expected
// between the opening status and the refresh. Id sends banid and writeid, Both sends the address
// pair before the account pair, and every row ends with the kick of that row's userid.
void TestPlayers::banByAccountSendsBanidWriteidAndKick_data() {
    QTest::addColumn<IdMatch>("match");
    QTest::addColumn<int>("row");
    QTest::addColumn<QStringList>("sent");
    QTest::newRow("by the account") << IdMatch::Id << 2 << QStringList{"banid 0 STEAM_0:0:8", "writeid", "kick #14"};
    QTest::newRow("by both") << IdMatch::Both << 2
                             << QStringList{"addip 0 8.8.8.8", "writeip", "banid 0 STEAM_0:0:8", "writeid", "kick #14"};
    // The bot has neither an address nor an account: kicked, banned nowhere on the server.
    QTest::newRow("a bot by the account") << IdMatch::Id << 3 << QStringList{"kick #15"};
}

// The callback takes the account id the window offers for the row and stores an account ban with
// the data row's match kind, permanent from Now.
void TestPlayers::banByAccountSendsBanidWriteidAndKick() {
    QFETCH(IdMatch, match);
    QFETCH(int, row);
    QFETCH(QStringList, sent);
    QString offered;
    TPlayersForm* window = OpenWindow([&](const QString& nickname, const QString&, const QString& uniqueId) {
        offered = uniqueId;
        // As the dialog stores a ban by the account: the id read from what the server showed.
        const std::optional<SteamId> id = ReadSteamId(uniqueId);
        // When the offered text parses as an account it is stored in the engine's text; otherwise,
        // as for BOT, the text is stored as shown.
        const BanRecord ban = IdBan(nickname, id ? id->EngineText() : uniqueId, match, DurationChoice::Permanent, Now);
        m_store->AppendRecord(ban);
        return std::optional<BanRecord>(ban);
    });
    QTRY_COMPARE_WITH_TIMEOUT(window->model()->rowCount(), 5, 5000);
    Find<QCheckBox>(window, "AlsoOnServer")->setChecked(true);
    Find<QTableView>(window, "PlayersList")->selectRow(row);
    QTest::mouseClick(Find<QPushButton>(window, "BanButton"), Qt::LeftButton);
    // Row 2 offers Clean's account as status showed it; row 3, the bot, offers BOT.
    QCOMPARE(offered, row == 2 ? QStringLiteral("STEAM_0:0:8") : QStringLiteral("BOT"));
    // For the bot this gives status, kick #15, status: the opening refresh, the row's commands,
    // then the refresh after the ban.
    const QStringList expected = QStringList{QStringLiteral("status")} + sent + QStringList{QStringLiteral("status")};
    QTRY_COMPARE_WITH_TIMEOUT(m_server->ran.size(), expected.size(), 5000);
    QCOMPARE(m_server->ran, expected);
    if (row == 2) {
        QTRY_COMPARE_WITH_TIMEOUT(Cell(window->model(), 2, PlayersModel::Mark), QStringLiteral("бан"), 5000);
    }
}

void TestPlayers::addressTheEngineCannotHoldIsStoredAndKickedOnly() {
    TPlayersForm* window = OpenWindow([&](const QString& nickname, const QString& address, const QString&) {
        return std::optional<BanRecord>(Ban(nickname, address, DurationChoice::TwoHours, Now));
    });
    QTRY_COMPARE_WITH_TIMEOUT(window->model()->rowCount(), 5, 5000);
    Find<QCheckBox>(window, "AlsoOnServer")->setChecked(true);
    Find<QTableView>(window, "PlayersList")->selectRow(0);
    QTest::mouseClick(Find<QPushButton>(window, "BanButton"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(m_server->ran.size(), 3, 5000);
    // Three commands: the opening status, the kick and the refresh after it.
    QCOMPARE(m_server->ran, (QStringList{"status", "kick #12", "status"}));
    QVERIFY2(
        Find<QLabel>(window, "StatusLabel")->text().contains(QStringLiteral("the original engine reads each 0 part")),
        qPrintable(Find<QLabel>(window, "StatusLabel")->text()));
}

// Clean leaves between two refreshes: the row stays, greyed and moved to the end, with the time of
// leaving, and a ban on it goes to the server as addip and writeip without a kick.
void TestPlayers::playerWhoLeftStaysGreyedAndIsNotKicked() {
    m_store->settings().SetListIpEngine(QStringLiteral("rehlds"));
    TPlayersForm* window = OpenWindow([&](const QString& nickname, const QString& address, const QString&) {
        return std::optional<BanRecord>(Ban(nickname, address, DurationChoice::TwoHours, Now));
    });
    QTRY_COMPARE_WITH_TIMEOUT(window->model()->rowCount(), 5, 5000);
    QString without = StatusAnswer;
    // Takes Clean's line, slot 3, out of the status answer; the pattern runs through the line's
    // newline so no blank line is left.
    without.remove(QRegularExpression(QStringLiteral("# 3 \"Clean\"[^\n]*\n")));
    m_server->answers.insert(QStringLiteral("status"), without);
    // Now is 10:00:30, so the clock reads 10:01:30 when the next refresh fails to see Clean, shown
    // to the minute as 10:01.
    m_clock->AddSecs(60);
    // Waiting until the window is idle makes the click below start a new refresh instead of
    // waiting behind the first one.
    QTRY_VERIFY_WITH_TIMEOUT(!window->busy(), 5000);
    QTest::mouseClick(Find<QPushButton>(window, "RefreshButton"), Qt::LeftButton);
    // The four present players fill rows 0 to 3, so the one who left is row 4.
    QTRY_COMPARE_WITH_TIMEOUT(Cell(window->model(), 4, PlayersModel::Left), QStringLiteral("ушёл в 10:01"), 5000);
    QCOMPARE(Cell(window->model(), 4, PlayersModel::Name), QStringLiteral("Clean"));
    // Column 1 of the departed row is drawn in grey.
    QCOMPARE(window->model()->data(window->model()->index(4, 1), Qt::ForegroundRole).value<QColor>(), QColor(Qt::gray));
    QVERIFY(Find<QLabel>(window, "StatusLabel")->text().startsWith(QStringLiteral("На сервере: 4, ушли недавно: 1")));

    Find<QCheckBox>(window, "AlsoOnServer")->setChecked(true);
    Find<QTableView>(window, "PlayersList")->selectRow(4);
    // Kick on a departed row sends nothing: the log checked below holds no kick.
    QTest::mouseClick(Find<QPushButton>(window, "KickButton"), Qt::LeftButton); // gone: nothing to kick
    QTest::mouseClick(Find<QPushButton>(window, "BanButton"), Qt::LeftButton);
    // Five commands: two statuses, then addip 120 for the two-hour ban (2 × 60 minutes), writeip
    // and the refresh; mid(2) skips the two statuses.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->ran.size(), 5, 5000);
    QCOMPARE(m_server->ran.mid(2), (QStringList{"addip 120 8.8.8.8", "writeip", "status"}));

    // Another 31 minutes after the departure at 10:01:30; by this refresh the departed row has
    // been dropped and four rows remain.
    m_clock->AddSecs(31 * 60);
    QTRY_VERIFY_WITH_TIMEOUT(!window->busy(), 5000);
    QTest::mouseClick(Find<QPushButton>(window, "RefreshButton"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(window->model()->rowCount(), 4, 5000);
}

// The fake expects "other" while the window sends "secret"; rconPackets counts what the server
// received, so the window's refusal to try again shows as a count that stays at 1.
void TestPlayers::wrongPasswordIsTriedOnceAndReported() {
    m_server->password = QStringLiteral("other");
    TPlayersForm* window = OpenWindow();
    auto* status = Find<QLabel>(window, "StatusLabel");
    QTRY_VERIFY_WITH_TIMEOUT(status->text().contains(QStringLiteral("не принял пароль rcon")), 5000);
    QCOMPARE(m_server->rconPackets, 1);
    // The 30-second refresh does not send the wrong password again.
    for (QTimer* timer : window->findChildren<QTimer*>()) {
        if (timer->interval() == 30000) {
            timer->start(20); // let it tick a few times now
        }
    }
    QTest::qWait(200);
    QCOMPARE(m_server->rconPackets, 1);
}

// A kick asked for while a refresh is under way waits for it: the log is the opening status, the
// refresh's status, kick #14 for Clean, then the refresh that follows the kick.
void TestPlayers::actionDuringARefreshWaitsItsTurn() {
    TPlayersForm* window = OpenWindow();
    QTRY_COMPARE_WITH_TIMEOUT(window->model()->rowCount(), 5, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!window->busy(), 5000);
    Find<QTableView>(window, "PlayersList")->selectRow(2);
    window->RefreshClick(); // the timer's refresh, under way
    // busy is already true right after the call, so the kick below meets a refresh that has really
    // started.
    QVERIFY(window->busy());
    QTest::mouseClick(Find<QPushButton>(window, "KickButton"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(m_server->ran.size(), 4, 5000);
    QCOMPARE(m_server->ran, (QStringList{"status", "status", "kick #14", "status"}));
    QTRY_COMPARE_WITH_TIMEOUT(Find<QLabel>(window, "StatusLabel")->text(), QStringLiteral("Clean кикнут."), 5000);
}

// The fixture server is replaced before the window opens, so the port typed is the silent
// server's; with the 2000 ms time-out the report comes inside the 5000 ms wait and the list stays
// empty.
void TestPlayers::silenceIsReported() {
    m_server = std::make_unique<FakeServer>(FakeServer::Engine::Rehlds, FakeServer::Mode::Silent);
    TPlayersForm* window = OpenWindow();
    QTRY_VERIFY_WITH_TIMEOUT(Find<QLabel>(window, "StatusLabel")->text().contains(QStringLiteral("не ответил")), 5000);
    QCOMPARE(window->model()->rowCount(), 0);
}

void TestPlayers::pushSendsWhatTheServerLacksAndChecks() {
    m_store->AppendRecord(Ban(QStringLiteral("b"), QStringLiteral("3.3.3.3"), DurationChoice::Permanent, Now));
    m_store->AppendRecord(Ban(QStringLiteral("c"), QStringLiteral("4.4.4.4"), DurationChoice::Permanent, Now));
    // Run applies a command to the fake directly, outside rcon, so it never appears in ran.
    m_server->Run(QStringLiteral("addip 0 4.4.4.4"));
    TPlayersForm* window = OpenWindow();
    QTRY_COMPARE_WITH_TIMEOUT(window->model()->rowCount(), 5, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!window->busy(), 5000);
    QTest::mouseClick(Find<QPushButton>(window, "PushButton"), Qt::LeftButton);
    auto* status = Find<QLabel>(window, "StatusLabel");
    QTRY_VERIFY_WITH_TIMEOUT(status->text().startsWith(QStringLiteral("Отправлено банов: 1, уже были на сервере: 1, "
                                                                      "пропущено: 1; на сервере есть все.")),
                             5000);
    QCOMPARE(m_server->ran,
             (QStringList{"status", "listip", "listid", "addip 0 3.3.3.3", "writeip", "listip", "listid"}));
    QVERIFY2(status->text().contains(QStringLiteral("пропущен бан 1 (Cheater, 10.0.0.5)")), qPrintable(status->text()));
    // The progress bar is hidden again once the push has ended.
    QVERIFY(Find<QProgressBar>(window, "PushProgress")->isHidden());
}

void TestPlayers::pushShowsProgressAndStops() {
    std::vector<BanRecord> bans;
    for (int i = 0; i < 300; ++i) {
        bans.push_back(Ban(QStringLiteral("p%1").arg(i), QStringLiteral("20.1.%1.%2").arg(i / 200 + 1).arg(i % 200 + 1),
                           DurationChoice::Permanent, Now));
    }
    m_store->AppendRecords(bans);
    TPlayersForm* window = OpenWindow();
    QTRY_COMPARE_WITH_TIMEOUT(window->model()->rowCount(), 5, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!window->busy(), 5000);
    QTest::mouseClick(Find<QPushButton>(window, "PushButton"), Qt::LeftButton);
    auto* progress = Find<QProgressBar>(window, "PushProgress");
    auto* status = Find<QLabel>(window, "StatusLabel");
    // The first window's share of packets goes at once; the rest waits for the query limit's next window.
    QTRY_VERIFY_WITH_TIMEOUT(progress->isVisible() && progress->value() > 100, 10000);
    // The bar counts bans, 300, not packets.
    QCOMPARE(progress->maximum(), 300);
    // 5 packets went for the list, the filters and the accounts, 304 go now: two waits for a window of the limit.
    QVERIFY2(status->text().startsWith(QStringLiteral("Отправляется банов: 300, около 2 мин 6 с")),
             qPrintable(status->text()));
    // The budget less the three challenges (refresh, read of the filters, push): status, listip, listid, then the
    // addips.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->ran.size(), QueryPacer::Budget - 3, 10000);
    QCOMPARE(m_server->dropped, 0);
    // At this point ran holds status, listip, listid and Budget - 6 addips, 3 + Budget - 6 =
    // Budget - 3 entries, so stopping now reports exactly Budget - 6 sent of 300.
    QTest::mouseClick(Find<QPushButton>(window, "CancelPushButton"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(
        status->text().startsWith(QStringLiteral("Остановлено: отправлено %1 из 300.").arg(QueryPacer::Budget - 6)),
        5000);
    QVERIFY(progress->isHidden());
    // Stopping leaves the window idle, with the bar hidden, so the next action goes straight out.
    QVERIFY(!window->busy());
}

// Three servers: the fixture one with password secret, other with password other and one player,
// Elsewhere, and unknown, with nothing stored. other's password is written to the session store
// before the window opens, so choosing other fills it in.
void TestPlayers::switchingServerStartsFromNothing() {
    FakeServer other;
    other.password = QStringLiteral("other");
    other.answers.insert(QStringLiteral("status"), QStringLiteral("# 1 \"Elsewhere\" 40 STEAM_0:0:1 0 00:10 5 0 "
                                                                  "7.7.7.7:27005\n"));
    FakeServer unknown;
    const QString otherAddress = QStringLiteral("127.0.0.1:%1").arg(other.port());
    PasswordStore passwords;
    // In session-only mode Write calls its completion callback before it returns, as
    // serverListIsKeptInTheSettings checks.
    passwords.Write(otherAddress, QStringLiteral("other"), [] {});
    TPlayersForm* window = OpenWindow();
    QTRY_COMPARE_WITH_TIMEOUT(window->model()->rowCount(), 5, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!window->busy(), 5000);
    // A selection on the first server, which the switch must not carry over to the next one.
    Find<QTableView>(window, "PlayersList")->selectRow(2);

    // To a server with a stored password: the list, the selection and the password are that server's own.
    Find<QComboBox>(window, "ServerBox")->setEditText(otherAddress);
    // The stored password is in place at once, before any answer from other.
    QCOMPARE(Find<QLineEdit>(window, "PasswordEdit")->text(), QStringLiteral("other"));
    QTRY_COMPARE_WITH_TIMEOUT(window->model()->rowCount(), 1, 5000);
    QCOMPARE(Cell(window->model(), 0, PlayersModel::Name), QStringLiteral("Elsewhere"));
    QTRY_VERIFY_WITH_TIMEOUT(!window->busy(), 5000);
    // With nothing chosen on other's list, Kick sends nothing, so other's log holds only the
    // refresh that the switch started.
    QTest::mouseClick(Find<QPushButton>(window, "KickButton"), Qt::LeftButton); // nothing chosen here
    QCOMPARE(other.ran, QStringList{QStringLiteral("status")});

    // To a server with none: nothing is sent until one is typed.
    Find<QComboBox>(window, "ServerBox")->setEditText(QStringLiteral("127.0.0.1:%1").arg(unknown.port()));
    QCOMPARE(Find<QLineEdit>(window, "PasswordEdit")->text(), QString());
    QCOMPARE(window->model()->rowCount(), 0);
    // With a blank password, Refresh sends nothing and asks for one instead.
    QTest::mouseClick(Find<QPushButton>(window, "RefreshButton"), Qt::LeftButton);
    QCOMPARE(Find<QLabel>(window, "StatusLabel")->text(), QStringLiteral("Введите пароль rcon этого сервера."));
    // Gives any stray datagram 100 ms to arrive before the check.
    QTest::qWait(100);
    QVERIFY(unknown.received.isEmpty());

    // Each server heard only its own password.
    for (const FakeServer::Received& got : m_server->received) {
        QCOMPARE(got.password, QStringLiteral("secret"));
    }
    for (const FakeServer::Received& got : other.received) {
        QCOMPARE(got.password, QStringLiteral("other"));
    }
    // The first server heard nothing after the switch: its log still holds only the opening
    // status.
    QCOMPARE(m_server->ran, QStringList{QStringLiteral("status")});
}

// After a refresh that moves Clean from row 2 to row 1, the selection follows the player, userid
// 14, not the row number.
void TestPlayers::refreshKeepsTheChosenPlayer() {
    TPlayersForm* window = OpenWindow();
    QTRY_COMPARE_WITH_TIMEOUT(window->model()->rowCount(), 5, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!window->busy(), 5000);
    auto* list = Find<QTableView>(window, "PlayersList");
    list->selectRow(2); // Clean, userid 14
    QString reordered = StatusAnswer;
    reordered.remove(QRegularExpression(QStringLiteral("# 1 \"NewName\"[^\n]*\n")));
    m_server->answers.insert(QStringLiteral("status"), reordered);
    m_clock->AddSecs(40 * 60); // NewName's row goes: Clean moves up a row
    QTest::mouseClick(Find<QPushButton>(window, "RefreshButton"), Qt::LeftButton);
    // Two statuses: the opening one and this refresh's.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->ran.size(), 2, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(list->selectionModel()->selectedRows().size(), 1, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(
        Cell(window->model(), list->selectionModel()->selectedRows().constFirst().row(), PlayersModel::Userid),
        QStringLiteral("14"), 5000);
}

// The HLTV row, row 4, is listed, but Ban turns it down before the callback: asked stays false and
// the status line names HLTV.
void TestPlayers::proxyIsListedButNotBanned() {
    bool asked = false;
    TPlayersForm* window = OpenWindow([&](const QString&, const QString&, const QString&) {
        asked = true;
        return std::optional<BanRecord>();
    });
    QTRY_COMPARE_WITH_TIMEOUT(window->model()->rowCount(), 5, 5000);
    Find<QTableView>(window, "PlayersList")->selectRow(4);
    QTest::mouseClick(Find<QPushButton>(window, "BanButton"), Qt::LeftButton);
    QVERIFY(!asked);
    QVERIFY(Find<QLabel>(window, "StatusLabel")->text().contains(QStringLiteral("HLTV")));
}

void TestPlayers::serverListIsKeptInTheSettings() {
    m_store->settings().SetServers({{QStringLiteral("one"), QStringLiteral("127.0.0.1:1")},
                                    {QStringLiteral("two"), QStringLiteral("127.0.0.1:2")},
                                    {QString(), QStringLiteral("127.0.0.1")}});
    {
        // Scoped so the form is destroyed before a second store rereads the directory.
        TServersForm form(nullptr, m_store->settings());
        auto* table = Find<QTableWidget>(&form, "ServerList");
        QCOMPARE(table->rowCount(), 3);
        // Row 1 is "two", the server RemoveClick takes out.
        table->setCurrentCell(1, 0);
        form.RemoveClick();
        form.AddClick();
        table->item(2, 0)->setText(QStringLiteral("Новый"));
        table->item(2, 1)->setText(QStringLiteral("not a port:x"));
        form.accept(); // refused: nothing written, and the window says which line and why
        QCOMPARE(m_store->settings().Servers().size(), std::size_t(3));
        auto* error = Find<QLabel>(&form, "ServersError");
        QVERIFY(!error->isHidden());
        QVERIFY2(error->text().startsWith(QStringLiteral("Строка 3: «not a port:x»")), qPrintable(error->text()));
        QCOMPARE(form.windowTitle(), QStringLiteral("Серверы"));
        table->item(2, 1)->setText(QStringLiteral("127.0.0.1:27016"));
        form.accept();
    }
    // A second BanStore over the same directory, refreshed, sees only what was saved to disk.
    BanStore fresh(m_dir->path());
    fresh.Refresh();
    QCOMPARE(fresh.settings().Servers(),
             (std::vector<GameServer>{{QStringLiteral("one"), QStringLiteral("127.0.0.1:1")},
                                      {QString(), QStringLiteral("127.0.0.1")},
                                      {QStringLiteral("Новый"), QStringLiteral("127.0.0.1:27016")}}));

    // The players window offers them, and takes the password of the one chosen from the session's store.
    PasswordStore passwords;
    bool written = false;
    passwords.Write(QStringLiteral("127.0.0.1:%1").arg(m_server->port()), QStringLiteral("secret"),
                    [&] { written = true; });
    // The session store ran the callback before Write returned.
    QVERIFY(written);
    m_store->settings().SetServers({{QStringLiteral("fake"), QStringLiteral("127.0.0.1:%1").arg(m_server->port())}});
    // Nothing is typed here: the box starts on the first saved server, shown as name, dash and
    // address, its stored password is filled in, and a refresh goes out without a click.
    TPlayersForm window(nullptr, *m_store, *m_clock, {});
    QCOMPARE(Find<QComboBox>(&window, "ServerBox")->currentText(),
             QStringLiteral("fake — 127.0.0.1:%1").arg(m_server->port()));
    QCOMPARE(Find<QLineEdit>(&window, "PasswordEdit")->text(), QStringLiteral("secret"));
    QTRY_COMPARE_WITH_TIMEOUT(window.model()->rowCount(), 5, 5000); // refreshed at once
}

// The main window's Players1 action opens the players window modally, and Ban opens the entry
// dialog over it; ModalDriver answers the two in the order the handlers are registered, and the
// click on RzBitBtn1 lets the dialog store its ban with the account beside the address.
void TestPlayers::banThroughTheMainWindow() {
    const QString address = QStringLiteral("127.0.0.1:%1").arg(m_server->port());
    m_store->settings().SetServers({{QStringLiteral("fake"), address}});
    m_store->settings().SetAlsoOnServer(true);
    PasswordStore passwords;
    passwords.Write(address, QStringLiteral("secret"), [] {});
    TMainForm main(m_dir->path(), *m_clock);
    bool reached = false;
    // The players window opens the entry dialog over itself: the driver answers both in turn, and fails the test
    // instead of hanging it if either stays open.
    ModalDriver driver(20000);
    // The first handler gets the players window, chooses Clean and bans, then waits for the server
    // log to reach six commands.
    driver.WhenModal([&](QDialog* dialog) {
        auto* players = qobject_cast<TPlayersForm*>(dialog);
        QVERIFY(players != nullptr);
        // Closing the players window on every way out of the handler, a failed check included,
        // ends its modal loop so the trigger below returns.
        const auto close = qScopeGuard([players] { players->close(); });
        QTRY_COMPARE_WITH_TIMEOUT(players->model()->rowCount(), 5, 5000);
        Find<QTableView>(players, "PlayersList")->selectRow(2);
        QTest::mouseClick(Find<QPushButton>(players, "BanButton"), Qt::LeftButton);
        // The entry dialog is answered by the second handler while this one waits; the six
        // commands are the opening status, the four checked below, and a sixth.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->ran.size(), 6, 5000);
        reached = true;
    });
    driver.WhenModal([](QDialog* entry) {
        // The second modal must be another dialog than the players window.
        QVERIFY(entry->objectName() != QLatin1String("PlayersForm"));
        QTest::mouseClick(Find<QPushButton>(entry, "RzBitBtn1"), Qt::LeftButton);
    });
    Find<QAction>(&main, "Players1")->trigger();
    // reached is set only at the end of the first handler, so a handler that stopped early leaves
    // it false here.
    QVERIFY(reached);
    // The dialog offers the player's account beside the address, and a week's ban goes as both, the kick last.
    QCOMPARE(m_server->ran.mid(1, 4),
             (QStringList{"addip 10080 8.8.8.8", "writeip", "banid 10080 STEAM_0:0:8", "kick #14"}));
    // Record 2 follows init's Cheater ban and was written by the main window's dialog, so the
    // store is reread before checking it.
    m_store->Refresh();
    QCOMPARE(m_store->ReadText(BanField::Nickname, 2), QStringLiteral("Clean"));
    QCOMPARE(m_store->ReadText(BanField::Ip, 2), QStringLiteral("8.8.8.8"));
    QCOMPARE(m_store->LoadRecord(2).steamId, QStringLiteral("STEAM_0:0:8"));
    QCOMPARE(m_store->LoadMatch(2), IdMatch::Both);
    // The main window's own list shows both records.
    QCOMPARE(main.model()->rowCount(), 2);
}

// QTEST_MAIN creates the QApplication that the widgets need and runs every case.
QTEST_MAIN(TestPlayers)
#include "tst_players.moc"
