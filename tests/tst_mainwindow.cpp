/*
 * Runs the main window (TMainForm) under Qt Test against a copy of a two-file fixture folder, with
 * a FixedClock, to check the listing, status counts and pictures, filters, find actions, sorting,
 * skins, timer refreshes, error display, locking and layout. The helpers in the anonymous
 * namespace build a shown window over a fresh fixture copy, read the record numbers of the model's
 * rows in display order, select rows, click widgets, collect messages from the error display and
 * count pixels by colour. Tests that touch files each use their own QTemporaryDir, so no state
 * carries from one test to the next. To force a refresh, a test moves the clock, sets the
 * "TimerRefresh" interval to 1 ms, polls with QTRY and then sets the interval back to 60000. The
 * program's own application object is built in main before the tests run.
 */
#include "app/application.h"
#include "banrecords.h"
#include "data/banstore.h"
#include "data/clock.h"
#include "data/folderlock.h"
#include "files.h"
#include "mainwindow/banlist.h"
#include "mainwindow/digitalclock.h"
#include "mainwindow/mainform.h"
#include "mainwindow/skins.h"
#include "mainwindow/statusicons.h"
#include "mainwindow/statuspane.h"
#include "skinrows.h"
#include "steptimers.h"

#include <QAction>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTableView>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <memory>

namespace {

// NABRIX_TEST_DATA is joined to the literal by string-literal concatenation, so it must expand to
// a string literal naming the test data root.
const QString FixtureDir = QStringLiteral(NABRIX_TEST_DATA "/mainwindow");

// The fixture judged at 15.03.2009 12:00: records 1 and 2 run, 4, 5 and 6 ran out; 2 is permanent.
const QDateTime FixtureNow(QDate(2009, 3, 15), QTime(12, 0));

// A failed QVERIFY here returns only from this helper and marks the test failed; the calling test
// then goes on with a partly filled folder.
void CopyFixture(const QTemporaryDir& dir) {
    // Both the ban list and the settings file are copied, so a window opened on the folder sees
    // the fixture's records and its stored counter of 6.
    for (const QString& name : {BanStore::BanListName, BanStore::SettingsName}) {
        QVERIFY(QFile::copy(FixtureDir + QLatin1Char('/') + name, dir.filePath(name)));
        // Owner read and write are set on each copy so that the window and BanStore can rewrite it
        // even when the source files are read-only.
        QFile(dir.filePath(name)).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
}

// The main window on a copy of the fixture, at the fixture's time, shown.
struct ShownWindow {
    // Members are built in declaration order: the folder first, then the clock, then the window,
    // and they are destroyed in reverse, so the window closes before its folder is removed.
    QTemporaryDir dir;
    FixedClock clock{FixtureNow};
    // The comma operator copies the fixture into the folder before dir.path() is handed to the
    // window, so the window's first load already sees the fixture records.
    TMainForm window{(CopyFixture(dir), dir.path()), clock};
    // Showing the window does not wait for it to appear; tests that need pixels or mouse clicks
    // still call qWaitForWindowExposed.
    ShownWindow() { window.show(); }
};

// Looks a child up by object name anywhere below the window and returns null when there is none;
// most callers dereference the result without a check.
template <typename T>
T* Find(QObject& window, const char* name) {
    return window.findChild<T*>(QLatin1String(name));
}

// Reads the record number of every model row in display order, for example {6, 5, 4, 2, 1} for the
// fixture, which lists the newest record first.
QList<int> Numbers(const TMainForm& window) {
    QList<int> numbers;
    const BanListModel* model = window.model();
    for (int row = 0; row < model->rowCount(); ++row) {
        numbers.append(model->RecordNumber(row));
    }
    return numbers;
}

// Gives -1 when the record is not listed, for example when a filter hides it; SelectRow treats a
// negative row as "select nothing".
int RowOf(const TMainForm& window, int number) {
    return int(Numbers(window).indexOf(number));
}

// The selection is cleared first, so at most the one requested row stays selected afterwards.
void SelectRow(TMainForm& window, int row) {
    auto* list = Find<QTableView>(window, "List");
    list->selectionModel()->clearSelection();
    if (row >= 0) {
        list->selectRow(row);
    }
}

// Walks Skins() in its own order and names each checked menu entry, so a result of exactly one
// name shows that the skin entries exclude each other.
QStringList CheckedSkins(QObject& window) {
    QStringList checked;
    for (const SkinInfo& skin : Skins()) {
        if (Find<QAction>(window, skin.action)->isChecked()) {
            checked.append(QLatin1String(skin.action));
        }
    }
    return checked;
}

QString PaneText(QObject& window, const char* name) {
    return Find<StatusPane>(window, name)->text();
}

// The order is running for more than an hour, less than an hour left, ran out, permanent, total;
// with the fixture plus a last-hour ban this reads 2, 1, 3, 1, 6.
QStringList PaneTexts(QObject& window) {
    return {PaneText(window, "StatusOK"), PaneText(window, "Status5M"), PaneText(window, "StatusOff"),
            PaneText(window, "StatusPerm"), PaneText(window, "StatusAll")};
}

// Clicks the centre of the widget with the left button and no modifier keys, the way a user would
// click a status pane.
void Click(QWidget* widget) {
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

// Collects what the error guard shows, for the life of the object.
struct ShownErrors {
    QStringList messages;
    ErrorDisplay previous;
    ShownErrors() {
        previous = SetErrorDisplay([this](const QString& message) { messages.append(message); });
    }
    ~ShownErrors() { SetErrorDisplay(previous); }
    Q_DISABLE_COPY_MOVE(ShownErrors)
};

// How many pixels of a picture satisfy a colour test.
template <typename Test>
int CountPixels(const QPixmap& pixmap, Test test) {
    // Converting to ARGB32 gives every pixel an alpha value in one format, whatever format the
    // pixmap was drawn in.
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Pixels with alpha of 128 or less are skipped, so the transparent background of an
            // icon never counts towards a colour.
            count += c.alpha() > 128 && test(c) ? 1 : 0;
        }
    }
    return count;
}

} // namespace

// Each private slot is run by QTest::qExec as one test; a slot whose name ends in _data fills the
// data table of the slot with the same name without that suffix.
class TestMainWindow final : public QObject {
    Q_OBJECT

private slots:
    void firstStartShowsAnEmptyListAndWritesNothing();
    void startingAndClosingChangesNoFile();
    void listShowsRowsCountsAndPictures();
    void storedSkinIsRestored_data();
    void storedSkinIsRestored();
    void choosingASkinStoresItForTheNextStart_data();
    void choosingASkinStoresItForTheNextStart();
    void skinsLookDifferent();
    void typingANicknameNarrowsAndShowsTheIndicator();
    void typeFilterChoices();
    void statusPaneClickHidesItsClass();
    void indicatorClickClearsEveryFilter_data();
    void indicatorClickClearsEveryFilter();
    void findSameNickname();
    void findSameAccount();
    void findUserFromSameSubnet_data();
    void findUserFromSameSubnet();
    void columnClickSortsOnlyWithASelectedRow();
    void timerRefreshRenewsDateCalendarAndStatus();
    void changeOnDiskReachesTheListThroughTheTimer();
    void errorInAHandlerIsShownAndTheProgramGoesOn();
    void refusedSkinWriteIsShownAfterTheSkinChanged();
    void skinWaitsForAnotherCopyWithoutFreezing();
    void growingKeepsTheCornersAndShrinkingStopsAtTheMinimum();
    void menusHoldEveryEntry();
    void controlsCarryTheirTexts();
    void clockShowsTheProgramsTime();
    void statusPicturesAreDrawn();
    void closingEmptiesTheList();
    void blinkingPanesBlinkInStep();
    void unreadableBanFileIsSaidInTheStatusBar_data();
    void unreadableBanFileIsSaidInTheStatusBar();
    void checkedSkinEntryLinesUpWithTheOthers_data();
    void checkedSkinEntryLinesUpWithTheOthers();
    void statusPictureShowsOnEverySkinsSelection_data();
    void statusPictureShowsOnEverySkinsSelection();
    void refreshKeepsTheSelectedRecordInView_data();
    void refreshKeepsTheSelectedRecordInView();
    void chosenBanStaysInViewAfterEveryRebuild();
};

// The window lives in an inner scope so that its destructor, with anything it writes on close, has
// run before the folder is listed.
void TestMainWindow::firstStartShowsAnEmptyListAndWritesNothing() {
    QTemporaryDir dir;
    FixedClock clock(FixtureNow);
    {
        TMainForm window(dir.path(), clock);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.model()->rowCount(), 0);
        // With no ban file every one of the five counting panes shows "0".
        QCOMPARE(PaneTexts(window), QStringList(5, QStringLiteral("0")));
        // With no settings file the Steam entry is the one checked and "Steam (internal)" is the
        // active skin.
        QCOMPARE(CheckedSkins(window), QStringList{QStringLiteral("Steam1")});
        QCOMPARE(window.ActiveSkin(), QStringLiteral("Steam (internal)"));
        QCOMPARE(window.store().settings().Counter(), 0);
        QVERIFY(window.close());
    }
    // An empty folder after closing shows that starting, refreshing the view and closing create
    // neither the ban list, the settings file nor any lock file.
    QCOMPARE(FolderEntries(dir.path()), QStringList());
}

