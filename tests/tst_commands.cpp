/*
 * Drives the main ban window end to end through its menu actions, list keys and modal dialogs, and
 * checks the ban files, list model, error messages and message boxes that result. Each test gets a
 * fresh temporary folder and a clock fixed at Now from init, builds a TMainForm on that folder,
 * and answers the dialog an action opens through WithModal. It then reopens the folder with a
 * separate BanStore to read what was written. Message-box answers are queued on TMsgFrm and file
 * names on FileDialog before the action runs, because those windows open inside the triggered
 * call. A second BanStore opened on the same folder plays another copy of the program changing the
 * files under an open window.
 */
#include "data/banstore.h"
#include "data/clock.h"
#include "data/savefile.h"
#include "failure.h"
#include "files.h"
#include "mainwindow/mainform.h"
#include "mainwindow/skins.h"
#include "modal.h"
#include "skinrows.h"
#include "windows/errorguard.h"
#include "windows/filedialog.h"
#include "windows/messageform.h"
#include "windows/modalresult.h"
#include "windows/reportwindow.h"

#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QTableView>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace {

// The clock every test starts from unless it builds its own; its 40 seconds are dropped from
// stored starts, so an add at this moment stores {12, 0, 15, 3, 2009}.
const QDateTime Now(QDate(2009, 3, 15), QTime(12, 0, 40));

template <typename T>
T* Find(QObject* parent, const char* name) {
    // Recursive lookup by object name; it returns null when no child has that name.
    return parent->findChild<T*>(QLatin1String(name));
}

// Runs `answer` on the modal window that `start` opens; fails the test if none opens or it stays open.
void WithModal(std::function<void(QDialog*)> answer, const std::function<void()>& start) {
    // The driver is armed before `start` runs because the triggered action blocks inside the
    // dialog's own event loop until the dialog closes, so the answer must already be registered by
    // then.
    ModalDriver driver;
    driver.WhenModal(std::move(answer));
    start();
}

// RzBitBtn1 is the OK button of the entry dialogs and RzBitBtn2 the Cancel button; a real mouse
// click is sent so the button's clicked signal fires as for a user.
void ClickOk(QWidget* dialog) {
    QTest::mouseClick(Find<QPushButton>(dialog, "RzBitBtn1"), Qt::LeftButton);
}
void ClickCancel(QWidget* dialog) {
    QTest::mouseClick(Find<QPushButton>(dialog, "RzBitBtn2"), Qt::LeftButton);
}

// Runs a menu command by its QAction object name; the call returns only once any modal window it
// opened has closed.
void Trigger(TMainForm& window, const char* action) {
    Find<QAction>(&window, action)->trigger();
}

// Maps a stored record number to its current row in the model by a linear scan; -1 means the
// record is not listed, for example when a filter hides it or it was deleted.
int RowOf(const TMainForm& window, int number) {
    for (int row = 0; row < window.model()->rowCount(); ++row) {
        if (window.model()->RecordNumber(row) == number) {
            return row;
        }
    }
    return -1;
}

// Clearing first leaves exactly one chosen row, the row the Edit1 and Delete1 commands take their
// record from.
void Select(TMainForm& window, int number) {
    auto* list = Find<QTableView>(&window, "List");
    list->selectionModel()->clearSelection();
    list->selectRow(RowOf(window, number));
}

// BanTime fields run hour, minute, day, month, year, as the text export shows ('14/3/2009@10:00').
// 4320 minutes is 3 days (4320 / 1440), matching the type text and the end three days after the
// start; tests that edit such a record expect the '3 Days' radio button to be checked.
BanRecord Player(const QString& nickname, const QString& ip) {
    BanRecord ban;
    ban.nickname = nickname;
    ban.ip = ip;
    ban.minutes = 4320;
    ban.type = QStringLiteral("3 Days");
    ban.start = {10, 0, 14, 3, 2009};
    ban.end = {10, 0, 17, 3, 2009};
    return ban;
}

} // namespace

// Each private slot is one test that QTest runs between init and cleanup; a slot ending in _data
// supplies the rows for the test of the same name.
class TestCommands final : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void addPlayerBanFromCopiedText();
    void cancelWritesNothingAndLeavesSubnetMode();
    void banStartsOnTheDateTheListHasWhenOkIsPressed();
    void addSubnetBan();
    void enterInListAddsPlayerBan();
    void editActsOnChosenRowOfSameNickname();
    void editWithDurationClickCountsEndFromNow();
    void editGivesAndTakesTheAccountStampedWithTheStoredStart();
    void deleteAsksAndErasesOnlyOnYes();
    void rowChangedOnDiskIsLeftAlone();
    void editWhileFilesChangeActsOnTheListedBanOrNone_data();
    void editWhileFilesChangeActsOnTheListedBanOrNone();
    void exportRemembersPathAndShowsErrors();
    void subnetTreeAfterAdd();
    void calendarClickOpensChart();
    void entryDialogKeepsItsButtonsAndOpensCentred_data();
    void entryDialogKeepsItsButtonsAndOpensCentred();
    void chartOpensCentred();
    void serverFilesThroughTheMenu();
    void refusedWriteLeavesFilesAndListAsTheyWere();
    void addedBanIsOneRowInsertedUnlessTheFilesChangedMore_data();
    void addedBanIsOneRowInsertedUnlessTheFilesChangedMore();
    void addedBanPassesTheFiltersAsTheListedOnesDo();
    void windowGoesOnWhileABanIsWritten_data();
    void windowGoesOnWhileABanIsWritten();

private:
    // Replaced in init so each test starts in an empty folder; replacing the pointer deletes the
    // previous QTemporaryDir, which removes its folder.
    std::unique_ptr<QTemporaryDir> m_dir;
    FixedClock m_clock{Now};
    // Collects every message the program sends to its error display during a test, so tests can
    // compare the exact texts or check that none appeared.
    QStringList m_errors;
    // The display installed before init, put back in cleanup so the redirection does not outlive
    // the test.
    ErrorDisplay m_previousDisplay;
};