void TestMainWindow::startingAndClosingChangesNoFile() {
    QTemporaryDir dir;
    CopyFixture(dir);
    // The contents and modification times are taken before the window opens, so a rewrite with
    // identical bytes would still show up as a changed time.
    const QByteArray banlist = ReadAll(dir.filePath(BanStore::BanListName));
    const QByteArray settings = ReadAll(dir.filePath(BanStore::SettingsName));
    const QDateTime banlistTime = QFileInfo(dir.filePath(BanStore::BanListName)).lastModified();
    const QDateTime settingsTime = QFileInfo(dir.filePath(BanStore::SettingsName)).lastModified();
    FixedClock clock(FixtureNow);
    {
        TMainForm window(dir.path(), clock);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // An explicit refresh is called as well, so that the refresh path is also shown to leave
        // both files untouched.
        window.RefreshBanList();
        QVERIFY(window.close());
    }
    // Exactly the two fixture files remain, so no lock or temporary file is left behind.
    QCOMPARE(FolderEntries(dir.path()), (QStringList{BanStore::BanListName, BanStore::SettingsName}));
    QCOMPARE(ReadAll(dir.filePath(BanStore::BanListName)), banlist);
    QCOMPARE(ReadAll(dir.filePath(BanStore::SettingsName)), settings);
    QCOMPARE(QFileInfo(dir.filePath(BanStore::BanListName)).lastModified(), banlistTime);
    QCOMPARE(QFileInfo(dir.filePath(BanStore::SettingsName)).lastModified(), settingsTime);
}

// The added ban starts at 11:58 and ends at 12:03 on 15.03.2009; at the fixed 12:00 it has three
// minutes left, which puts it in the "less than one hour" class with the warning triangle.
void TestMainWindow::listShowsRowsCountsAndPictures() {
    QTemporaryDir dir;
    CopyFixture(dir);
    FixedClock clock(FixtureNow);
    {
        // One ban in its last hour, added the way another copy of the program would.
        BanStore store(dir.path());
        BanRecord record;
        record.nickname = QStringLiteral("Bell");
        record.ip = QStringLiteral("1.2.3.4");
        record.type = QStringLiteral("5 Minutes");
        record.start = {11, 58, 15, 3, 2009};
        record.end = {12, 3, 15, 3, 2009};
        // The fixture's counter stands at 6, so the appended record gets number 7, and the counter
        // read back through the window is 7 as well.
        QCOMPARE(store.AppendRecord(record), 7);
    }
    TMainForm window(dir.path(), clock);
    // Record 3 is absent from the fixture; the list runs from the newest record number down.
    QCOMPARE(Numbers(window), (QList<int>{7, 6, 5, 4, 2, 1}));
    // Running: records 1 and 2; last hour: record 7; ran out: 4, 5 and 6; permanent: record 2;
    // total: 6.
    QCOMPARE(PaneTexts(window), (QStringList{QStringLiteral("2"), QStringLiteral("1"), QStringLiteral("3"),
                                             QStringLiteral("1"), QStringLiteral("6")}));
    QCOMPARE(window.store().settings().Counter(), 7);
    QCOMPARE(window.CurrentDate(), QDate(2009, 3, 15));

    const BanListModel* model = window.model();
    // Renders the decoration of a record's status cell at 16×16 so it can be compared pixel for
    // pixel with the shared status images.
    const auto picture = [&](int number) {
        return model->index(RowOf(window, number), BanListModel::StatusColumn)
            .data(Qt::DecorationRole)
            .value<QIcon>()
            .pixmap(QSize(16, 16))
            .toImage();
    };
    QCOMPARE(picture(1), StatusImages().at(0).toImage()); // Running: green check mark
    QCOMPARE(picture(7), StatusImages().at(3).toImage()); // LastHour: warning triangle
    QCOMPARE(picture(6), StatusImages().at(1).toImage()); // RunOut: red cross
    const int row = RowOf(window, 1);
    QCOMPARE(model->index(row, BanListModel::NicknameColumn).data().toString(), QStringLiteral("Вася"));
    QCOMPARE(model->index(row, BanListModel::StartColumn).data().toString(), QStringLiteral("10/3/2009@14:58"));
    // Record 1 ends on 17.03.2009 at 14:58; from 15.03.2009 at 12:00 that leaves 2 days, 2 hours
    // and 58 minutes, shown with a trailing space.
    QCOMPARE(model->index(row, BanListModel::RemainingColumn).data().toString(), QStringLiteral("2d 2h 58m "));
    QCOMPARE(model->index(row, BanListModel::ReasonColumn).data().toString(), QStringLiteral("AIM/WH"));
    QCOMPARE(model->index(row, BanListModel::CommentColumn).data().toString(), QStringLiteral("wallhack на de_dust2"));
    // A ban that has run out shows "-" instead of the time left.
    QCOMPARE(model->index(RowOf(window, 5), BanListModel::RemainingColumn).data().toString(), QStringLiteral("-"));
    QCOMPARE(Find<StatusPane>(window, "StatusOK")->toolTip(), QStringLiteral("More 1 hour"));
    QCOMPARE(Find<StatusPane>(window, "Status5M")->toolTip(), QStringLiteral("Less 1 hour"));
    QCOMPARE(Find<StatusPane>(window, "StatusOff")->toolTip(), QStringLiteral("Unbanned"));
}

// Each row gives the raw bytes of the settings file, the menu entries expected to be checked and
// the skin expected to be active; an empty byte array stands for no file at all.
void TestMainWindow::storedSkinIsRestored_data() {
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QStringList>("checked");
    QTest::addColumn<QString>("active");

    QTest::newRow("WLM") << QByteArray("[MainData]\r\nSkin=WLM (internal)\r\n") << QStringList{QStringLiteral("WLM1")}
                         << "WLM (internal)";
    QTest::newRow("terminal, small t") << QByteArray("[MainData]\r\nSkin=terminal4bit (internal)\r\n")
                                       << QStringList{QStringLiteral("Terminal4bit1")} << "terminal4bit (internal)";
    // The stored name is matched case by case, so "wlm (internal)" checks no entry, while the
    // window still falls back to the Steam look.
    QTest::newRow("WLM in small letters")
        << QByteArray("[MainData]\r\nSkin=wlm (internal)\r\n") << QStringList{} << "Steam (internal)";
    // A menu caption is not accepted as a stored name: nothing is checked and the Steam look is
    // used.
    QTest::newRow("a caption, not a name")
        << QByteArray("[MainData]\r\nSkin=Office 2007 black\r\n") << QStringList{} << "Steam (internal)";
    // "Skin=0" counts as no choice and checks the Steam entry, the same as a missing file.
    QTest::newRow("none chosen") << QByteArray("[MainData]\r\nSkin=0\r\nCounter=3\r\n")
                                 << QStringList{QStringLiteral("Steam1")} << "Steam (internal)";
    QTest::newRow("no settings file") << QByteArray() << QStringList{QStringLiteral("Steam1")} << "Steam (internal)";
}

void TestMainWindow::storedSkinIsRestored() {
    QFETCH(QByteArray, settings);
    QFETCH(QStringList, checked);
    QFETCH(QString, active);

    QTemporaryDir dir;
    // The file is written only for rows with settings, so the empty row really starts without a
    // settings file.
    if (!settings.isEmpty()) {
        QFile file(dir.filePath(BanStore::SettingsName));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(settings);
    }
    FixedClock clock(FixtureNow);
    TMainForm window(dir.path(), clock);
    QCOMPARE(CheckedSkins(window), checked);
    QCOMPARE(window.ActiveSkin(), active);
    // The window's style sheet must equal the sheet of the active skin, which covers the fallback
    // rows too.
    QCOMPARE(window.styleSheet(), SkinStyleSheet(active));
}

void TestMainWindow::choosingASkinStoresItForTheNextStart_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("name");
    for (const SkinInfo& skin : Skins()) {
        // One row per entry of Skins(), named after its menu action, paired with the skin name
        // that should end up in the settings file.
        QTest::newRow(skin.action) << QString::fromLatin1(skin.action) << skin.name;
    }
}