void TestCommands::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    m_errors.clear();
    m_previousDisplay = SetErrorDisplay([this](const QString& message) { m_errors.append(message); });
    // With an empty clipboard, the add dialog of a test that does not set copied text gets no
    // nickname or address from it.
    QGuiApplication::clipboard()->clear();
    // Answers left queued by a test that stopped early would otherwise answer the next test's
    // message boxes.
    TMsgFrm::clearNextAnswers();
}

void TestCommands::cleanup() {
    SetErrorDisplay(m_previousDisplay);
    TMsgFrm::clearNextAnswers();
}

void TestCommands::addPlayerBanFromCopiedText() {
    TMainForm window(m_dir->path(), m_clock);
    // The copied text is parsed into nickname and address: the leading spaces and dashes go and
    // the port after the colon is dropped, giving Player and 10.0.0.5.
    QGuiApplication::clipboard()->setText(QStringLiteral("   -   Player - 10.0.0.5:27005"));
    WithModal(ClickOk, [&] { Trigger(window, "Adduser1"); });

    BanStore store(m_dir->path());
    // The counter counts records ever added, so the first add makes it 1 and the record is number
    // 1.
    QCOMPARE(store.settings().Counter(), 1);
    const BanRecord record = store.LoadRecord(1);
    QCOMPARE(record.nickname, QStringLiteral("Player"));
    QCOMPARE(record.ip, QStringLiteral("10.0.0.5"));
    // With no duration chosen, an add defaults to one week: start at the clock's 12:00 on 15
    // March, end at 12:00 on 22 March.
    QCOMPARE(record.type, QStringLiteral("1 Week"));
    QCOMPARE(record.start, (BanTime{12, 0, 15, 3, 2009}));
    QCOMPARE(record.end, (BanTime{12, 0, 22, 3, 2009}));
    QVERIFY(!record.subnet);
    QCOMPARE(window.model()->rowCount(), 1);
    QCOMPARE(window.model()->row(0).nickname, QStringLiteral("Player"));
    // Each field written for record 1 appears as one line keyed '1=' in the ban list; a player ban
    // writes 22 of them, a subnet ban 23.
    QCOMPARE(ReadAll(m_dir->filePath(BanStore::BanListName)).count("\r\n1="), 22);
}