void TestMainWindow::choosingASkinStoresItForTheNextStart() {
    QFETCH(QString, action);
    QFETCH(QString, name);

    // Any warning mentioning parse or style sheet fails the row, which catches a skin sheet that
    // Qt cannot read.
    QTest::failOnWarning(
        QRegularExpression(QStringLiteral("parse|stylesheet|style sheet"), QRegularExpression::CaseInsensitiveOption));
    QTemporaryDir dir;
    CopyFixture(dir);
    FixedClock clock(FixtureNow);
    {
        TMainForm window(dir.path(), clock);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* entry = window.findChild<QAction*>(action);
        QVERIFY(entry != nullptr);
        entry->trigger();
        QCOMPARE(CheckedSkins(window), QStringList{action});
        QCOMPARE(window.ActiveSkin(), name);
        QCOMPARE(window.styleSheet(), SkinStyleSheet(name));
        QVERIFY(!window.styleSheet().isEmpty());
        const QByteArray stored = ReadAll(dir.filePath(BanStore::SettingsName));
        // The settings file uses CRLF line ends, so the stored skin is searched for between two of
        // them; on failure the whole file is printed.
        QVERIFY2(stored.contains(QByteArray("\r\nSkin=" + name.toLatin1() + "\r\n")), stored.constData());
        // Choosing a skin must keep the fixture's counter of 6 in the settings file.
        QVERIFY(stored.contains("Counter=6\r\n"));
        // The checked entry chosen again stays the only one checked.
        entry->trigger();
        QCOMPARE(CheckedSkins(window), QStringList{action});
        QTest::qWait(10); // lets the new sheet polish and paint
    }
    // A second window on the same folder reads the stored choice back, which proves the choice
    // reached the file.
    TMainForm again(dir.path(), clock);
    QCOMPARE(CheckedSkins(again), QStringList{action});
    QCOMPARE(again.ActiveSkin(), name);
}

void TestMainWindow::skinsLookDifferent() {
    ShownWindow opened;
    TMainForm& window = opened.window;
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QList<QImage> looks;
    for (const SkinInfo& skin : Skins()) {
        Find<QAction>(window, skin.action)->trigger();
        // Events are processed after each choice so that the new sheet is applied before the
        // window is grabbed.
        QCoreApplication::processEvents();
        looks.append(window.grab().toImage());
    }
    // Every pair of grabs is compared once (i before j), and a failure names both skins that
    // rendered alike.
    for (qsizetype i = 0; i < looks.size(); ++i) {
        for (qsizetype j = i + 1; j < looks.size(); ++j) {
            QVERIFY2(looks[i] != looks[j], qPrintable(Skins()[std::size_t(i)].name + QLatin1String(" looks like ") +
                                                      Skins()[std::size_t(j)].name));
        }
    }
}

void TestMainWindow::typingANicknameNarrowsAndShowsTheIndicator() {
    QTemporaryDir dir;
    CopyFixture(dir);
    FixedClock clock(FixtureNow);
    TMainForm window(dir.path(), clock);
    window.show();
    auto* nickname = Find<QLineEdit>(window, "RzEdit1");
    auto* indicator = Find<StatusPane>(window, "FilterIndicator");
    QVERIFY(indicator->isHidden());

    // Typing "s" keeps only records 4 and 2, which shows the nickname filter matches a part of the
    // name without regard to case.
    QTest::keyClicks(nickname, QStringLiteral("s"));
    QCOMPARE(Numbers(window), (QList<int>{4, 2})); // [PRO]Sniper and the subnet marker
    QVERIFY(!indicator->isHidden());
    QVERIFY(indicator->isBlinking());
    QCOMPARE(indicator->text(), QStringLiteral("Filter is active!"));
    // Under a text filter the panes count only the listed rows: record 2 running and permanent,
    // record 4 ran out, 2 in all.
    QCOMPARE(PaneTexts(window), (QStringList{QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("1"),
                                             QStringLiteral("1"), QStringLiteral("2")}));

    // Deleting the only letter empties the filter, which brings back all five rows and hides the
    // indicator.
    QTest::keyClick(nickname, Qt::Key_Backspace);
    QCOMPARE(Numbers(window), (QList<int>{6, 5, 4, 2, 1}));
    QVERIFY(indicator->isHidden());

    // Capital Cyrillic letters find "Вася" in records 6 and 1, so the case-insensitive match
    // covers Cyrillic as well as Latin letters.
    nickname->setText(QStringLiteral("ВАСЯ"));
    QCOMPARE(Numbers(window), (QList<int>{6, 1}));
}

void TestMainWindow::typeFilterChoices() {
    QTemporaryDir dir;
    CopyFixture(dir);
    FixedClock clock(FixtureNow);
    TMainForm window(dir.path(), clock);
    auto* type = Find<QComboBox>(window, "RzComboBox1");
    auto* indicator = Find<StatusPane>(window, "FilterIndicator");
    // The type filter starts on "Show all", which means no type filter.
    QCOMPARE(type->currentText(), QStringLiteral("Show all"));

    type->setCurrentIndex(type->findText(QStringLiteral("Permanent")));
    QCOMPARE(Numbers(window), QList<int>{2});
    QVERIFY(!indicator->isHidden());
    type->setCurrentIndex(type->findText(QStringLiteral("Show all")));
    QCOMPARE(Numbers(window), (QList<int>{6, 5, 4, 2, 1}));
    QVERIFY(indicator->isHidden());
    // Typed into the editable box, "permanent" in small letters matches no ban type, so the list
    // is empty and the indicator still shows a filter.
    type->setEditText(QStringLiteral("permanent"));
    QCOMPARE(Numbers(window), QList<int>{});
    QVERIFY(!indicator->isHidden());
}

void TestMainWindow::statusPaneClickHidesItsClass() {
    ShownWindow opened;
    TMainForm& window = opened.window;
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* off = Find<StatusPane>(window, "StatusOff");
    auto* indicator = Find<StatusPane>(window, "FilterIndicator");

    // Clicking the ran-out pane hides records 6, 5 and 4; its own count stays 3 and the total
    // stays 5, and only the clicked pane blinks.
    Click(off);
    QCOMPARE(Numbers(window), (QList<int>{2, 1}));
    QCOMPARE(PaneText(window, "StatusOff"), QStringLiteral("3"));
    QCOMPARE(PaneText(window, "StatusAll"), QStringLiteral("5"));
    QVERIFY(off->isBlinking());
    QVERIFY(!Find<StatusPane>(window, "StatusOK")->isBlinking());
    QVERIFY(!indicator->isHidden());

    // A second click on the same pane shows the class again and stops the blinking.
    Click(off);
    QCOMPARE(Numbers(window), (QList<int>{6, 5, 4, 2, 1}));
    QVERIFY(!off->isBlinking());
    QVERIFY(indicator->isHidden());

    // Hiding the running class removes records 2 and 1; the permanent count drops to 0 because
    // record 2 is both running and permanent.
    Click(Find<StatusPane>(window, "StatusOK"));
    QCOMPARE(Numbers(window), (QList<int>{6, 5, 4}));
    QCOMPARE(PaneText(window, "StatusPerm"), QStringLiteral("0")); // the permanent ban is hidden
}

void TestMainWindow::indicatorClickClearsEveryFilter_data() {
    // The boolean decides whether text and type filters are set on top of the two hidden status
    // classes.
    QTest::addColumn<bool>("texts");
    QTest::newRow("only a status class hidden") << false;
    QTest::newRow("texts and status classes") << true;
}

void TestMainWindow::indicatorClickClearsEveryFilter() {
    QFETCH(bool, texts);

    ShownWindow opened;
    TMainForm& window = opened.window;
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* indicator = Find<StatusPane>(window, "FilterIndicator");
    Click(Find<StatusPane>(window, "StatusOK"));
    Click(Find<StatusPane>(window, "Status5M"));
    if (texts) {
        Find<QLineEdit>(window, "RzEdit1")->setText(QStringLiteral("в"));
        Find<QLineEdit>(window, "RzEdit2")->setText(QStringLiteral("9"));
        // setEditText puts "2 Hours" into the editable box, which filters on ban type.
        Find<QComboBox>(window, "RzComboBox1")->setEditText(QStringLiteral("2 Hours"));
    }
    QVERIFY(!indicator->isHidden());
    // The hidden classes leave fewer than five rows, so the reset that follows has something to
    // undo.
    QVERIFY(window.model()->rowCount() < 5);

    // One click on the indicator must clear the text fields, return the type box to "Show all",
    // stop every blinking pane and hide itself.
    Click(indicator);
    QCOMPARE(Numbers(window), (QList<int>{6, 5, 4, 2, 1}));
    QCOMPARE(Find<QLineEdit>(window, "RzEdit1")->text(), QString());
    QCOMPARE(Find<QLineEdit>(window, "RzEdit2")->text(), QString());
    QCOMPARE(Find<QComboBox>(window, "RzComboBox1")->currentText(), QStringLiteral("Show all"));
    QVERIFY(window.CurrentFilters().NoFilter());
    for (const char* pane : {"StatusOK", "Status5M", "StatusOff"}) {
        QVERIFY2(!Find<StatusPane>(window, pane)->isBlinking(), pane);
    }
    QVERIFY(indicator->isHidden());
}

void TestMainWindow::findSameNickname() {
    QTemporaryDir dir;
    CopyFixture(dir);
    FixedClock clock(FixtureNow);
    TMainForm window(dir.path(), clock);
    auto* find = Find<QAction>(window, "Findsamenickname1");

    // With nothing selected the action does nothing: the nickname field stays empty and all five
    // rows stay listed.
    SelectRow(window, -1);
    find->trigger();
    QCOMPARE(Find<QLineEdit>(window, "RzEdit1")->text(), QString());
    QCOMPARE(window.model()->rowCount(), 5);

    SelectRow(window, RowOf(window, 6));
    find->trigger();
    // Selecting record 6 copies its nickname into the nickname filter, which then matches records
    // 6 and 1.
    QCOMPARE(Find<QLineEdit>(window, "RzEdit1")->text(), QStringLiteral("Вася"));
    QCOMPARE(Numbers(window), (QList<int>{6, 1}));
    QVERIFY(!Find<StatusPane>(window, "FilterIndicator")->isHidden());

    // A subnet row finds every subnet ban.
    Find<QLineEdit>(window, "RzEdit1")->clear();
    SelectRow(window, RowOf(window, 2));
    find->trigger();
    // Record 2 is a subnet ban, and the fixture holds no other subnet ban, so only it is listed.
    QCOMPARE(Numbers(window), QList<int>{2});
}

void TestMainWindow::findSameAccount() {
    QTemporaryDir dir;
    FixedClock clock(FixtureNow);
    {
        BanStore store(dir.path());
        // Four records numbered 1 to 4: two bans on the same account, one on an address only, and
        // one on an account that differs only in its middle digit.
        store.AppendRecords({IdBan(QStringLiteral("a"), QStringLiteral("STEAM_0:0:777"), IdMatch::Both,
                                   DurationChoice::Permanent, FixtureNow, QStringLiteral("1.1.1.1")),
                             IdBan(QStringLiteral("b"), QStringLiteral("STEAM_0:0:777"), IdMatch::Id,
                                   DurationChoice::Permanent, FixtureNow),
                             Ban(QStringLiteral("a"), QStringLiteral("2.2.2.2"), DurationChoice::Permanent, FixtureNow),
                             IdBan(QStringLiteral("d"), QStringLiteral("STEAM_0:1:777"), IdMatch::Id,
                                   DurationChoice::Permanent, FixtureNow)});
        // Kept as it was seen, with a client module's prefix: the same account.
        store.WriteText(BanField::BanSteamId, 2, QStringLiteral("STEAM_3:0:777"));
    }
    TMainForm window(dir.path(), clock);
    auto* find = Find<QAction>(window, "Findsameaccount1");
    QCOMPARE(Numbers(window), (QList<int>{4, 3, 2, 1}));

    // Record 3 holds only an address, so searching by account changes neither the field nor the
    // list.
    SelectRow(window, RowOf(window, 3)); // no account: the filters stay
    find->trigger();
    QCOMPARE(Find<QLineEdit>(window, "RzEdit2")->text(), QString());
    QCOMPARE(Numbers(window), (QList<int>{4, 3, 2, 1}));

    SelectRow(window, RowOf(window, 1));
    find->trigger();
    // The filter text is taken from the selected record 1, and it finds record 2 despite its
    // prefix while leaving out record 4's STEAM_0:1:777.
    QCOMPARE(Find<QLineEdit>(window, "RzEdit2")->text(), QStringLiteral("STEAM_0:0:777"));
    QCOMPARE(Numbers(window), (QList<int>{2, 1}));
    QVERIFY(!Find<StatusPane>(window, "FilterIndicator")->isHidden());
}

void TestMainWindow::findUserFromSameSubnet_data() {
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QList<int>>("numbers");

    // The filter is the selected address up to its second dot, for example "10.0." for record 1.
    QTest::newRow("player address") << 1 << "10.0." << QList<int>{1};
    QTest::newRow("subnet address") << 2 << "192.168." << QList<int>{2};
    // Leading zeros are kept as written, so "010.001." matches only record 5 and not addresses
    // written without them.
    QTest::newRow("numbers with leading zeros find their own row") << 5 << "010.001." << QList<int>{5};
    // Record 7 holds "at home" instead of an address, so no filter is set and every row stays
    // listed.
    QTest::newRow("address as free text leaves the filters alone") << 7 << QString() << QList<int>{7, 6, 5, 4, 2, 1};
    // Number 0 stands for no selection at all.
    QTest::newRow("no row selected") << 0 << QString() << QList<int>{7, 6, 5, 4, 2, 1};
}

void TestMainWindow::findUserFromSameSubnet() {
    QFETCH(int, number);
    QFETCH(QString, filter);
    QFETCH(QList<int>, numbers);

    QTemporaryDir dir;
    CopyFixture(dir);
    {
        BanStore store(dir.path());
        BanRecord record;
        record.nickname = QStringLiteral("Free");
        record.ip = QStringLiteral("at home");
        record.type = QStringLiteral("1 Week");
        // The fixture's counter is 6, so this record becomes number 7, the number the data rows
        // refer to.
        store.AppendRecord(record);
    }
    FixedClock clock(FixtureNow);
    TMainForm window(dir.path(), clock);
    // Row -1 makes SelectRow leave the selection empty.
    SelectRow(window, number == 0 ? -1 : RowOf(window, number));
    Find<QAction>(window, "Finduserfromsamesubnet1")->trigger();
    QCOMPARE(Find<QLineEdit>(window, "RzEdit2")->text(), filter);
    QCOMPARE(Numbers(window), numbers);
    // The indicator is shown exactly when the action set a filter.
    QCOMPARE(Find<StatusPane>(window, "FilterIndicator")->isHidden(), filter.isEmpty());
}

void TestMainWindow::columnClickSortsOnlyWithASelectedRow() {
    ShownWindow opened;
    TMainForm& window = opened.window;
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QHeaderView* header = Find<QTableView>(window, "List")->horizontalHeader();
    // Clicks 5 pixels inside the given header section, at half the header's height.
    const auto clickHead = [header](int column) {
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(column) + 5, header->height() / 2));
    };
    // One flag per column, each "0" before any sorting.
    QCOMPARE(window.SortFlags(), QStringList(BanListModel::ColumnCount, QStringLiteral("0")));

    // With no row selected a header click neither sorts nor changes a flag.
    clickHead(BanListModel::StartColumn);
    QCOMPARE(window.SortFlags(), QStringList(BanListModel::ColumnCount, QStringLiteral("0")));
    QCOMPARE(Numbers(window), (QList<int>{6, 5, 4, 2, 1}));

    SelectRow(window, 0); // record 6
    clickHead(BanListModel::StartColumn);
    QCOMPARE(window.SortColumn(), int(BanListModel::StartColumn));
    // The first click sets the column's flag to "1", which sorts from the oldest start time.
    QCOMPARE(window.SortFlags().at(BanListModel::StartColumn), QStringLiteral("1"));
    // 5/3/2008, 14/12/2008, 27/2/2009, 10/3/2009, 15/3/2009: by time, not by text.
    QCOMPARE(Numbers(window), (QList<int>{6, 4, 5, 1, 2}));
    const QModelIndexList selected = Find<QTableView>(window, "List")->selectionModel()->selectedRows();
    QCOMPARE(selected.size(), 1);
    // The selection follows record 6 to its new row, so exactly one row, record 6, stays selected.
    QCOMPARE(window.model()->RecordNumber(selected.front().row()), 6);

    clickHead(BanListModel::StartColumn);
    // A second click on the same column flips the flag back to "0" and reverses the order.
    QCOMPARE(window.SortFlags().at(BanListModel::StartColumn), QStringLiteral("0"));
    QCOMPARE(Numbers(window), (QList<int>{2, 1, 5, 4, 6}));

    // The refresh lists by record number again and keeps record 6 selected.
    window.RefreshBanList();
    QCOMPARE(Numbers(window), (QList<int>{6, 5, 4, 2, 1}));
    QCOMPARE(Find<QTableView>(window, "List")->selectionModel()->selectedRows(),
             QModelIndexList{window.model()->index(0, 0)});
}