void TestCommands::cancelWritesNothingAndLeavesSubnetMode() {
    TMainForm window(m_dir->path(), m_clock);
    // Cancelling a subnet add must not leave the next add dialog in subnet mode.
    WithModal(ClickCancel, [&] { Trigger(window, "Addsubnet1"); });
    bool playerMode = false;
    WithModal(
        [&](QWidget* dialog) {
            // Player mode shows the address edit VrStrEdit1 and enables the nickname edit RzEdit1;
            // the check runs inside the answer because the dialog can only be reached while it is
            // open.
            playerMode = Find<QLineEdit>(dialog, "VrStrEdit1")->isVisibleTo(dialog) &&
                         Find<QLineEdit>(dialog, "RzEdit1")->isEnabled();
            ClickCancel(dialog);
        },
        [&] { Trigger(window, "Adduser1"); });
    QVERIFY(playerMode);
    // Opening the window and cancelling two dialogs creates no file at all in the data folder,
    // hidden ones included.
    QVERIFY(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

void TestCommands::banStartsOnTheDateTheListHasWhenOkIsPressed() {
    // A private clock one minute before midnight lets the date roll over while the dialog is open.
    FixedClock clock(QDateTime(QDate(2009, 3, 15), QTime(23, 59)));
    TMainForm window(m_dir->path(), clock);
    auto* timer = Find<QTimer>(&window, "TimerRefresh");
    WithModal(
        [&](QWidget* dialog) {
            // Midnight passes and the list refreshes while the dialog is open.
            clock.Set(QDateTime(QDate(2009, 3, 16), QTime(0, 1)));
            // A 1 ms interval makes the refresh timer fire at once; QTRY_COMPARE spins the event
            // loop until the list has taken the new date, and the interval then goes back to a
            // minute so the timer stops firing for the rest of the dialog.
            timer->setInterval(1);
            QTRY_COMPARE(window.CurrentDate(), QDate(2009, 3, 16));
            timer->setInterval(60000);
            Find<QLineEdit>(dialog, "RzEdit1")->setText(QStringLiteral("Night"));
            ClickOk(dialog);
        },
        [&] { Trigger(window, "Adduser1"); });
    BanStore store(m_dir->path());
    // The start comes from the clock when OK is pressed: 00:01 on the 16th, not 23:59 on the 15th
    // when the dialog opened.
    QCOMPARE(store.LoadRecord(1).start, (BanTime{0, 1, 16, 3, 2009}));
}

void TestCommands::addSubnetBan() {
    TMainForm window(m_dir->path(), m_clock);
    // A player address is copied so the check shows that the four subnet spin boxes, not the
    // clipboard, give the stored address 192.168.1.0.
    QGuiApplication::clipboard()->setText(QStringLiteral("   -   Player - 10.0.0.5:27005"));
    WithModal(
        [](QWidget* dialog) {
            Find<QSpinBox>(dialog, "RzNumericEdit_IP1")->setValue(192);
            Find<QSpinBox>(dialog, "RzNumericEdit_IP2")->setValue(168);
            Find<QSpinBox>(dialog, "RzNumericEdit_IP3")->setValue(1);
            Find<QSpinBox>(dialog, "RzNumericEdit_IP4")->setValue(0);
            ClickOk(dialog);
        },
        [&] { Trigger(window, "Addsubnet1"); });
    BanStore store(m_dir->path());
    const BanRecord record = store.LoadRecord(1);
    // A subnet ban stores SubnetMarker in place of a nickname and sets the subnet flag, and it
    // writes one more '1=' line than a player ban.
    QCOMPARE(record.nickname, SubnetMarker);
    QCOMPARE(record.ip, QStringLiteral("192.168.1.0"));
    QVERIFY(record.subnet);
    QCOMPARE(ReadAll(m_dir->filePath(BanStore::BanListName)).count("\r\n1="), 23);
}

void TestCommands::enterInListAddsPlayerBan() {
    {
        // The store closes at the end of this block, so its writes are on disk before the window
        // reads the folder.
        BanStore store(m_dir->path());
        store.AppendRecord(Player(QStringLiteral("a"), QStringLiteral("1.1.1.1")));
    }
    TMainForm window(m_dir->path(), m_clock);
    Select(window, 1);
    // Return on the list with a ban selected must open the empty add dialog, not the edit dialog
    // for that ban.
    bool emptyDialog = false;
    WithModal(
        [&](QWidget* dialog) {
            emptyDialog = Find<QLineEdit>(dialog, "RzEdit1")->text().isEmpty();
            ClickCancel(dialog);
        },
        [&] { QTest::keyClick(Find<QTableView>(&window, "List"), Qt::Key_Return); });
    QVERIFY(emptyDialog);
}

void TestCommands::editActsOnChosenRowOfSameNickname() {
    {
        BanStore store(m_dir->path());
        // Both records share the nickname, so the edit must find its record by number; record 1
        // also carries reasons and a comment that the dialog should show.
        BanRecord first = Player(QStringLiteral("Вася"), QStringLiteral("1.1.1.1"));
        first.reasons.Set(Reason::Aim);
        first.reasons.Set(Reason::Wh);
        first.comment = QStringLiteral("x");
        store.AppendRecord(first);
        store.AppendRecord(Player(QStringLiteral("Вася"), QStringLiteral("2.2.2.2")));
    }
    TMainForm window(m_dir->path(), m_clock);
    Select(window, 1);
    bool filled = false;
    WithModal(
        [&](QWidget* dialog) {
            // RzRadioButton003 is the duration button checked for the record's '3 Days' type;
            // RzEdit2 holds the comment.
            filled = Find<QLineEdit>(dialog, "VrStrEdit1")->text() == QLatin1String("1.1.1.1") &&
                     Find<QRadioButton>(dialog, "RzRadioButton003")->isChecked() &&
                     Find<QLineEdit>(dialog, "RzEdit2")->text() == QLatin1String("x");
            Find<QLineEdit>(dialog, "RzEdit2")->setText(QStringLiteral("edited"));
            ClickOk(dialog);
        },
        [&] { Trigger(window, "Edit1"); });
    QVERIFY(filled);
    BanStore store(m_dir->path());
    QCOMPARE(store.ReadText(BanField::BanComment, 1), QStringLiteral("edited"));
    // Record 2 keeps an empty comment and its own address, so nothing was written to the other
    // record with the same nickname.
    QCOMPARE(store.ReadText(BanField::BanComment, 2), QString(QLatin1String("")));
    QCOMPARE(store.ReadText(BanField::Ip, 2), QStringLiteral("2.2.2.2"));
    // Reasons left untouched in the dialog are written back unchanged and read back as the text
    // AIM/WH.
    QCOMPARE(ReasonText(store.LoadReasons(1)), QStringLiteral("AIM/WH"));
    // No duration was clicked: length and end stay as stored.
    QCOMPARE(store.ReadNumber(BanField::BanTime, 1), 4320);
    QCOMPARE(store.LoadEnd(1), (BanTime{10, 0, 17, 3, 2009}));
    QCOMPARE(store.LoadRecord(1).start, (BanTime{10, 0, 14, 3, 2009}));
}

void TestCommands::editGivesAndTakesTheAccountStampedWithTheStoredStart() {
    {
        BanStore store(m_dir->path());
        store.AppendRecord(Player(QStringLiteral("p"), QStringLiteral("1.1.1.1")));
    }
    TMainForm window(m_dir->path(), m_clock);
    Select(window, 1);
    WithModal(
        [](QWidget* dialog) {
            // The account is typed in its STEAM_1 form; the record keeps it as STEAM_0:1:99, and
            // the match becomes Both because the ban also has an address.
            QTest::keyClicks(Find<QLineEdit>(dialog, "SteamIdEdit"), QStringLiteral("STEAM_1:1:99"));
            ClickOk(dialog);
        },
        [&] { Trigger(window, "Edit1"); });
    {
        BanStore store(m_dir->path());
        const BanRecord record = store.LoadRecord(1);
        QCOMPARE(record.steamId, QStringLiteral("STEAM_0:1:99"));
        QCOMPARE(record.match, IdMatch::Both); // typed beside an address
        // Stamped with the start the record keeps, not the moment of the edit.
        QCOMPARE(store.ReadText(BanField::BanSteamIdAt, 1), StartText(record.start));
        QCOMPARE(record.start, (BanTime{10, 0, 14, 3, 2009}));
    }
    // The listed row shows the new account as well, without the window being reopened.
    QCOMPARE(window.model()->row(0).steamId, QStringLiteral("STEAM_0:1:99"));

    Select(window, 1);
    WithModal(
        [](QWidget* dialog) {
            // Clearing the account and choosing the first match mode takes the account away again.
            Find<QLineEdit>(dialog, "SteamIdEdit")->clear();
            Find<QComboBox>(dialog, "MatchBox")->setCurrentIndex(0);
            ClickOk(dialog);
        },
        [&] { Trigger(window, "Edit1"); });
    BanStore store(m_dir->path());
    QVERIFY(!store.LoadSteamId(1));
    // Removal deletes the record's key from the BAN_STEAMID section rather than leaving an empty
    // value, and the match falls back to the address alone.
    QVERIFY(!store.banList().HasKey("BAN_STEAMID", "1"));
    QCOMPARE(store.LoadMatch(1), IdMatch::Ip);
    QVERIFY(m_errors.isEmpty());
}

void TestCommands::editWithDurationClickCountsEndFromNow() {
    {
        BanStore store(m_dir->path());
        store.AppendRecord(Player(QStringLiteral("p"), QStringLiteral("1.1.1.1")));
    }
    TMainForm window(m_dir->path(), m_clock);
    Select(window, 1);
    WithModal(
        [](QWidget* dialog) {
            // Clicking the button that is already checked still counts as choosing a duration, so
            // the end is recounted from the clock while the start stays as stored. The click lands
            // 5 px from the left edge, vertically centred.
            QRadioButton* checked = Find<QRadioButton>(dialog, "RzRadioButton003"); // the one already checked
            QTest::mouseClick(checked, Qt::LeftButton, {}, QPoint(5, checked->height() / 2));
            ClickOk(dialog);
        },
        [&] { Trigger(window, "Edit1"); });
    BanStore store(m_dir->path());
    QCOMPARE(store.LoadEnd(1), (BanTime{12, 0, 18, 3, 2009})); // three days from the edit at 12:00 on the 15th
    QCOMPARE(store.LoadRecord(1).start, (BanTime{10, 0, 14, 3, 2009}));

    Select(window, 1);
    WithModal(
        [](QWidget* dialog) {
            QRadioButton* permanent = Find<QRadioButton>(dialog, "RzRadioButton006");
            QTest::mouseClick(permanent, Qt::LeftButton, {}, QPoint(5, permanent->height() / 2));
            ClickOk(dialog);
        },
        [&] { Trigger(window, "Edit1"); });
    // This store was read before the second edit, so it is reread from disk before the permanent
    // ban is checked.
    store.Refresh();
    QCOMPARE(store.ReadNumber(BanField::BanTime, 1), 52034400);
    QCOMPARE(store.ReadText(BanField::BanType, 1), QStringLiteral("Permanent"));
    QCOMPARE(store.LoadEnd(1), (BanTime{12, 0, 20, 3, 2108}));
}

void TestCommands::deleteAsksAndErasesOnlyOnYes() {
    {
        BanStore store(m_dir->path());
        BanRecord ban = Player(QStringLiteral("Вася"), QStringLiteral("1.1.1.1"));
        ban.reasons.Set(Reason::Cheat);
        store.AppendRecord(ban);
        store.AppendRecord(Player(QStringLiteral("Вася"), QStringLiteral("2.2.2.2")));
    }
    TMainForm window(m_dir->path(), m_clock);
    Select(window, 1);
    // The No answer is queued before the command because the question box opens inside Trigger;
    // with No, the list keeps both rows.
    TMsgFrm::setNextAnswer(ModalResult::No);
    Trigger(window, "Delete1");
    // The question names the nickname of the chosen record.
    QCOMPARE(TMsgFrm::lastQuestion().text, QStringLiteral("Delete user: (Вася) \n from list?"));
    QCOMPARE(TMsgFrm::lastQuestion().caption, QStringLiteral("Question:"));
    QCOMPARE(TMsgFrm::lastQuestion().buttons, int(TMsgFrm::ButtonsYesNo));
    QCOMPARE(window.model()->rowCount(), 2);

    Select(window, 1);
    TMsgFrm::setNextAnswer(ModalResult::Yes);
    Trigger(window, "Delete1");
    BanStore store(m_dir->path());
    // Only the chosen record 1 stops being live. Its cheat flag can still be read and the counter
    // stays at 2, so a delete neither renumbers records nor lowers the counter.
    QVERIFY(!store.IsLive(1));
    QVERIFY(store.IsLive(2));
    QVERIFY(store.ReadFlag(BanField::BanCheat, 1));
    QCOMPARE(store.settings().Counter(), 2);
    QCOMPARE(window.model()->rowCount(), 1);
}

void TestCommands::rowChangedOnDiskIsLeftAlone() {
    {
        BanStore store(m_dir->path());
        store.AppendRecord(Player(QStringLiteral("a"), QStringLiteral("1.1.1.1")));
        store.AppendRecord(Player(QStringLiteral("b"), QStringLiteral("2.2.2.2")));
    }
    TMainForm window(m_dir->path(), m_clock);
    Select(window, 1);
    {
        BanStore other(m_dir->path()); // another copy of the program renames the ban meanwhile
        other.WriteText(BanField::Nickname, 1, QStringLiteral("renamed"));
    }
    TMsgFrm::setNextAnswer(ModalResult::Yes); // the delete question
    TMsgFrm::setNextAnswer(ModalResult::Ok);  // the notice that nothing was done
    // Answers are used in the order queued. The window finds that record 1 no longer matches what
    // it listed, so it deletes nothing and shows the notice, and the listed row then shows the
    // name now on disk.
    Trigger(window, "Delete1");
    BanStore store(m_dir->path());
    QVERIFY(store.IsLive(1));
    QVERIFY(store.IsLive(2));
    QVERIFY(TMsgFrm::lastQuestion().text.contains(QStringLiteral("nothing was done")));
    QCOMPARE(window.model()->row(RowOf(window, 1)).nickname, QStringLiteral("renamed"));
}

void TestCommands::editWhileFilesChangeActsOnTheListedBanOrNone_data() {
    QTest::addColumn<QString>("meanwhile");
    QTest::newRow("another copy adds a ban and the list is rebuilt") << QStringLiteral("add");
    QTest::newRow("another copy deletes the ban") << QStringLiteral("delete");
}

// The row is taken before the dialog opens and checked again after it closes: a minute refresh while the dialog
// is open must not move the edit to another record, and a ban deleted meanwhile is not written back.
void TestCommands::editWhileFilesChangeActsOnTheListedBanOrNone() {
    QFETCH(QString, meanwhile);
    {
        BanStore store(m_dir->path());
        store.AppendRecord(Player(QStringLiteral("a"), QStringLiteral("1.1.1.1")));
        store.AppendRecord(Player(QStringLiteral("b"), QStringLiteral("2.2.2.2")));
    }
    TMainForm window(m_dir->path(), m_clock);
    Select(window, 1);
    // The row record 1 sits on before the dialog opens, compared afterwards to show that the rows
    // really moved.
    const int rowBefore = RowOf(window, 1);
    if (meanwhile == QLatin1String("delete")) {
        // Queued ahead of the dialog because the notice opens after the answer returns, still
        // inside Trigger.
        TMsgFrm::setNextAnswer(ModalResult::Ok); // the notice that nothing was done
    }
    WithModal(
        [&](QWidget* dialog) {
            BanStore other(m_dir->path());
            if (meanwhile == QLatin1String("add")) {
                other.AppendRecord(Player(QStringLiteral("c"), QStringLiteral("3.3.3.3")));
                window.RefreshBanList(); // what the minute timer does
            } else {
                // Erasing through the other store removes the record's lines, as the checks on its
                // nickname below show.
                other.EraseRecord(1);
            }
            Find<QLineEdit>(dialog, "RzEdit1")->setText(QStringLiteral("edited"));
            ClickOk(dialog);
        },
        [&] { Trigger(window, "Edit1"); });
    BanStore store(m_dir->path());
    if (meanwhile == QLatin1String("add")) {
        QVERIFY(RowOf(window, 1) != rowBefore); // the rows did move under the dialog
        // The edit still lands on record 1 and leaves b and the newly added c alone.
        QCOMPARE(store.ReadText(BanField::Nickname, 1), QStringLiteral("edited"));
        QCOMPARE(store.ReadText(BanField::Nickname, 2), QStringLiteral("b"));
        QCOMPARE(store.ReadText(BanField::Nickname, 3), QStringLiteral("c"));
    } else {
        QVERIFY(!store.IsLive(1));
        const std::vector<int> named = store.NumbersOf(BanField::Nickname);
        QVERIFY(std::find(named.begin(), named.end(), 1) == named.end()); // no line of it is left
        QVERIFY(TMsgFrm::lastQuestion().text.contains(QStringLiteral("nothing was done")));
        QCOMPARE(store.ReadText(BanField::Nickname, 2), QStringLiteral("b"));
    }
}

void TestCommands::exportRemembersPathAndShowsErrors() {
    {
        BanStore store(m_dir->path());
        store.AppendRecord(Player(QStringLiteral("a"), QStringLiteral("1.1.1.1")));
    }
    TMainForm window(m_dir->path(), m_clock);
    const QString path = m_dir->filePath(QStringLiteral("out.txt"));
    // The next file dialog returns this name without asking; LastInitialPath gives the name the
    // dialog was offered.
    FileDialog::SetNextFileName(path);
    Trigger(window, "Exporttotxt1");
    // Before any export, the dialog is offered the default name banlist_txt.txt.
    QCOMPARE(FileDialog::LastInitialPath(), QStringLiteral("banlist_txt.txt"));
    // One line per ban: nickname, address, start as day/month/year@hour:minute, type, and the
    // empty reasons and comment, ended by CRLF.
    QCOMPARE(ReadAll(path), QByteArray("a (IP:1.1.1.1) banned: '14/3/2009@10:00' ban type: '3 Days' Reason: '' "
                                       "Comment: ''\r\n"));
    QVERIFY(m_errors.isEmpty());

    // out.txt is now a file, so a path inside it has no folder. The dialog is offered the last
    // path used, and the error names both paths.
    const QString bad = m_dir->filePath(QStringLiteral("out.txt/inside.txt"));
    FileDialog::SetNextFileName(bad);
    Trigger(window, "Exporttotxt1");
    QCOMPARE(FileDialog::LastInitialPath(), path);
    QCOMPARE(m_errors, QStringList(QStringLiteral("Cannot create file %1: there is no folder %2").arg(bad, path)));

    // An empty name acts as a cancelled dialog: nothing is written and no further error is added.
    FileDialog::SetNextFileName(QString()); // cancel
    Trigger(window, "Exporttotxt1");
    QCOMPARE(m_errors.size(), 1);
}

void TestCommands::subnetTreeAfterAdd() {
    {
        BanStore store(m_dir->path());
        store.AppendRecord(Player(QStringLiteral("a"), QStringLiteral("10.0.0.1")));
        store.AppendRecord(Player(QStringLiteral("b"), QStringLiteral("10.0.3.3")));
    }
    TMainForm window(m_dir->path(), m_clock);
    auto* tree = Find<QTreeWidget>(&window, "TreeNet");
    QCOMPARE(tree->topLevelItemCount(), 0); // built when its page is opened, not at start
    auto* pages = Find<QTabWidget>(&window, "RzPageControl1");
    const int treePage = pages->indexOf(Find<QWidget>(&window, "TabSheet4"));
    // setCurrentIndex alone does not emit tabBarClicked, which is the signal the tree is built on,
    // so it is emitted by hand as a click on the tab would.
    pages->setCurrentIndex(treePage);
    emit pages->tabBarClicked(treePage);
    QCOMPARE(tree->topLevelItemCount(), 1);
    // Both addresses share their first two parts, so they form one collapsed group holding two
    // entries.
    QCOMPARE(tree->topLevelItem(0)->text(0), QStringLiteral("10.0.x.x"));
    QCOMPARE(tree->topLevelItem(0)->childCount(), 2);
    QVERIFY(!tree->topLevelItem(0)->isExpanded());
    QGuiApplication::clipboard()->setText(QStringLiteral("   -   c - 10.0.9.9:27005"));
    WithModal(ClickOk, [&] { Trigger(window, "Adduser1"); });
    // After an add, the tree is updated without another click: the group title gains a count of 3
    // records and the new address is its first child.
    QCOMPARE(tree->topLevelItem(0)->text(0), QStringLiteral("10.0.x.x  (!!!) 3 records"));
    QCOMPARE(tree->topLevelItem(0)->child(0)->text(0), QStringLiteral("10.0.9.9 (c)"));
}

void TestCommands::calendarClickOpensChart() {
    TMainForm window(m_dir->path(), m_clock);
    // Emitting clicked with a date acts as a click on the 14th in the main window's calendar.
    auto* calendar = Find<QCalendarWidget>(&window, "sMonthCalendar1");
    QString opened;
    WithModal(
        [&](QWidget* dialog) {
            opened = dialog->windowTitle();
            dialog->close();
        },
        [&] { emit calendar->clicked(QDate(2009, 3, 14)); });
    // The window that opens has the title GraphForm.
    QCOMPARE(opened, QStringLiteral("GraphForm"));
}

void TestCommands::entryDialogKeepsItsButtonsAndOpensCentred_data() {
    // AddSkinRows supplies the rows, each with an action column naming a command the test triggers
    // before opening the dialog.
    AddSkinRows();
}

void TestCommands::entryDialogKeepsItsButtonsAndOpensCentred() {
    QFETCH(QString, action);
    TMainForm window(m_dir->path(), m_clock);
    // The window is shown and exposed so its frame geometry is a real screen position when the
    // centres are compared.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    Trigger(window, action.toLatin1().constData());
    QRect ok;
    QRect cancel;
    QPoint offset;
    WithModal(
        [&](QDialog* dialog) {
            ok = Find<QPushButton>(dialog, "RzBitBtn1")->geometry();
            cancel = Find<QPushButton>(dialog, "RzBitBtn2")->geometry();
            offset = dialog->frameGeometry().center() - window.frameGeometry().center();
            ClickCancel(dialog);
        },
        [&] { Trigger(window, "Adduser1"); });
    // The OK and Cancel buttons keep the same position and size after every row's command.
    QCOMPARE(ok, QRect(172, 8, 75, 25));
    QCOMPARE(cancel, QRect(256, 8, 75, 25));
    // Centred means the dialog's frame centre is within 1 px, x and y summed, of the main window's
    // frame centre.
    QVERIFY2(offset.manhattanLength() <= 1,
             qPrintable(QStringLiteral("off by %1, %2").arg(offset.x()).arg(offset.y())));
}

void TestCommands::chartOpensCentred() {
    TMainForm window(m_dir->path(), m_clock);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Starting far off makes the check fail if the answer never ran.
    QPoint offset(1000, 1000);
    WithModal(
        [&](QDialog* dialog) {
            offset = dialog->frameGeometry().center() - window.frameGeometry().center();
            dialog->close();
        },
        [&] { emit Find<QCalendarWidget>(&window, "sMonthCalendar1")->clicked(QDate(2009, 3, 14)); });
    QVERIFY2(offset.manhattanLength() <= 1,
             qPrintable(QStringLiteral("off by %1, %2").arg(offset.x()).arg(offset.y())));
}

void TestCommands::serverFilesThroughTheMenu() {
    TMainForm window(m_dir->path(), m_clock);
    const QString server = m_dir->filePath(QStringLiteral("banned_ip.cfg"));
    {
        QFile file(server);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Three server lines: a plain address ban, a /16 subnet with nickname x and reason CHEAT,
        // and an account ban with a nickname and reason AIM.
        file.write("addip 0 1.2.3.4\r\naddip 0 10.20.0.0/16 // x | CHEAT\r\nbanid 0 STEAM_1:1:9 // Вася | AIM\r\n");
    }
    FileDialog::SetNextFileName(QString()); // cancel: nothing is written
    Trigger(window, "ImportListIp1");
    // A cancelled import does not even create the ban list file.
    QVERIFY(!QFile::exists(m_dir->filePath(BanStore::BanListName)));

    FileDialog::SetNextFileName(server);
    ReportWindow::SkipNext();
    Trigger(window, "ImportListIp1");
    // All three lines become new bans, one of them carrying a SteamID.
    QCOMPARE(ReportWindow::Last().text,
             QStringLiteral("3 new, 0 already present, 0 skipped\n1 of the new ones ban a SteamID"));
    QCOMPARE(window.model()->rowCount(), 3);

    // The engine chosen in the dialog is remembered and read back as the next dialog's choice.
    const QString out = m_dir->filePath(QStringLiteral("listip.cfg"));
    FileDialog::SetNextFileName(out);
    FileDialog::SetNextOption(false);
    FileDialog::SetNextChoice(1);
    ReportWindow::SkipNext();
    Trigger(window, "ExportListIp1");
    // Choice 1 is stored as the engine rehlds. The account ban does not go into this address file
    // and is not counted as left out; the subnet is written without its /16 and named
    // SubnetMarker, and the address without a nickname is marked unknown.
    QCOMPARE(ReadAll(out), QByteArray("addip 0 1.2.3.4 // unknown |\r\naddip 0 10.20.0.0 // __!!!SUBNET!!!__ | "
                                      "CHEAT\r\n"));
    QCOMPARE(ReportWindow::Last().text, QStringLiteral("2 written, 0 left out"));
    BanStore store(m_dir->path());
    QCOMPARE(store.settings().ListIpEngine(), QStringLiteral("rehlds"));

    const QString ids = m_dir->filePath(QStringLiteral("banned.cfg"));
    FileDialog::SetNextFileName(ids);
    FileDialog::SetNextOption(false);
    ReportWindow::SkipNext();
    Trigger(window, "ExportBannedCfg1");
    // The account comes out in its STEAM_0 form and the nickname percent-encoded, with the reason
    // after the bar.
    QCOMPARE(ReadAll(ids), QByteArray("banid 0 STEAM_0:1:9 // %D0%92%D0%B0%D1%81%D1%8F | AIM\r\n"));
    QCOMPARE(ReportWindow::Last().text, QStringLiteral("1 written, 0 left out"));
    QVERIFY(m_errors.isEmpty());
}

void TestCommands::refusedWriteLeavesFilesAndListAsTheyWere() {
    {
        BanStore store(m_dir->path());
        store.AppendRecord(Player(QStringLiteral("a"), QStringLiteral("1.1.1.1")));
    }
    const QByteArray banList = ReadAll(m_dir->filePath(BanStore::BanListName));
    const QByteArray settings = ReadAll(m_dir->filePath(BanStore::SettingsName));
    // Read and search bits only, for owner, group and others, so no entry can be created, renamed
    // or removed in the folder.
    QVERIFY(QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                                     QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    // An ordinary user in front of a folder they cannot write; root would write anyway.
    const ChildResult result = RunInChild([&] {
        DropRootPrivileges();
        // Everything in this lambda runs in the child, and its verdict comes back only as the exit
        // code: 0 when exactly the one expected error was shown and the list and counter still
        // hold the single existing ban.
        TMainForm window(m_dir->path(), m_clock);
        QGuiApplication::clipboard()->setText(QStringLiteral("   -   b - 2.2.2.2:27005"));
        WithModal(ClickOk, [&] { Trigger(window, "Adduser1"); });
        const bool shown =
            m_errors.size() == 1 &&
            m_errors.front() == QStringLiteral("Unable to write to %1").arg(m_dir->filePath(BanStore::BanListName));
        const bool consistent = window.model()->rowCount() == 1 && window.store().settings().Counter() == 1;
        return shown && consistent ? 0 : 2;
    });
    // Write permission is restored before any comparison, so a failing QCOMPARE, which returns
    // from the test, still leaves a folder the temporary directory can remove.
    QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(result.exitCode, 0);
    // Both files are byte for byte what they were before the refused add.
    QCOMPARE(ReadAll(m_dir->filePath(BanStore::BanListName)), banList);
    QCOMPARE(ReadAll(m_dir->filePath(BanStore::SettingsName)), settings);
}

void TestCommands::addedBanIsOneRowInsertedUnlessTheFilesChangedMore_data() {
    QTest::addColumn<QString>("otherCopy"); // what another copy does to the files before the ban is added
    QTest::addColumn<bool>("sorted");
    QTest::addColumn<QStringList>("expected");
    // The list shows the newest ban first, so the new ban is expected at the top above c, b and a.
    QTest::newRow("only this ban") << "" << false << QStringList{"new", "c", "b", "a"};
    QTest::newRow("another copy added one meanwhile") << "adds" << false << QStringList{"new", "other", "c", "b", "a"};
    QTest::newRow("another copy deleted one and added one")
        << "replaces" << false << QStringList{"new", "other", "c", "b"};
    QTest::newRow("the list is sorted") << "" << true << QStringList{"new", "c", "b", "a"};
}

void TestCommands::addedBanIsOneRowInsertedUnlessTheFilesChangedMore() {
    QFETCH(QString, otherCopy);
    QFETCH(bool, sorted);
    QFETCH(QStringList, expected);
    {
        BanStore store(m_dir->path());
        for (const char* nickname : {"a", "b", "c"}) {
            store.AppendRecord(Player(QLatin1String(nickname), QStringLiteral("1.1.1.1")));
        }
    }
    TMainForm window(m_dir->path(), m_clock);
    if (sorted) {
        window.model()->sort(BanListModel::NicknameColumn);
    }
    Select(window, 2);
    // The other copy changes the files after the window has read them and before the add.
    if (!otherCopy.isEmpty()) {
        BanStore other(m_dir->path());
        if (otherCopy == QLatin1String("replaces")) {
            other.EraseRecord(1);
        }
        other.AppendRecord(Player(QStringLiteral("other"), QStringLiteral("3.3.3.3")));
    }
    int resets = 0;
    QList<int> inserted;
    // Connected after the window is built, so the loading of the list is not counted; the model is
    // destroyed with the window at the end of the test, so these lambdas never run after the
    // locals they capture are gone.
    connect(window.model(), &QAbstractItemModel::modelReset, this, [&] { ++resets; });
    connect(window.model(), &QAbstractItemModel::rowsInserted, this, [&](const QModelIndex&, int first, int last) {
        inserted.append({first, last});
    });
    QGuiApplication::clipboard()->setText(QStringLiteral("   -   new - 2.2.2.2:27005"));
    WithModal(ClickOk, [&] { Trigger(window, "Adduser1"); });

    QCOMPARE(m_errors, QStringList());
    // Only the plain case, with nothing else changed and no sort, inserts a single row at row 0
    // without a reset; every other case resets the model once.
    const bool justOne = otherCopy.isEmpty() && !sorted;
    QCOMPARE(resets, justOne ? 0 : 1);
    const QList<int> oneRowAtTheTop{0, 0};
    QCOMPARE(inserted, justOne ? oneRowAtTheTop : QList<int>());
    QStringList shown;
    for (int row = 0; row < window.model()->rowCount(); ++row) {
        shown.append(window.model()->row(row).nickname);
    }
    QCOMPARE(shown, expected);
    // The administrator's place is kept.
    const QModelIndexList chosen = Find<QTableView>(&window, "List")->selectionModel()->selectedRows();
    QCOMPARE(chosen.size(), 1);
    // The selection is still record 2 whether a row was inserted or the model was reset.
    QCOMPARE(window.model()->RecordNumber(chosen.front().row()), 2);
    // The all count matches the rows shown in every case.
    QCOMPARE(window.model()->counts().all, shown.size());
}

void TestCommands::addedBanPassesTheFiltersAsTheListedOnesDo() {
    // The temporary store writes and closes within this statement, before the window opens.
    BanStore(m_dir->path()).AppendRecord(Player(QStringLiteral("a"), QStringLiteral("1.1.1.1")));
    TMainForm window(m_dir->path(), m_clock);
    // The address filter finds an account typed in another of its forms.
    Find<QLineEdit>(&window, "RzEdit2")->setText(QStringLiteral("STEAM_1:1:99"));
    // With the filter set, the one stored ban does not match and no row is shown.
    QCOMPARE(window.model()->rowCount(), 0);
    int resets = 0;
    connect(window.model(), &QAbstractItemModel::modelReset, this, [&] { ++resets; });
    QGuiApplication::clipboard()->setText(QStringLiteral("   -   new - 2.2.2.2:27005"));
    WithModal(
        [](QWidget* dialog) {
            // The new ban's account in its STEAM_0 form matches the filter typed in the STEAM_1
            // form, so the added ban becomes the only row, inserted without a reset.
            QTest::keyClicks(Find<QLineEdit>(dialog, "SteamIdEdit"), QStringLiteral("STEAM_0:1:99"));
            ClickOk(dialog);
        },
        [&] { Trigger(window, "Adduser1"); });
    QCOMPARE(m_errors, QStringList());
    QCOMPARE(resets, 0);
    QCOMPARE(window.model()->rowCount(), 1);
    QCOMPARE(window.model()->row(0).nickname, QStringLiteral("new"));
}

void TestCommands::windowGoesOnWhileABanIsWritten_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("expected"); // the nicknames listed after it
    QTest::newRow("add") << "Adduser1" << QStringList{"new", "a"};
    QTest::newRow("edit") << "Edit1" << QStringList{"edited"};
    QTest::newRow("delete") << "Delete1" << QStringList{};
}

void TestCommands::windowGoesOnWhileABanIsWritten() {
    QFETCH(QString, command);
    QFETCH(QStringList, expected);
    BanStore(m_dir->path()).AppendRecord(Player(QStringLiteral("a"), QStringLiteral("1.1.1.1")));
    const QString banList = m_dir->filePath(BanStore::BanListName);
    const QByteArray before = ReadAll(banList);
    TMainForm window(m_dir->path(), m_clock);
    Select(window, 1);
    // WriteNote is the window's saving notice; it is hidden whenever no write is in progress.
    auto* note = Find<QWidget>(&window, "WriteNote");
    QVERIFY(note != nullptr);
    // The write stops before its rename until the window, whose event loop must go on meanwhile, has shown that it is
    // saving; a write on the window's own thread would stop that loop, and go on by itself after a few seconds.
    struct HeldRename final : SaveFile::SystemCalls {
        // Set on the window's thread by the ticker and read on the writing thread, so it is
        // atomic.
        std::atomic<bool> released{false};
        int Rename(const char* from, const char* to) override {
            // Waits in 1 ms steps for the release and gives up after 5000 steps, about five
            // seconds, then performs the real rename.
            for (int waited = 0; !released && waited < 5000; ++waited) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return SaveFile::SystemCalls::Rename(from, to);
        }
    } held;
    // Used by every SaveFile write until the guard below puts the default calls back, also when a
    // check fails and the test returns early.
    SaveFile::SetSystemCalls(&held);
    const auto restore = qScopeGuard([] { SaveFile::SetSystemCalls(nullptr); });
    bool seenSaving = false;
    QTimer ticker;
    // Runs only while the window's event loop is running. The first time it sees the notice shown,
    // it records whether the ban list on disk is still unchanged, which holds while the rename is
    // held, and then releases the write.
    connect(&ticker, &QTimer::timeout, this, [&] {
        if (!held.released && !note->isHidden()) {
            seenSaving = ReadAll(banList) == before;
            held.released = true;
        }
    });
    ticker.start(1);
    QGuiApplication::clipboard()->setText(QStringLiteral("   -   new - 2.2.2.2:27005"));
    // The answer for the delete question.
    TMsgFrm::setNextAnswer(ModalResult::Yes);
    // Delete opens only a message box, answered from the queue, so it is triggered directly rather
    // than through WithModal.
    if (command == QLatin1String("Delete1")) {
        Trigger(window, "Delete1");
    } else {
        WithModal(
            [&](QWidget* dialog) {
                if (command == QLatin1String("Edit1")) {
                    Find<QLineEdit>(dialog, "RzEdit1")->setText(QStringLiteral("edited"));
                }
                ClickOk(dialog);
            },
            [&] { Trigger(window, command.toLatin1().constData()); });
    }
    ticker.stop();
    QCOMPARE(m_errors, QStringList());
    // seenSaving is true only if the event loop ran during the held write and the notice was up
    // before the file changed.
    QVERIFY(seenSaving);
    // Once the command returns, the notice is hidden again and the file holds the new content.
    QVERIFY(note->isHidden());
    QVERIFY(ReadAll(banList) != before);
    QStringList shown;
    for (int row = 0; row < window.model()->rowCount(); ++row) {
        shown.append(window.model()->row(row).nickname);
    }
    QCOMPARE(shown, expected);
}

// QTEST_MAIN creates the application object the widgets need and runs every slot; the moc include
// supplies the meta-object code for the Q_OBJECT class declared in this file.
QTEST_MAIN(TestCommands)
#include "tst_commands.moc"