void TestMainWindow::timerRefreshRenewsDateCalendarAndStatus() {
    QTemporaryDir dir;
    CopyFixture(dir);
    FixedClock clock(FixtureNow);
    TMainForm window(dir.path(), clock);
    // The window owns a QTimer named "TimerRefresh" that is already running with a one-minute
    // interval when the constructor returns.
    auto* timer = Find<QTimer>(window, "TimerRefresh");
    QVERIFY(timer != nullptr);
    QCOMPARE(timer->interval(), 60000);
    QVERIFY(timer->isActive());
    auto* calendar = Find<QCalendarWidget>(window, "sMonthCalendar1");
    QCOMPARE(calendar->selectedDate(), QDate(2009, 3, 15));
    // The calendar is moved away on purpose, to show that a refresh puts it back on the current
    // date.
    calendar->setSelectedDate(QDate(2009, 1, 1));

    // Ban 1 ends 17.03.2009 at 14:58.
    clock.Set(QDateTime(QDate(2009, 3, 17), QTime(14, 10)));
    // Changing the interval of a running QTimer restarts it, so a tick follows within about a
    // millisecond and QTRY_COMPARE polls until the date has changed.
    timer->setInterval(1);
    QTRY_COMPARE(window.CurrentDate(), QDate(2009, 3, 17));
    timer->setInterval(60000);
    QCOMPARE(calendar->selectedDate(), QDate(2009, 3, 17));
    // Running: record 2; last hour: record 1; ran out: 4, 5, 6; permanent: record 2; total: 5.
    QCOMPARE(PaneTexts(window), (QStringList{QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("3"),
                                             QStringLiteral("1"), QStringLiteral("5")}));

    clock.Set(QDateTime(QDate(2009, 3, 17), QTime(14, 58)));
    // At 14:58 record 1 has reached its end, so a direct refresh counts four bans that ran out.
    window.RefreshBanList();
    QCOMPARE(PaneText(window, "StatusOff"), QStringLiteral("4"));
}

// The minute's tick reads a changed file on another thread and swaps it in: the other copy's ban shows up with
// the counter it moved, and the record the administrator had selected stays selected though its row moved.
void TestMainWindow::changeOnDiskReachesTheListThroughTheTimer() {
    QTemporaryDir dir;
    CopyFixture(dir);
    FixedClock clock(FixtureNow);
    TMainForm window(dir.path(), clock);
    const int before = window.model()->rowCount();
    // Row 1 holds the second newest record; its number is kept to find it again after the new row
    // arrives.
    SelectRow(window, 1);
    const int selected = window.model()->RecordNumber(1);
    int added = 0;
    {
        BanStore other(dir.path());
        BanRecord record;
        record.nickname = QStringLiteral("from another copy");
        record.ip = QStringLiteral("1.2.3.4");
        record.type = QStringLiteral("Permanent");
        // The end lies in 2100, so the added ban is running at the fixture time.
        record.end = {10, 0, 1, 1, 2100};
        // The other store writes the record and the counter and is destroyed before the timer
        // fires, as a separate copy of the program would.
        added = other.AppendRecord(record);
    }
    auto* timer = Find<QTimer>(window, "TimerRefresh");
    timer->setInterval(1);
    QTRY_COMPARE(window.model()->rowCount(), before + 1);
    timer->setInterval(60000);
    QCOMPARE(window.model()->RecordNumber(0), added);
    QCOMPARE(window.model()->row(0).nickname, QStringLiteral("from another copy"));
    QCOMPARE(window.store().settings().Counter(), added);
    const QModelIndexList rows = Find<QTableView>(window, "List")->selectionModel()->selectedRows();
    QCOMPARE(rows.size(), 1);
    // The new record takes row 0, so the selected record moves from row 1 to row 2 and stays the
    // only selected row.
    QCOMPARE(rows.front().row(), 2);
    QCOMPARE(window.model()->RecordNumber(2), selected);
}

void TestMainWindow::errorInAHandlerIsShownAndTheProgramGoesOn() {
    QTemporaryDir dir;
    CopyFixture(dir);
    FixedClock clock(FixtureNow);
    // The error collector is built before the window, so it is in place for every handler the
    // window runs.
    ShownErrors errors;
    TMainForm window(dir.path(), clock);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // The ban file becomes unreadable under the running window.
    const QString banlist = dir.filePath(BanStore::BanListName);
    // Moving the file aside and putting a directory of the same name in its place makes the next
    // read of the ban list fail.
    QVERIFY(QFile::rename(banlist, dir.filePath(QStringLiteral("saved.dat"))));
    QVERIFY(QDir(dir.path()).mkdir(BanStore::BanListName));
    auto* timer = Find<QTimer>(window, "TimerRefresh");
    timer->setInterval(1);
    // The read fails inside the timer's handler; the message reaches the error display instead of
    // ending the program.
    QTRY_VERIFY(!errors.messages.isEmpty());
    timer->setInterval(60000);
    QVERIFY2(errors.messages.front().contains(BanStore::BanListName), qPrintable(errors.messages.front()));

    QVERIFY(QDir(dir.path()).rmdir(BanStore::BanListName));
    // Putting the file back lets the next handler read the records again.
    QVERIFY(QFile::rename(dir.filePath(QStringLiteral("saved.dat")), banlist));
    errors.messages.clear();
    // A later handler still runs normally: the pane click filters the list without a new message.
    Click(Find<StatusPane>(window, "StatusOff"));
    QCOMPARE(Numbers(window), (QList<int>{2, 1}));
    QVERIFY(errors.messages.isEmpty());
    QVERIFY(window.isVisible());
}

void TestMainWindow::refusedSkinWriteIsShownAfterTheSkinChanged() {
    QTemporaryDir dir;
    // A data folder whose parent is a regular file: nothing can be written there, even by root.
    QFile blocker(dir.filePath(QStringLiteral("file")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString dataDir = dir.filePath(QStringLiteral("file/data"));
    FixedClock clock(FixtureNow);
    ShownErrors errors;
    TMainForm window(dataDir, clock);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    auto* menu = Find<QMenu>(window, "N1");
    auto* vista = Find<QAction>(window, "Vista1");
    // The skin is chosen through the real popup menu and a mouse click, so the failing write runs
    // while the menu is being handled.
    menu->popup(window.mapToGlobal(QPoint(10, 10)));
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(vista).center());
    // QTRY is needed because the message may show only after the menu has closed; exactly one
    // message is allowed.
    QTRY_COMPARE(errors.messages.size(), 1);
    QVERIFY2(errors.messages.front().startsWith(QStringLiteral("Unable to write to ")),
             qPrintable(errors.messages.front()));
    // The refused write does not undo the choice: Vista stays checked and active.
    QCOMPARE(CheckedSkins(window), QStringList{QStringLiteral("Vista1")});
    QCOMPARE(window.ActiveSkin(), QStringLiteral("Vista (internal)"));
    // A refresh after the error still runs and the window stays open.
    window.RefreshBanList();
    QVERIFY(window.isVisible());
}

// Another copy holds the folder lock while a skin is chosen: the window says it waits and goes on running its timers,
// and stores the skin once the other copy is done.
void TestMainWindow::skinWaitsForAnotherCopyWithoutFreezing() {
    // The collector is declared before the window, so it is destroyed after the window and sees
    // every message the window shows.
    ShownErrors errors;
    ShownWindow shown;
    TMainForm& window = shown.window;
    const QString settings = shown.dir.filePath(BanStore::SettingsName);
    const QByteArray before = ReadAll(settings);
    // This lock stands for another copy of the program holding the folder while the skin is
    // chosen.
    auto other = std::make_unique<FolderLock>(shown.dir.path(), settings);
    StatusPane* note = Find<StatusPane>(window, "LockWaitNote");
    QVERIFY(note != nullptr);
    QVERIFY(note->isHidden());
    int ticks = 0;
    QTimer ticker;
    QString seen;
    // Each tick counts; on the third it records what the waiting note shows, checks the settings
    // file is still unchanged and releases the lock, letting the waiting write go on.
    connect(&ticker, &QTimer::timeout, this, [&] {
        // Runs only while the window's event loop runs: the choice of skin is still waiting.
        if (++ticks == 3) {
            seen = note->isVisible() ? note->text() : QStringLiteral("hidden");
            QCOMPARE(ReadAll(settings), before);
            other.reset();
        }
    });
    ticker.start(1);
    // trigger() returns only after the write, so the ticks counted here must have run inside the
    // wait, which shows the window kept its event loop going.
    Find<QAction>(window, "Steam1")->trigger();
    ticker.stop();
    QCOMPARE(errors.messages, QStringList());
    // The note must have been visible with this text while the window waited.
    QCOMPARE(seen, QStringLiteral("waiting for another copy…"));
    QVERIFY(ticks >= 3);
    // After the write the note is hidden again and the file holds the chosen skin.
    QVERIFY(note->isHidden());
    QVERIFY(ReadAll(settings).contains("\r\nSkin=Steam (internal)\r\n"));
    QCOMPARE(window.ActiveSkin(), QStringLiteral("Steam (internal)"));
}

void TestMainWindow::growingKeepsTheCornersAndShrinkingStopsAtTheMinimum() {
    QTemporaryDir dir;
    FixedClock clock(FixtureNow);
    TMainForm window(dir.path(), clock);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The window opens at its minimum size of 948×287.
    QCOMPARE(window.minimumSize(), QSize(948, 287));
    QCOMPARE(window.size(), QSize(948, 287));

    QWidget* central = window.centralWidget();
    auto* pages = Find<QTabWidget>(window, "RzPageControl1");
    auto* calendar = Find<QCalendarWidget>(window, "sMonthCalendar1");
    auto* clockView = Find<DigitalClock>(window, "VrClock1");
    auto* label = Find<QLabel>(window, "RzLabel1");
    auto* type = Find<QComboBox>(window, "RzComboBox1");
    // Gives a widget's rectangle in the coordinates of the central widget, so positions can be
    // compared with its edges.
    const auto inCentral = [central](QWidget* w) { return QRect(w->mapTo(central, QPoint(0, 0)), w->size()); };
    const int pagesWidth = pages->width();
    const int pagesHeight = pages->height();

    window.resize(1400, 700);
    QTRY_COMPARE(window.size(), QSize(1400, 700));
    // Processing events lets the layouts apply the new size before anything is measured.
    QCoreApplication::processEvents();
    const QRect area = central->rect();
    // The page control takes up the growth: the window grew by 452 by 413 pixels, and the pages
    // must grow by more than 400 by 350.
    QVERIFY(pages->width() > pagesWidth + 400);
    QVERIFY(pages->height() > pagesHeight + 350);
    // The calendar keeps its size and stays within 4 pixels of the top right corner.
    QCOMPARE(calendar->size(), QSize(183, 179));
    QVERIFY(qAbs(inCentral(calendar).right() - area.right()) <= 4);
    QVERIFY(inCentral(calendar).top() <= 4);
    // The clock keeps its size and stays within 4 pixels of the bottom right corner.
    QCOMPARE(clockView->size(), QSize(180, 31));
    QVERIFY(qAbs(inCentral(clockView).right() - area.right()) <= 4);
    QVERIFY(qAbs(inCentral(clockView).bottom() - area.bottom()) <= 4);
    // The filter label stays at the left edge and the type box at the bottom, clear of the clock.
    QVERIFY(inCentral(label).left() <= 12);
    QVERIFY(area.bottom() - inCentral(type).bottom() <= 12);
    QVERIFY(inCentral(type).right() < inCentral(clockView).left());

    // A request smaller than the minimum is held at 948×287.
    window.resize(400, 100);
    QCoreApplication::processEvents();
    QVERIFY(window.width() >= 948);
    QVERIFY(window.height() >= 287);
}

void TestMainWindow::menusHoldEveryEntry() {
    QTemporaryDir dir;
    FixedClock clock(FixtureNow);
    TMainForm window(dir.path(), clock);

    QStringList bar;
    for (const QAction* action : window.menuBar()->actions()) {
        bar.append(action->text());
    }
    // The menu bar's entries in order, compared by their Russian captions.
    QCOMPARE(bar, (QStringList{QStringLiteral("Файл"), QStringLiteral("Добавить бан пользователя"),
                               QStringLiteral("Добавить бан подсети"), QStringLiteral("Сервер"),
                               QStringLiteral("Выбрать скин"), QStringLiteral("О программе")}));
    // Lists each entry as object name, "=", caption; a separator has neither, so it shows up as
    // "=" alone.
    const auto texts = [](const QMenu* menu) {
        QStringList list;
        for (const QAction* action : menu->actions()) {
            list.append(action->objectName() + QLatin1Char('=') + action->text());
        }
        return list;
    };
    QCOMPARE(texts(Find<QMenu>(window, "File1")), (QStringList{QStringLiteral("Exporttotxt1=Экспорт в *.txt"),
                                                               QStringLiteral("ImportListIp1=Импорт listip.cfg…"),
                                                               QStringLiteral("ExportListIp1=Экспорт в listip.cfg…"),
                                                               QStringLiteral("ExportBannedCfg1=Экспорт в banned.cfg…"),
                                                               QStringLiteral("="), QStringLiteral("Exit1=Выход")}));
    QCOMPARE(texts(Find<QMenu>(window, "Server1")),
             (QStringList{QStringLiteral("Players1=Игроки на сервере…"),
                          QStringLiteral("PushBans1=Отправить баны на сервер…"), QStringLiteral("="),
                          QStringLiteral("Servers1=Серверы…")}));
    QCOMPARE(texts(Find<QMenu>(window, "N1")),
             (QStringList{QStringLiteral("Cold1=Cold"), QStringLiteral("DarkGlass1=DarkGlass"),
                          QStringLiteral("Office2007black1=Office 2007 black"), QStringLiteral("Steam1=Steam"),
                          QStringLiteral("Terminal4bit1=Terminal 4 bit"), QStringLiteral("Vista1=Vista"),
                          QStringLiteral("WLM1=WLM"), QStringLiteral("WMP20081=WMP 2008")}));
    QCOMPARE(texts(Find<QMenu>(window, "AdvPopupMenu1")),
             (QStringList{QStringLiteral("Edit1=Edit"), QStringLiteral("Delete1=Delete"),
                          QStringLiteral("Findsamenickname1=Find same nickname"),
                          QStringLiteral("Findsameaccount1=Find same account"),
                          QStringLiteral("Finduserfromsamesubnet1=Find user from same subnet")}));
    // These three actions are looked up by name only; their captions are not checked here.
    for (const char* name : {"Adduser1", "Addsubnet1", "About1"}) {
        QVERIFY2(Find<QAction>(window, name) != nullptr, name);
    }
    // No action anywhere in the window has a keyboard shortcut.
    for (const QAction* action : window.findChildren<QAction*>()) {
        QVERIFY2(action->shortcut().isEmpty(), qPrintable(action->objectName()));
    }

    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The Exit entry hides the window.
    Find<QAction>(window, "Exit1")->trigger();
    QVERIFY(!window.isVisible());
}

void TestMainWindow::controlsCarryTheirTexts() {
    QTemporaryDir dir;
    FixedClock clock(FixtureNow);
    TMainForm window(dir.path(), clock);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QCOMPARE(window.windowTitle(), QStringLiteral("Nabrix ver 0.0.10.0 beta for testing purposes only"));
    auto* pages = Find<QTabWidget>(window, "RzPageControl1");
    QCOMPARE(pages->count(), 2);
    QCOMPARE(pages->tabText(0), QStringLiteral("Общий список"));
    QCOMPARE(pages->tabText(1), QStringLiteral("Список подозрительных подсетей"));
    QCOMPARE(pages->currentWidget()->objectName(), QStringLiteral("TabSheet1"));
    QVERIFY(Find<QWidget>(window, "TreeNet") != nullptr);
    QCOMPARE(Find<QLabel>(window, "RzLabel1")->text(), QStringLiteral("Никнейм:"));
    QCOMPARE(Find<QLabel>(window, "RzLabel2")->text(), QStringLiteral("IP адрес:"));
    QCOMPARE(Find<QLabel>(window, "RzLabel3")->text(), QStringLiteral("Тип бана:"));
    // All six filter controls are visible on a shown window.
    for (const char* name : {"RzLabel1", "RzEdit1", "RzLabel2", "RzEdit2", "RzLabel3", "RzComboBox1"}) {
        QVERIFY2(Find<QWidget>(window, name)->isVisible(), name);
    }
    auto* type = Find<QComboBox>(window, "RzComboBox1");
    QStringList items;
    for (int i = 0; i < type->count(); ++i) {
        items.append(type->itemText(i));
    }
    // The type box's entries, with the spelling "2 Mounth" kept as it stands; "Show all" is the
    // first entry.
    QCOMPARE(items, (QStringList{QStringLiteral("Show all"), QStringLiteral("5 Minutes"), QStringLiteral("2 Hours"),
                                 QStringLiteral("3 Days"), QStringLiteral("1 Week"), QStringLiteral("2 Mounth"),
                                 QStringLiteral("Permanent")}));
    QVERIFY(type->isEditable());
    QCOMPARE(Find<StatusPane>(window, "StatusPerm")->label(), QStringLiteral("Забанено навсегда:"));
    QCOMPARE(Find<StatusPane>(window, "StatusAll")->label(), QStringLiteral("Всего банов:"));
    QCOMPARE(PaneText(window, "RzStatusPane1"), QStringLiteral("ver. 0.0.10.0 beta"));
    QVERIFY(Find<QWidget>(window, "RzStatusBar1") != nullptr);
    auto* list = Find<QTableView>(window, "List");
    QCOMPARE(list->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(list->editTriggers(), QAbstractItemView::NoEditTriggers);
    QVERIFY(list->showGrid());
    // Each column starts at the width the model gives for it.
    for (int column = 0; column < BanListModel::ColumnCount; ++column) {
        QCOMPARE(list->columnWidth(column), BanListModel::ColumnWidth(column));
    }
}

void TestMainWindow::clockShowsTheProgramsTime() {
    QTemporaryDir dir;
    // The clock is set to 14:05:09, so the view must show the program's clock and not the system
    // time.
    FixedClock clock(QDateTime(QDate(2009, 3, 15), QTime(14, 5, 9)));
    TMainForm window(dir.path(), clock);
    auto* view = Find<DigitalClock>(window, "VrClock1");
    QCOMPARE(view->Hour(), 14);
    QCOMPARE(view->Minute(), 5);
    // The separators blink, so the first reading may show either colons or spaces.
    QVERIFY2(view->shownText() == QStringLiteral("14:05:09") || view->shownText() == QStringLiteral("14 05 09"),
             qPrintable(view->shownText()));
    // The separators blink: both forms come up.
    QTRY_COMPARE(view->shownText(), QStringLiteral("14 05 09"));
    QTRY_COMPARE(view->shownText(), QStringLiteral("14:05:09"));
    clock.Set(QDateTime(QDate(2009, 3, 15), QTime(23, 59, 58)));
    // Moving the program's clock is picked up by the view's next update without any further call.
    QTRY_VERIFY(view->shownText().startsWith(QStringLiteral("23")));
    QCOMPARE(view->Hour(), 23);
}

void TestMainWindow::statusPicturesAreDrawn() {
    const QList<QPixmap>& images = StatusImages();
    // Four pictures, each 16×16 logical pixels whatever the device pixel ratio.
    QCOMPARE(images.size(), 4);
    for (const QPixmap& image : images) {
        QCOMPARE(image.deviceIndependentSize().toSize(), QSize(16, 16));
    }
    // Rough colour classes with wide margins, so antialiased edges neither count for nor against a
    // picture.
    const auto green = [](const QColor& c) { return c.green() > 150 && c.red() < 120 && c.blue() < 120; };
    const auto red = [](const QColor& c) { return c.red() > 180 && c.green() < 90 && c.blue() < 90; };
    const auto yellow = [](const QColor& c) { return c.red() > 200 && c.green() > 160 && c.blue() < 90; };
    // Picture 0 is green with no red, picture 1 is red with no green, and pictures 2 and 3 are
    // both mostly yellow.
    QVERIFY(CountPixels(images[0], green) > 15);
    QCOMPARE(CountPixels(images[0], red), 0);
    QVERIFY(CountPixels(images[1], red) > 15);
    QCOMPARE(CountPixels(images[1], green), 0);
    QVERIFY(CountPixels(images[2], yellow) > 30);
    QVERIFY(CountPixels(images[3], yellow) > 30);
    // The triangle holds a dark exclamation mark; the bell does not.
    const auto dark = [](const QColor& c) { return c.red() < 60 && c.green() < 60 && c.blue() < 60; };
    // A dark exclamation mark tells the triangle (3) apart from the bell (2), which holds no dark
    // pixel at all.
    QVERIFY(CountPixels(images[3], dark) > 4);
    QCOMPARE(CountPixels(images[2], dark), 0);
    QVERIFY(images[2].toImage() != images[3].toImage());
    // Running uses picture 0, ran out picture 1 and last hour picture 3; none of these three uses
    // picture 2.
    QCOMPARE(StatusImageIndex(BanStatus::Running), 0);
    QCOMPARE(StatusImageIndex(BanStatus::RunOut), 1);
    QCOMPARE(StatusImageIndex(BanStatus::LastHour), 3);
}

void TestMainWindow::closingEmptiesTheList() {
    ShownWindow opened;
    TMainForm& window = opened.window;
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.model()->rowCount(), 5);
    // Closing clears the model and stops the refresh timer, although the window object lives on.
    QVERIFY(window.close());
    QCOMPARE(window.model()->rowCount(), 0);
    QVERIFY(!Find<QTimer>(window, "TimerRefresh")->isActive());
}

void TestMainWindow::blinkingPanesBlinkInStep() {
    // A hand-stepped timer replaces the blink timer that StatusPane shares among all panes, so the
    // test decides when each half second passes.
    auto timer = std::make_unique<HandStepTimer>();
    HandStepTimer* blink = timer.get();
    StatusPane::UseBlinkTimer(std::move(timer));
    // The scope guard puts the precise timer back even when a QVERIFY returns early; it is
    // declared before the window, so the window is destroyed first.
    const auto restore = qScopeGuard([] { StatusPane::UseBlinkTimer(std::make_unique<PreciseStepTimer>()); });
    ShownWindow opened;
    TMainForm& window = opened.window;
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* ok = Find<StatusPane>(window, "StatusOK");
    auto* indicator = Find<StatusPane>(window, "FilterIndicator");
    Click(ok);
    QVERIFY(ok->isBlinking() && ok->isLit());
    // Every blinking pane is lit for one interval and dark for the next.
    QCOMPARE(blink->interval, 1000); // a second shown, a second hidden
    blink->Fire();
    QVERIFY(!ok->isLit());
    // A pane that starts blinking now joins the dark half, and both come back together.
    Click(Find<StatusPane>(window, "StatusOff"));
    auto* off = Find<StatusPane>(window, "StatusOff");
    QVERIFY(indicator->isBlinking() && off->isBlinking());
    QVERIFY(!indicator->isLit() && !off->isLit());
    // A single step lights all three panes together, because they share one phase.
    blink->Fire();
    QVERIFY(ok->isLit() && indicator->isLit() && off->isLit());
}

void TestMainWindow::checkedSkinEntryLinesUpWithTheOthers_data() {
    // The rows come from AddSkinRows, which gives each row the "action" column fetched below.
    AddSkinRows();
}

void TestMainWindow::checkedSkinEntryLinesUpWithTheOthers() {
    QFETCH(QString, action);
    ShownWindow opened;
    TMainForm& window = opened.window;
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    Find<QAction>(window, action.toLatin1().constData())->trigger();
    auto* menu = Find<QMenu>(window, "N1");
    // The popup is opened at a fixed point of the window, so it lands on the same screen as the
    // window.
    menu->popup(window.mapToGlobal(QPoint(400, 20)));
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    const QImage shown = menu->grab().toImage();
    // The grab is in device pixels, so every logical point is multiplied by this ratio before
    // reading a pixel.
    const qreal ratio = shown.devicePixelRatio();
    // Where each entry's caption starts: the first column right of the check box that holds a pixel other than
    // the entry's background.
    QMap<QString, int> starts;
    for (QAction* entry : menu->actions()) {
        const QRect place = menu->actionGeometry(entry);
        // The entry's background is sampled 2 pixels from its right edge at mid-height, where no
        // caption or check mark reaches.
        const QColor background = shown.pixelColor(QPoint(place.right() - 2, place.center().y()) * ratio);
        // The scan starts 24 pixels from the left to pass the check box and stops at the first
        // column holding a pixel that differs from the background.
        for (int x = place.left() + 24; x < place.right() && !starts.contains(entry->objectName()); ++x) {
            for (int y = place.top() + 2; y < place.bottom() - 1; ++y) {
                if (shown.pixelColor(QPoint(x, y) * ratio) != background) {
                    starts.insert(entry->objectName(), x);
                    break;
                }
            }
        }
    }
    menu->hide();
    // All eight skin entries must yield a start; an entry without one would be missing from the
    // map.
    QCOMPARE(starts.size(), 8);
    const int checked = starts.value(action);
    // Every caption must start within one pixel of the checked entry's caption, so the check mark
    // must not push its caption to the right.
    for (auto start = starts.cbegin(); start != starts.cend(); ++start) {
        // Captions differ in their first letter, so allow the width of a letter's side bearing.
        QVERIFY2(std::abs(start.value() - checked) <= 1,
                 qPrintable(QStringLiteral("%1 starts at %2, the checked %3 at %4")
                                .arg(start.key())
                                .arg(start.value())
                                .arg(action)
                                .arg(checked)));
    }
}

void TestMainWindow::unreadableBanFileIsSaidInTheStatusBar_data() {
    QTest::addColumn<QByteArray>("banList"); // "fixture" for the fixture's files, "-" for no file
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QString>("nicknameFilter");
    QTest::addColumn<bool>("said");
    QTest::newRow("bytes of another format")
        << QByteArray("\x89PNG\r\n\x1a\n\0\0") << QByteArray() << QString() << true;
    QTest::newRow("sections without a ban")
        << QByteArray("[NICKNAME]\r\n[IP]\r\n") << QByteArray() << QString() << true;
    QTest::newRow("readable records") << QByteArray("fixture") << QByteArray() << QString() << false;
    // A filter that hides every row is not a reason for the note.
    QTest::newRow("a filter that matches nothing")
        << QByteArray("fixture") << QByteArray() << QStringLiteral("nobody") << false;
    // An empty file and a missing file both mean no bans, not unreadable ones.
    QTest::newRow("empty file") << QByteArray("") << QByteArray() << QString() << false;
    QTest::newRow("no file") << QByteArray("-") << QByteArray() << QString() << false;
}

void TestMainWindow::unreadableBanFileIsSaidInTheStatusBar() {
    QFETCH(QByteArray, banList);
    QFETCH(QByteArray, settings);
    QFETCH(QString, nicknameFilter);
    QFETCH(bool, said);
    QTemporaryDir dir;
    // The literals "fixture" and "-" are markers; any other bytes are written out as the ban file.
    if (banList == "fixture") {
        CopyFixture(dir);
    } else if (banList != "-") {
        WriteAll(dir.filePath(BanStore::BanListName), banList);
    }
    if (!settings.isEmpty()) {
        WriteAll(dir.filePath(BanStore::SettingsName), settings);
    }
    FixedClock clock(FixtureNow);
    TMainForm window(dir.path(), clock);
    // Setting an empty string, as most rows do, leaves the list unfiltered.
    Find<QLineEdit>(window, "RzEdit1")->setText(nicknameFilter);
    auto* note = Find<StatusPane>(window, "BanFileNote");
    QVERIFY(note != nullptr);
    QCOMPARE(!note->isHidden(), said);
    // The note's text is set whether it is shown or not; only its visibility depends on the file.
    QCOMPARE(note->text(), QStringLiteral("banlist.dat holds no ban this program can read"));
}

void TestMainWindow::statusPictureShowsOnEverySkinsSelection_data() {
    AddSkinRows();
}

void TestMainWindow::statusPictureShowsOnEverySkinsSelection() {
    QFETCH(QString, action);
    ShownWindow opened;
    TMainForm& window = opened.window;
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    Find<QAction>(window, action.toLatin1().constData())->trigger();
    auto* list = Find<QTableView>(window, "List");
    // Record 1 is running, so its status cell holds the green check mark.
    const int row = RowOf(window, 1); // running: the green check mark
    SelectRow(window, row);
    QCoreApplication::processEvents();
    const QImage shown = list->viewport()->grab().toImage();
    const qreal ratio = shown.devicePixelRatio();
    const QRect comment = list->visualRect(window.model()->index(row, BanListModel::CommentColumn));
    // The colour of the selection highlight is sampled 3 pixels inside the right edge of the
    // comment cell, which holds text only at its left.
    const QColor selection = shown.pixelColor(QPoint(comment.right() - 3, comment.center().y()) * ratio);
    // Plain Euclidean distance in RGB; a distance over 100 counts as clearly different from the
    // highlight.
    const auto distance = [](const QColor& a, const QColor& b) {
        return std::hypot(a.red() - b.red(), a.green() - b.green(), a.blue() - b.blue());
    };
    const QRect cell = list->visualRect(window.model()->index(row, BanListModel::StatusColumn));
    int standingOut = 0;
    for (int y = cell.top(); y <= cell.bottom(); ++y) {
        for (int x = cell.left(); x <= cell.right(); ++x) {
            if (distance(shown.pixelColor(QPoint(x, y) * ratio), selection) > 100) {
                ++standingOut;
            }
        }
    }
    // At least 40 pixels of the 16×16 icon must stand out from the highlight, so no skin lets the
    // selection colour swallow the picture.
    QVERIFY2(standingOut >= 40,
             qPrintable(QStringLiteral("%1 pixels stand out from %2").arg(standingOut).arg(selection.name())));
}

void TestMainWindow::refreshKeepsTheSelectedRecordInView_data() {
    QTest::addColumn<int>("chosen");
    QTest::addColumn<bool>("erasedMeanwhile");
    QTest::addColumn<int>("selectedAfter");
    // Record 3 of 40 stands near the end of a newest-first list, so the view must be scrolled to
    // show it.
    QTest::newRow("still listed, far down the list") << 3 << false << 3;
    QTest::newRow("newest") << 40 << false << 40;
    // When the selected record has been erased, the refresh must leave nothing selected.
    QTest::newRow("erased by another copy") << 3 << true << -1;
}

void TestMainWindow::refreshKeepsTheSelectedRecordInView() {
    QFETCH(int, chosen);
    QFETCH(bool, erasedMeanwhile);
    QFETCH(int, selectedAfter);
    QTemporaryDir dir;
    {
        BanStore store(dir.path());
        for (int i = 1; i <= 40; ++i) {
            BanRecord record;
            record.nickname = QStringLiteral("p%1").arg(i);
            record.ip = QStringLiteral("10.0.0.%1").arg(i);
            // 10080 minutes is one week, matching the start and end from 14.03 to 21.03.2009, so
            // every ban is running at the fixture time.
            record.minutes = 10080;
            record.type = QStringLiteral("1 Week");
            record.start = {10, 0, 14, 3, 2009};
            record.end = {10, 0, 21, 3, 2009};
            store.AppendRecord(record);
        }
    }
    FixedClock clock(FixtureNow);
    TMainForm window(dir.path(), clock);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* list = Find<QTableView>(window, "List");
    SelectRow(window, RowOf(window, chosen));
    // The chosen row is scrolled into view first, so the check below shows that the refresh keeps
    // it in view rather than putting it there.
    list->scrollTo(list->model()->index(RowOf(window, chosen), 0));
    if (erasedMeanwhile) {
        BanStore other(dir.path());
        // Erasing through a second store changes only the files; the window learns of it on its
        // next tick.
        other.EraseRecord(chosen);
    }
    // The minute's refresh, from its timer.
    auto* timer = Find<QTimer>(window, "TimerRefresh");
    timer->setInterval(1);
    const QDateTime later = FixtureNow.addSecs(60);
    // The clock moves one minute ahead, as a real tick one minute later would.
    clock.Set(later);
    // The row count only shows that the new contents arrived; the extra condition waits until the
    // view can be measured.
    QTRY_VERIFY(window.model()->rowCount() == (erasedMeanwhile ? 39 : 40) && list->viewport()->isVisible());
    // A short wait lets pending scroll and layout events run before the selection is checked.
    QTest::qWait(5);
    timer->setInterval(60000);
    const QModelIndexList selected = list->selectionModel()->selectedRows();
    if (selectedAfter < 0) {
        QVERIFY(selected.isEmpty());
        return;
    }
    QCOMPARE(selected.size(), 1);
    QCOMPARE(window.model()->RecordNumber(selected.front().row()), selectedAfter);
    // The centre of the selected row must lie inside the viewport, not just touch its edge.
    QVERIFY(list->viewport()->rect().contains(list->visualRect(selected.front()).center()));
}

void TestMainWindow::chosenBanStaysInViewAfterEveryRebuild() {
    QTemporaryDir dir;
    {
        BanStore store(dir.path());
        std::vector<BanRecord> bans;
        for (int i = 0; i < 300; ++i) {
            BanRecord record;
            record.nickname = QStringLiteral("player%1").arg(i, 3, 10, QLatin1Char('0'));
            record.ip = QStringLiteral("10.0.%1.%2").arg(i / 200 + 1).arg(i % 200 + 1);
            record.type = QStringLiteral("Permanent");
            record.start = {10, 0, 1, 3, 2009};
            record.end = {10, 0, 1, 1, 2100};
            bans.push_back(record);
        }
        // In an empty folder the bans get numbers 1 to 300, so record 3 is "player002".
        store.AppendRecords(bans);
    }
    FixedClock clock(FixtureNow);
    TMainForm window(dir.path(), clock);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* list = Find<QTableView>(window, "List");
    const auto chosenInView = [&](int number) {
        const QModelIndexList rows = list->selectionModel()->selectedRows();
        if (rows.size() != 1 || window.model()->RecordNumber(rows.front().row()) != number) {
            return false;
        }
        return list->viewport()->rect().intersects(list->visualRect(rows.front()));
    };
    // The list is newest first: record 3 stands near its end, and sorted by nickname near the top.
    const int chosen = 3;
    SelectRow(window, RowOf(window, chosen));
    list->scrollToBottom();
    // The chosen row counts as in view when its rectangle meets the viewport at all.
    QVERIFY(chosenInView(chosen));
    // Emitting the header signal directly sorts by nickname without a mouse click; it sorts
    // because a row is selected.
    list->horizontalHeader()->sectionClicked(1);
    // By nickname, player000 and player001 come first, which puts player002 in row 2.
    QCOMPARE(RowOf(window, chosen), 2);
    QVERIFY(chosenInView(chosen));
    // Each step first scrolls away, so that the next rebuild must bring the chosen row back into
    // view itself.
    list->scrollToBottom();
    // "player0" keeps player000 to player099, 100 rows, which still include the chosen player002.
    Find<QLineEdit>(window, "RzEdit1")->setText(QStringLiteral("player0")); // a filter keeps it, 100 rows
    QVERIFY(chosenInView(chosen));
    list->scrollToBottom();
    {
        BanStore other(dir.path()); // another copy adds a ban: the window reads the files again
        // A copy of record 1 renamed "player0new" also matches the filter, so the rebuilt list
        // holds 101 rows.
        BanRecord record = other.LoadRecord(1);
        record.nickname = QStringLiteral("player0new");
        other.AppendRecord(record);
    }
    auto* timer = Find<QTimer>(window, "TimerRefresh");
    timer->setInterval(1);
    // The timer's reread rebuilds the list under the filter and the sort, and the chosen record
    // must still be selected and in view.
    QTRY_COMPARE(window.model()->rowCount(), 101);
    timer->setInterval(60000);
    QVERIFY(chosenInView(chosen));
}

int main(int argc, char* argv[]) {
    // The program's own application object, so the error guard is the one under test.
    NabrixApplication app(argc, argv);
    TestMainWindow test;
    // Records this file's directory as the test source path, used by Qt Test to find test data.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindow.moc"
