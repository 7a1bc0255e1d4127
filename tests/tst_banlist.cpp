/*
 * Tests the ban list model, its filters, counts and sorting, the tab-separated lines listed for
 * the command line, and the folder that reads bans on a worker thread. Most tests build a Fixture,
 * which is a temporary folder with a BanStore. The fixture is filled either through Add or by
 * writing raw INI-like files, and then RefreshBanList reads the store with a filter set and an
 * explicit "now". RefreshBanList returns the counts per status while QAbstractItemModelTester
 * checks every model signal on the way. Rows are compared by their record numbers, which come
 * newest first unless a sort was asked for. Each refresh gets a fixed time, so statuses and
 * remaining texts do not depend on the clock.
 */
#include "data/banstore.h"
#include "data/bantime.h"
#include "files.h"
#include "mainwindow/banfolder.h"
#include "mainwindow/banlist.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

namespace {

// One ban as the tests write it; start and end are BanTime values in the order hour, minute, day,
// month, year, as {7, 4, 5, 3, 2008} showing as "5/3/2008@07:04" proves.
struct Ban {
    QString nickname;
    QString ip;
    QString type;
    BanTime start;
    BanTime end;
    QString comment;
    ReasonSet reasons;
};

// Copies a Ban into a BanRecord and appends it, returning the record number from AppendRecord; the
// tests number the appended records 1, 2, 3 and so on.
int Add(BanStore& store, const Ban& ban) {
    BanRecord record;
    record.nickname = ban.nickname;
    record.ip = ban.ip;
    record.type = ban.type;
    // A type that matches no label in Durations(), such as "0", keeps 0 minutes; if several labels
    // matched, the last one would win.
    record.minutes = 0;
    for (const DurationInfo& duration : Durations()) {
        if (duration.label == ban.type) {
            record.minutes = duration.minutes;
        }
    }
    // The end is stored as given, not derived from the minutes, so a test can hold an end that
    // disagrees with its type, as the hand-edited permanent ban 5 does.
    record.start = ban.start;
    record.end = ban.end;
    record.comment = ban.comment;
    record.reasons = ban.reasons;
    return store.AppendRecord(record);
}

// Builds a local date and time with seconds defaulting to 0, so a "now" falls on a whole minute
// unless a test says otherwise.
QDateTime At(int year, int month, int day, int hour, int minute, int second = 0) {
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second));
}

// A model under QAbstractItemModelTester, over the store of a temporary folder.
struct Fixture {
    // Declared first because members are built in declaration order, and the store below takes
    // dir.path() while it is built.
    QTemporaryDir dir;
    std::unique_ptr<BanStore> store = std::make_unique<BanStore>(dir.path());
    BanListModel model;
    // The tester is declared after the model, so it is destroyed first and never watches a dead
    // model; QtTest mode turns each model rule it sees broken into a failure of the running test.
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::QtTest};

    // Lists the record number of every row in view order; most tests compare this list, because it
    // shows filtering and ordering together.
    QList<int> Numbers() const {
        QList<int> numbers;
        for (int row = 0; row < model.rowCount(); ++row) {
            numbers.append(model.index(row, 0).data(BanListModel::NumberRole).toInt());
        }
        return numbers;
    }
    // Reads the display text of a cell, an empty string for an empty cell.
    QString Text(int row, int column) const { return model.index(row, column).data().toString(); }
};

// The bans of the filter cases, judged at 15.03.2009 12:00.
const QDateTime FilterNow = At(2009, 3, 15, 12, 0);

// Adds seven bans numbered 1 to 7; the trailing comments give each one's status at FilterNow. For
// example, Bravo ends at 12:03 on the same day, so at 12:00 it is inside the end's hour and counts
// as LastHour.
void AddFilterBans(BanStore& store) {
    Add(store, {QStringLiteral("Alpha"),
                QStringLiteral("10.0.0.7"),
                QStringLiteral("1 Week"),
                {12, 0, 13, 3, 2009},
                {12, 0, 20, 3, 2009},
                {},
                {}}); // 1 Running
    Add(store, {QStringLiteral("ALPHA-2"),
                QStringLiteral("192.168.1.2"),
                QStringLiteral("Permanent"),
                {12, 0, 13, 3, 2009},
                {12, 0, 18, 3, 2108},
                {},
                {}}); // 2 Running
    Add(store, {QStringLiteral("Bravo"),
                QStringLiteral("10.0.5.5"),
                QStringLiteral("5 Minutes"),
                {11, 58, 15, 3, 2009},
                {12, 3, 15, 3, 2009},
                {},
                {}}); // 3 LastHour
    Add(store, {QStringLiteral("Charlie"),
                QStringLiteral("110.0.5.5"),
                QStringLiteral("2 Hours"),
                {8, 0, 15, 3, 2009},
                {10, 0, 15, 3, 2009},
                {},
                {}}); // 4 RunOut
    // Its type is Permanent but its end lies in the past, so it is run out while still counting as
    // permanent.
    Add(store, {QStringLiteral("Delta"),
                QStringLiteral("83.1.1.1"),
                QStringLiteral("Permanent"),
                {8, 0, 1, 1, 2009},
                {8, 0, 1, 3, 2009},
                {},
                {}}); // 5 RunOut, end edited by hand
    // This record carries SubnetMarker in the nickname's place.
    Add(store, {SubnetMarker,
                QStringLiteral("10.0.0.0"),
                QStringLiteral("Permanent"),
                {9, 0, 1, 3, 2009},
                {9, 0, 6, 3, 2108},
                {},
                {}}); // 6 Running
    // A Cyrillic nickname, so that nickname matching is checked beyond ASCII letters.
    Add(store, {QStringLiteral("Вася"),
                QStringLiteral("95.31.14.9"),
                QStringLiteral("2 Hours"),
                {7, 4, 5, 3, 2008},
                {9, 4, 5, 3, 2008},
                {},
                {}}); // 7 RunOut
}

} // namespace

// QTest runs the private slots in declaration order, and each slot ending in _data supplies the
// rows for the test slot of the same name.
class TestBanList final : public QObject {
    Q_OBJECT

private slots:
    void statusAtTheMinute_data();
    void statusAtTheMinute();
    void rowsComeNewestFirstWithTheirRecordNumbers();
    void columnsShowTheRecord();
    void countsFollowFiltersAndHiddenClasses_data();
    void countsFollowFiltersAndHiddenClasses();
    void addressFilterFindsTheAccountInAnyForm_data();
    void addressFilterFindsTheAccountInAnyForm();
    void noFilterHoldsOnlyForTheStartState_data();
    void noFilterHoldsOnlyForTheStartState();
    void subnetFilterTextTakesTheFirstTwoNumbers_data();
    void subnetFilterTextTakesTheFirstTwoNumbers();
    void damagedFileStillGivesACompleteList_data();
    void damagedFileStillGivesACompleteList();
    void sortUsesTheColumnsValue_data();
    void sortUsesTheColumnsValue();
    void sortKeepsSelectionOnTheSameRecord();
    void refreshIsOneResetAndSeesChangesOnDisk();
    void minuteTickWithTheSameRowsUpdatesInPlace();
    void listLinesAreTabSeparatedRows();
    void folderHandsOverAReadOnlyWhileItIsCurrent_data();
    void folderHandsOverAReadOnlyWhileItIsCurrent();
    void folderGoneWhileReadingHearsNothingOfIt();
};

// The status follows the end's hour, not the minutes left. For an end at 14:30, 13:59 is Running,
// 14:00 to 14:29 is LastHour, and 14:30 on is RunOut. Remaining is whole minutes rounded down: 30
// seconds left reads "0m " and 90 seconds reads "1m ".
void TestBanList::statusAtTheMinute_data() {
    QTest::addColumn<BanTime>("end");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("remaining");

    const BanTime todayAt1430{14, 30, 10, 3, 2009};
    // Statuses are carried as int because StatusRole is read back with toInt.
    const auto running = int(BanStatus::Running);
    const auto lastHour = int(BanStatus::LastHour);
    const auto runOut = int(BanStatus::RunOut);
    QTest::newRow("13:59 before the end's hour") << todayAt1430 << At(2009, 3, 10, 13, 59) << running << "31m ";
    QTest::newRow("14:00 within the end's hour") << todayAt1430 << At(2009, 3, 10, 14, 0) << lastHour << "30m ";
    QTest::newRow("14:29 the last minute") << todayAt1430 << At(2009, 3, 10, 14, 29) << lastHour << "1m ";
    QTest::newRow("30 seconds left") << todayAt1430 << At(2009, 3, 10, 14, 29, 30) << lastHour << "0m ";
    QTest::newRow("90 seconds left") << todayAt1430 << At(2009, 3, 10, 14, 28, 30) << lastHour << "1m ";
    QTest::newRow("14:30 the end minute") << todayAt1430 << At(2009, 3, 10, 14, 30) << runOut << "-";
    QTest::newRow("15:00 later") << todayAt1430 << At(2009, 3, 10, 15, 0) << runOut << "-";
    // The end falls on the day before, so the switch to RunOut crosses midnight.
    QTest::newRow("ended yesterday 23:59, now 00:00")
        << BanTime{23, 59, 9, 3, 2009} << At(2009, 3, 10, 0, 0) << runOut << "-";
    // Only 7 minutes are left, yet the ban is Running, because the end's hour begins at 00:00 of
    // the next day.
    QTest::newRow("ends tomorrow 00:05, now 23:58")
        << BanTime{0, 5, 11, 3, 2009} << At(2009, 3, 10, 23, 58) << running << "7m ";
    // 20 minutes left but still Running, because 10:50 lies before 11:00, the start of the end's
    // hour.
    QTest::newRow("10:50 for an end at 11:10 is not the last hour")
        << BanTime{11, 10, 10, 3, 2009} << At(2009, 3, 10, 10, 50) << running << "20m ";
    QTest::newRow("11:00 for an end at 11:10")
        << BanTime{11, 10, 10, 3, 2009} << At(2009, 3, 10, 11, 0) << lastHour << "10m ";
    // A remaining time of a day or more spells out days, hours and minutes.
    QTest::newRow("one day left") << BanTime{12, 0, 11, 3, 2009} << At(2009, 3, 10, 12, 0) << running << "1d 0h 0m ";
    // An end about a century away reads ">1year".
    QTest::newRow("permanent") << BanTime{22, 30, 20, 3, 2108} << At(2009, 3, 15, 22, 30) << running << ">1year";
    QTest::newRow("ended last year") << BanTime{12, 0, 10, 3, 2008} << At(2009, 1, 1, 0, 0) << runOut << "-";
}

// Adds one ban with the row's end. The counts must put that single record into exactly the class
// matching its status, while all stays 1.
void TestBanList::statusAtTheMinute() {
    QFETCH(BanTime, end);
    QFETCH(QDateTime, now);
    QFETCH(int, status);
    QFETCH(QString, remaining);

    Fixture f;
    Add(*f.store, {QStringLiteral("Player"),
                   QStringLiteral("10.0.0.7"),
                   QStringLiteral("1 Week"),
                   {12, 0, 1, 3, 2009},
                   end,
                   {},
                   {}});
    // BanFilters{} shows every class, so the single row is listed whatever its status.
    const BanCounts counts = f.model.RefreshBanList(*f.store, BanFilters{}, now);

    QCOMPARE(f.model.rowCount(), 1);
    QCOMPARE(f.model.index(0, 0).data(BanListModel::StatusRole).toInt(), status);
    QCOMPARE(f.Text(0, BanListModel::RemainingColumn), remaining);
    QCOMPARE(counts.ok, status == int(BanStatus::Running) ? 1 : 0);
    QCOMPARE(counts.fiveMinutes, status == int(BanStatus::LastHour) ? 1 : 0);
    QCOMPARE(counts.off, status == int(BanStatus::RunOut) ? 1 : 0);
    QCOMPARE(counts.all, 1);
}

// Raw files with records 4, 7 and 0, and a Counter of 7. All three are listed newest first, record
// 0 included, and each row keeps its record number.
void TestBanList::rowsComeNewestFirstWithTheirRecordNumbers() {
    Fixture f;
    // The store's files use CR LF line ends, and sections hold one key per record number.
    WriteAll(f.dir.filePath(BanStore::BanListName), "[NICKNAME]\r\n4=Four\r\n7=Seven\r\n0=Zero\r\n"
                                                    "[IP]\r\n4=10.0.0.4\r\n7=10.0.0.7\r\n");
    WriteAll(f.dir.filePath(BanStore::SettingsName), "[MainData]\r\nCounter=7\r\n");
    f.model.RefreshBanList(*f.store, BanFilters{}, At(2009, 3, 10, 12, 0));

    QCOMPARE(f.Numbers(), (QList<int>{7, 4, 0}));
    QCOMPARE(f.Text(0, BanListModel::NicknameColumn), QStringLiteral("Seven"));
    // RecordNumber maps a row back to its record; here row 1 is record 4.
    QCOMPARE(f.model.RecordNumber(1), 4);
    QCOMPARE(f.Text(1, BanListModel::AddressColumn), QStringLiteral("10.0.0.4"));
}

// Checks each header, each column width, and each cell of one permanent ban.
void TestBanList::columnsShowTheRecord() {
    Fixture f;
    ReasonSet reasons;
    reasons.Set(Reason::Aim);
    reasons.Set(Reason::Wh);
    reasons.Set(Reason::Swearing);
    Add(*f.store, {QStringLiteral("Игрок"),
                   QStringLiteral("10.0.0.7"),
                   QStringLiteral("Permanent"),
                   {7, 4, 5, 3, 2008},
                   {7, 4, 10, 3, 2107},
                   QStringLiteral("wallhack на de_dust2"),
                   reasons});
    const BanCounts counts = f.model.RefreshBanList(*f.store, BanFilters{}, At(2009, 3, 10, 12, 0));

    // Column 0 has no header text; its width is 20, the smallest below.
    const QStringList heads = {QString(),
                               QStringLiteral("Ник"),
                               QStringLiteral("IP адрес"),
                               QStringLiteral("SteamID"),
                               QStringLiteral("Забанен"),
                               QStringLiteral("Длительность"),
                               QStringLiteral("Осталось"),
                               QStringLiteral("Причина"),
                               QStringLiteral("Коментарий")};
    const QList<int> widths = {20, 100, 100, 120, 110, 90, 80, 80, 147};
    QCOMPARE(f.model.columnCount(), 9);
    for (int column = 0; column < 9; ++column) {
        QCOMPARE(f.model.headerData(column, Qt::Horizontal).toString(), heads[column]);
        QCOMPARE(BanListModel::ColumnWidth(column), widths[column]);
    }
    // The start shows day and month without padding and hour and minute with two digits. Reasons
    // are upper case and joined by "/", and SteamID is empty because none was set.
    const QStringList texts = {QString(),
                               QStringLiteral("Игрок"),
                               QStringLiteral("10.0.0.7"),
                               QString(),
                               QStringLiteral("5/3/2008@07:04"),
                               QStringLiteral("Permanent"),
                               QStringLiteral(">1year"),
                               QStringLiteral("AIM/WH/SWEARING"),
                               QStringLiteral("wallhack на de_dust2")};
    for (int column = 0; column < 9; ++column) {
        QCOMPARE(f.Text(0, column), texts[column]);
    }
    // One record, Running and permanent: ok 1, fiveMinutes 0, off 0, permanent 1, all 1, matching
    // the field order compared in the filter test.
    QCOMPARE(counts, (BanCounts{1, 0, 0, 1, 1}));
}

// The status counts ok, fiveMinutes, off and all follow the text filters but ignore hidden
// classes, while permanent counts only the listed rows. With run-out hidden, off stays 3 but
// permanent drops from 3 to 2, because permanent ban 5 is no longer listed.
void TestBanList::countsFollowFiltersAndHiddenClasses_data() {
    QTest::addColumn<BanFilters>("filters");
    QTest::addColumn<BanCounts>("counts");
    QTest::addColumn<QList<int>>("numbers");

    // Starts from default filters and applies one change, so each row differs from the start state
    // only where it says.
    const auto with = [](auto change) {
        BanFilters filters;
        change(filters);
        return filters;
    };
    QTest::newRow("no filter") << BanFilters{} << BanCounts{3, 1, 3, 3, 7} << QList<int>{7, 6, 5, 4, 3, 2, 1};
    // "lPh" is found inside "Alpha" and "ALPHA-2" ignoring case; both are running and only ban 2
    // is permanent, giving {2, 0, 0, 1, 2}.
    QTest::newRow("nickname, any letter case") << with([](BanFilters& f) { f.nickname = QStringLiteral("lPh"); })
                                               << BanCounts{2, 0, 0, 1, 2} << QList<int>{2, 1};
    QTest::newRow("Cyrillic nickname, any letter case")
        << with([](BanFilters& f) { f.nickname = QStringLiteral("ВАС"); }) << BanCounts{0, 0, 1, 0, 1} << QList<int>{7};
    QTest::newRow("address anywhere in the text") << with([](BanFilters& f) { f.address = QStringLiteral("10.0."); })
                                                  << BanCounts{2, 1, 1, 1, 4} << QList<int>{6, 4, 3, 1};
    // The type must equal the label: bans 2, 5 and 6. Ban 5 is run out, so off is 1.
    QTest::newRow("type equal") << with([](BanFilters& f) { f.type = QStringLiteral("Permanent"); })
                                << BanCounts{2, 0, 1, 3, 3} << QList<int>{6, 5, 2};
    // Unlike the nickname, the type is compared with letter case, so "5 minutes" misses "5
    // Minutes".
    QTest::newRow("type in other letter case matches nothing")
        << with([](BanFilters& f) { f.type = QStringLiteral("5 minutes"); }) << BanCounts{} << QList<int>{};
    QTest::newRow("nickname matching nothing")
        << with([](BanFilters& f) { f.nickname = QStringLiteral("zzz"); }) << BanCounts{} << QList<int>{};
    QTest::newRow("run-out hidden, still counted")
        << with([](BanFilters& f) { f.showOff = false; }) << BanCounts{3, 1, 3, 2, 7} << QList<int>{6, 3, 2, 1};
    QTest::newRow("running hidden") << with([](BanFilters& f) { f.showOK = false; }) << BanCounts{3, 1, 3, 1, 7}
                                    << QList<int>{7, 5, 4, 3};
    QTest::newRow("last hour hidden") << with([](BanFilters& f) { f.show5M = false; }) << BanCounts{3, 1, 3, 3, 7}
                                      << QList<int>{7, 6, 5, 4, 2, 1};
    // Address "10.0." keeps bans 1, 3, 4 and 6 in the counts; hiding Running leaves 4 and 3
    // listed, and neither is permanent, so permanent is 0.
    QTest::newRow("address and hidden class combine") << with([](BanFilters& f) {
        f.address = QStringLiteral("10.0.");
        f.showOK = false;
    }) << BanCounts{2, 1, 1, 0, 4} << QList<int>{4, 3};
}

// The fields are compared one at a time so a failure names the field; the model's stored counts
// must then equal what the refresh returned.
void TestBanList::countsFollowFiltersAndHiddenClasses() {
    QFETCH(BanFilters, filters);
    QFETCH(BanCounts, counts);
    QFETCH(QList<int>, numbers);

    Fixture f;
    AddFilterBans(*f.store);
    const BanCounts got = f.model.RefreshBanList(*f.store, filters, FilterNow);
    QCOMPARE(got.ok, counts.ok);
    QCOMPARE(got.fiveMinutes, counts.fiveMinutes);
    QCOMPARE(got.off, counts.off);
    QCOMPARE(got.permanent, counts.permanent);
    QCOMPARE(got.all, counts.all);
    QCOMPARE(f.model.counts(), got);
    QCOMPARE(f.Numbers(), numbers);
}

// The address filter searches the IP and the Steam account. Record 1's account is found under
// another prefix, under its own bracket form, and by its digits. "STEAM_0:1:777" finds no one, so
// the middle number matters.
void TestBanList::addressFilterFindsTheAccountInAnyForm_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QList<int>>("numbers");
    QTest::newRow("another prefix") << "STEAM_1:0:777" << QList<int>{1};
    QTest::newRow("the account's own form") << "[U:1:1554]" << QList<int>{1};
    QTest::newRow("part of the id, any letter case") << "steam_0:1" << QList<int>{2};
    QTest::newRow("digits of the id") << "777" << QList<int>{1};
    QTest::newRow("part of an address") << "10." << QList<int>{4, 3, 1};
    QTest::newRow("an account nobody holds") << "STEAM_0:1:777" << QList<int>{};
}

// Ban 4 holds the lines of ban 1's id, stamped with another start: a number handed out again.
void TestBanList::addressFilterFindsTheAccountInAnyForm() {
    QFETCH(QString, address);
    QFETCH(QList<int>, numbers);
    Fixture f;
    // Unlike Add, this derives the end from the start and the permanent duration, and sets which
    // of IP and ID the ban holds on.
    const auto add = [&](const QString& nickname, const QString& ip, const QString& id, IdMatch match) {
        BanRecord record;
        record.nickname = nickname;
        record.ip = ip;
        record.type = PermanentLabel;
        record.minutes = Duration(DurationChoice::Permanent).minutes;
        record.start = {12, 0, 13, 3, 2009};
        record.end = DeriveEnd(record.start, record.minutes);
        record.steamId = id;
        record.match = match;
        return f.store->AppendRecord(record);
    };
    add(QStringLiteral("Alpha"), QStringLiteral("10.0.0.7"), QStringLiteral("STEAM_0:0:777"), IdMatch::Both);
    add(QStringLiteral("Beta"), QString(), QStringLiteral("STEAM_0:1:55"), IdMatch::Id);
    add(QStringLiteral("Gamma"), QStringLiteral("10.1.1.1"), QString(), IdMatch::Ip);
    const int stale = add(QStringLiteral("Stale"), QStringLiteral("10.2.2.2"), QString(), IdMatch::Ip);
    // Writes straight into the stored fields after the append, so record 4 carries record 1's id
    // with a stamp that is not its own start.
    f.store->WriteText(BanField::BanSteamId, stale, QStringLiteral("STEAM_0:0:777"));
    f.store->WriteText(BanField::BanSteamIdAt, stale, QStringLiteral("1/1/2001@00:00"));

    BanFilters filters;
    filters.address = address;
    f.model.RefreshBanList(*f.store, filters, FilterNow);
    // The stale record 4 is found only by its IP, as "10." shows: neither its id nor the digits
    // "777" reach it.
    QCOMPARE(f.Numbers(), numbers);

    // The column shows the account as the engine writes it, and nothing for the stranger's id.
    f.model.RefreshBanList(*f.store, BanFilters{}, FilterNow);
    QCOMPARE(f.model.headerData(BanListModel::SteamIdColumn, Qt::Horizontal).toString(), QStringLiteral("SteamID"));
    // RowOfRecord maps a record number to its current row, so the check does not depend on the
    // list order.
    QCOMPARE(f.Text(f.model.RowOfRecord(1), BanListModel::SteamIdColumn), QStringLiteral("STEAM_0:0:777"));
    QCOMPARE(f.model.row(f.model.RowOfRecord(2)).steamId, QStringLiteral("STEAM_0:1:55"));
    QCOMPARE(f.Text(f.model.RowOfRecord(stale), BanListModel::SteamIdColumn), QString());
    QCOMPARE(f.Text(f.model.RowOfRecord(1), BanListModel::AddressColumn), QStringLiteral("10.0.0.7"));
}

// NoFilter holds only for default filters. A nickname of one blank is already a filter, so the
// text is not trimmed, and hiding any single class counts as well.
void TestBanList::noFilterHoldsOnlyForTheStartState_data() {
    QTest::addColumn<BanFilters>("filters");
    QTest::addColumn<bool>("noFilter");

    QTest::newRow("start state") << BanFilters{} << true;
    BanFilters filters;
    filters.nickname = QStringLiteral(" ");
    QTest::newRow("a blank nickname") << filters << false;
    filters = {};
    filters.address = QStringLiteral("1");
    QTest::newRow("address") << filters << false;
    filters = {};
    filters.type = QStringLiteral("show all");
    QTest::newRow("type in other letter case") << filters << false;
    filters = {};
    filters.show5M = false;
    QTest::newRow("a hidden class") << filters << false;
}

void TestBanList::noFilterHoldsOnlyForTheStartState() {
    QFETCH(BanFilters, filters);
    QFETCH(bool, noFilter);
    QCOMPARE(filters.NoFilter(), noFilter);
}

// Takes the first two numbers of an address and returns them as "a.b.". Leading zeros stay as
// typed, a plus sign is dropped but a minus kept, blanks are skipped, and any non-digit separator
// counts. Everything after the second number, a port included, is ignored.
void TestBanList::subnetFilterTextTakesTheFirstTwoNumbers_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("filter"); // null: no filter

    QTest::newRow("address") << "192.168.4.20"
                             << "192.168.";
    QTest::newRow("player address") << "10.0.0.7"
                                    << "10.0.";
    QTest::newRow("numbers with leading zeros as typed") << "010.001.2.3"
                                                         << "010.001.";
    QTest::newRow("plus sign dropped, minus kept") << "+5.-3.1.1"
                                                   << "5.-3.";
    QTest::newRow("blanks before numbers and separators") << "  10 . 0 .0.7"
                                                          << "10.0.";
    QTest::newRow("other separators") << "10-0-0-7"
                                      << "10.0.";
    QTest::newRow("only two numbers") << "83.149"
                                      << "83.149.";
    QTest::newRow("with a port") << "83.149.12.5:27005"
                                 << "83.149.";
    // No value when there is no second number: free text, one number, empty text, a number too big
    // to read, or letters in the second place.
    QTest::newRow("free text") << "unknown" << QString();
    QTest::newRow("no second number") << "10." << QString();
    QTest::newRow("one number") << "10" << QString();
    QTest::newRow("empty") << "" << QString();
    QTest::newRow("missing value") << "0" << QString();
    QTest::newRow("too big a number") << "99999999999.1.1.1" << QString();
    QTest::newRow("letters after a dot") << "10.x.1.1" << QString();
}

void TestBanList::subnetFilterTextTakesTheFirstTwoNumbers() {
    QFETCH(QString, address);
    QFETCH(QString, filter);
    const std::optional<QString> got = SubnetFilterText(address);
    // The expected column is compared by nullness, so an empty expectation means no value; a data
    // row given as "" would be empty but not null.
    QCOMPARE(got.has_value(), !filter.isNull());
    if (got) {
        QCOMPARE(*got, filter);
    }
}

// Hand-damaged files must still list every record with a nickname, with each cell readable, and
// the command line's lines must match the window row for row.
void TestBanList::damagedFileStillGivesACompleteList_data() {
    QTest::addColumn<QByteArray>("banlist");
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QList<int>>("numbers");
    QTest::addColumn<BanCounts>("counts");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("text"); // of the first row in `column`

    // Three records ending in 2010, so all are Running at 10 March 2009. The Counter rows below
    // show that the listing ignores whatever Counter holds.
    const QByteArray three = "[NICKNAME]\r\n1=One\r\n2=Two\r\n3=Three\r\n"
                             "[BAN_END_YEAR]\r\n1=2010\r\n2=2010\r\n3=2010\r\n";
    // Text that is not a number reads as 0: day "5th" and hour "ab" give "0/3/2008@00:00". End
    // year "next year" reads 0, so the ban is run out.
    QTest::newRow("letters for numbers")
        << QByteArray("[NICKNAME]\r\n1=Player\r\n[BAN_DAY]\r\n1=5th\r\n[BAN_MOUNTH]\r\n1=3\r\n[BAN_YEAR]\r\n1=2008\r\n"
                      "[BAN_HOUR]\r\n1=ab\r\n[BAN_END_YEAR]\r\n1=next year\r\n[BAN_END_MN]\r\n1=12\r\n")
        << QByteArray() << QList<int>{1} << BanCounts{0, 0, 1, 0, 1} << int(BanListModel::StartColumn)
        << "0/3/2008@00:00";
    // A record with only a nickname lists, and each missing value reads as "0", so the address
    // shows "0".
    QTest::newRow("only a nickname") << QByteArray("[NICKNAME]\r\n5=Lonely\r\n") << QByteArray() << QList<int>{5}
                                     << BanCounts{0, 0, 1, 0, 1} << int(BanListModel::AddressColumn) << "0";
    QTest::newRow("missing comment reads 0")
        << QByteArray("[NICKNAME]\r\n5=Lonely\r\n") << QByteArray() << QList<int>{5} << BanCounts{0, 0, 1, 0, 1}
        << int(BanListModel::CommentColumn) << "0";
    QTest::newRow("Counter lower than the records")
        << three << QByteArray("[MainData]\r\nCounter=1\r\n") << QList<int>{3, 2, 1} << BanCounts{3, 0, 0, 0, 3}
        << int(BanListModel::NicknameColumn) << "Three";
    QTest::newRow("Counter negative") << three << QByteArray("[MainData]\r\nCounter=-5\r\n") << QList<int>{3, 2, 1}
                                      << BanCounts{3, 0, 0, 0, 3} << int(BanListModel::NicknameColumn) << "Three";
    QTest::newRow("Counter huge") << three << QByteArray("[MainData]\r\nCounter=2147483647\r\n") << QList<int>{3, 2, 1}
                                  << BanCounts{3, 0, 0, 0, 3} << int(BanListModel::NicknameColumn) << "Three";
    QTest::newRow("Counter not a number")
        << three << QByteArray("[MainData]\r\nCounter=lots\r\n") << QList<int>{3, 2, 1} << BanCounts{3, 0, 0, 0, 3}
        << int(BanListModel::NicknameColumn) << "Three";
    // Day 41 of March 2009 rolls over to 10 April 2009 at 12:00, exactly 31 days after the "now"
    // of 10 March 12:00, so the remaining text is "31d 0h 0m ".
    QTest::newRow("end 31 March plus ten days")
        << QByteArray(
               "[NICKNAME]\r\n1=P\r\n[BAN_END_YEAR]\r\n1=2009\r\n[BAN_END_MN]\r\n1=3\r\n[BAN_END_DAY]\r\n1=41\r\n"
               "[BAN_END_HOUR]\r\n1=12\r\n[BAN_END_MIN]\r\n1=0\r\n")
        << QByteArray() << QList<int>{1} << BanCounts{1, 0, 0, 0, 1} << int(BanListModel::RemainingColumn)
        << "31d 0h 0m ";
    // With 30 February as its end and no hour or minute given, the ban lists as run out on 10
    // March 2009.
    QTest::newRow("end 30 February")
        << QByteArray(
               "[NICKNAME]\r\n1=P\r\n[BAN_END_YEAR]\r\n1=2009\r\n[BAN_END_MN]\r\n1=2\r\n[BAN_END_DAY]\r\n1=30\r\n")
        << QByteArray() << QList<int>{1} << BanCounts{0, 0, 1, 0, 1} << int(BanListModel::RemainingColumn) << "-";
    // A month past 12 still gives a running ban, and its remaining text reads ">2month".
    QTest::newRow("end month 13")
        << QByteArray(
               "[NICKNAME]\r\n1=P\r\n[BAN_END_YEAR]\r\n1=2009\r\n[BAN_END_MN]\r\n1=13\r\n[BAN_END_DAY]\r\n1=3\r\n")
        << QByteArray() << QList<int>{1} << BanCounts{1, 0, 0, 0, 1} << int(BanListModel::RemainingColumn) << ">2month";
    // The largest and smallest int values in the end parts do not stop the read; the ban is
    // Running with ">1year" left.
    QTest::newRow("end parts far out of range")
        << QByteArray("[NICKNAME]\r\n1=P\r\n[BAN_END_YEAR]\r\n1=2147483647\r\n[BAN_END_MN]\r\n1=-2147483648\r\n"
                      "[BAN_END_DAY]\r\n1=2147483647\r\n[BAN_END_HOUR]\r\n1=-2147483648\r\n")
        << QByteArray() << QList<int>{1} << BanCounts{1, 0, 0, 0, 1} << int(BanListModel::RemainingColumn) << ">1year";
    // Nickname and comment of 100000 characters still let record 2 be read after them; the loop
    // below checks that the cells are cut to at most 2047 characters.
    QTest::newRow("a line of 100000 characters")
        << (QByteArray("[NICKNAME]\r\n1=") + QByteArray(100000, 'n') +
            "\r\n2=Next\r\n[BAN_COMMENT]\r\n1=" + QByteArray(100000, 'c') + "\r\n")
        << QByteArray() << QList<int>{2, 1} << BanCounts{0, 0, 2, 0, 2} << int(BanListModel::NicknameColumn) << "Next";
    // NUL, control and high bytes in values do not lose a record, and a line without a key is
    // passed over. Both bans have no end, so both are run out, and record 2 still counts as
    // permanent by its type.
    QTest::newRow("binary bytes") << (QByteArray("[NICKNAME]\r\n1=\x01\x02\xff\x98\x7f\t") + QByteArray(3, '\0') +
                                      "x\r\n2=Ok\r\n[IP]\r\n1=" + QByteArray("\xc0\xc1\x00\x1b", 4) +
                                      "\r\n\xff\xfe\r\n[BAN_TYPE]\r\n2=Permanent\r\n")
                                  << QByteArray() << QList<int>{2, 1} << BanCounts{0, 0, 2, 1, 2}
                                  << int(BanListModel::TypeColumn) << "Permanent";
    // Only a plain decimal key is a record number: letters, a minus sign, leading zeros and a
    // number beyond int are all passed over, leaving record 4.
    QTest::newRow("keys that are no record numbers")
        << QByteArray("[NICKNAME]\r\nabc=Letters\r\n-1=Negative\r\n007=Padded\r\n99999999999=Big\r\n4=Four\r\n")
        << QByteArray() << QList<int>{4} << BanCounts{0, 0, 1, 0, 1} << int(BanListModel::NicknameColumn) << "Four";
    // A nickname of "0" or an empty one drops the record from the list.
    QTest::newRow("deleted and empty nicknames are skipped")
        << QByteArray("[NICKNAME]\r\n1=0\r\n2=\r\n3=Kept\r\n") << QByteArray() << QList<int>{3}
        << BanCounts{0, 0, 1, 0, 1} << int(BanListModel::NicknameColumn) << "Kept";
    // No files at all give an empty list and zero counts; the column and text are unused because
    // there is no row.
    QTest::newRow("no file at all") << QByteArray() << QByteArray() << QList<int>{} << BanCounts{} << 0 << QString();

    QByteArray everyByte; // every byte that is no line break, as a nickname: the Windows-1251 table in full
    for (int c = 1; c < 256; ++c) {
        if (c != '\r' && c != '\n') {
            everyByte += char(c);
        }
    }
    // The nickname holds every non-line-break byte; the comment's bytes must read as the Cyrillic
    // name expected.
    QTest::newRow("every Windows-1251 byte")
        << (QByteArray("[NICKNAME]\r\n1=x") + everyByte + "\r\n[BAN_COMMENT]\r\n1=\xc2\xe0\xf1\xff\r\n") << QByteArray()
        << QList<int>{1} << BanCounts{0, 0, 1, 0, 1} << int(BanListModel::CommentColumn) << QStringLiteral("Вася");
    // A leading UTF-8 byte order mark makes the file read as UTF-8. A broken sequence does not
    // drop the record, and 3000 letters are cut to 2047.
    QTest::newRow("UTF-8 file with a broken sequence and an overlong text")
        << (QByteArray("\xef\xbb\xbf[NICKNAME]\r\n1=\xd0\x92\xd0\xb0\xc3 x\r\n2=") + QByteArray(3000, 'a') +
            "\r\n[IP]\r\n1=\xd0\x92" + QByteArray(2100, 'b') + "\r\n")
        << QByteArray() << QList<int>{2, 1} << BanCounts{0, 0, 2, 0, 2} << int(BanListModel::NicknameColumn)
        << QString(2047, QLatin1Char('a'));
    // The key's blanks and the value's double quotes are stripped, giving "Quoted". A repeated key
    // keeps its first value, and a section in lower case does not add record 3 to the list.
    QTest::newRow("quotes, doubled keys and blanks")
        << QByteArray("[NICKNAME]\r\n 2 = \"Quoted\" \r\n2=Second\r\n1='x\r\n[nickname]\r\n3=Later\r\n"
                      "[BAN_TYPE]\r\n2=''\r\n")
        << QByteArray() << QList<int>{2, 1} << BanCounts{0, 0, 2, 0, 2} << int(BanListModel::NicknameColumn)
        << "Quoted";
    // Records 1 and 2000000000 are listed without filling the gap between them. Ending in 2100
    // makes High running, while ending in 2000 makes Low run out.
    QTest::newRow("numbers far apart")
        << QByteArray("[NICKNAME]\r\n1=Low\r\n2000000000=High\r\n[BAN_END_YEAR]\r\n2000000000=2100\r\n1=2000\r\n"
                      "[BAN_END_MN]\r\n2000000000=1\r\n")
        << QByteArray() << QList<int>{2000000000, 1} << BanCounts{1, 0, 1, 0, 2} << int(BanListModel::NicknameColumn)
        << "High";
}

// Files are written only for non-empty data, so the "no file at all" row leaves the folder empty.
void TestBanList::damagedFileStillGivesACompleteList() {
    QFETCH(QByteArray, banlist);
    QFETCH(QByteArray, settings);
    QFETCH(QList<int>, numbers);
    QFETCH(BanCounts, counts);
    QFETCH(int, column);
    QFETCH(QString, text);

    Fixture f;
    if (!banlist.isEmpty()) {
        WriteAll(f.dir.filePath(BanStore::BanListName), banlist);
    }
    if (!settings.isEmpty()) {
        WriteAll(f.dir.filePath(BanStore::SettingsName), settings);
    }
    const BanCounts got = f.model.RefreshBanList(*f.store, BanFilters{}, At(2009, 3, 10, 12, 0));
    QCOMPARE(f.Numbers(), numbers);
    QCOMPARE(got, counts);
    if (!numbers.isEmpty()) {
        QCOMPARE(f.Text(0, column), text);
    }
    // Every cell reads; overlong values come back cut to what the files can hold.
    for (int row = 0; row < f.model.rowCount(); ++row) {
        for (int c = 0; c < f.model.columnCount(); ++c) {
            QVERIFY(f.model.index(row, c).data().toString().size() <= 2047);
        }
    }
    // The command line's list says what the window shows, row for row, though it reads the file its own faster
    // way: one field at a time for a block of records, straight to UTF-8.
    const auto oneLine = [](QString text) {
        for (QChar& c : text) {
            if (c.unicode() < 0x20 || c.unicode() == 0x7F) {
                c = QLatin1Char(' ');
            }
        }
        return text;
    };
    QStringList shown;
    for (int i = 0; i < f.model.rowCount(); ++i) {
        const BanRow r = f.model.row(i);
        // Field order of a listed line: status word, nickname, IP, start, type, remaining, reason,
        // comment, SteamID. Only the fields taken straight from the file are cleaned of control
        // characters.
        shown += QStringList{StatusWord(r.status),
                             oneLine(r.nickname),
                             oneLine(r.ip),
                             r.start,
                             oneLine(r.type),
                             r.remaining,
                             r.reason,
                             oneLine(r.comment),
                             r.steamId}
                     .join(QLatin1Char('\t'));
    }
    const QStringList listed = ListLines(*f.store, At(2009, 3, 10, 12, 0));
    QCOMPARE(listed, shown);
    // The lines hold no carriage return anywhere, though the files end lines with CR LF.
    QVERIFY(!listed.join(QLatin1Char('\n')).contains(QLatin1Char('\r')));
}

void TestBanList::sortUsesTheColumnsValue_data() {
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("ascending");
    QTest::addColumn<QList<int>>("numbers");

    // Starts 1: 5/3/2008, 2: 10/2/2009, 3: 28/12/2008, 4: none (0/0/0); as text 1, 2, 3 would sort 4, 2, 3, 1.
    QTest::newRow("start as time, ascending") << int(BanListModel::StartColumn) << true << QList<int>{4, 1, 3, 2};
    QTest::newRow("start as time, descending") << int(BanListModel::StartColumn) << false << QList<int>{2, 3, 1, 4};
    QTest::newRow("address as numbers") << int(BanListModel::AddressColumn) << true << QList<int>{2, 3, 1, 4};
    // Types sort by duration, not text length: "0", then "5 Minutes" before "2 Hours" even though
    // it is longer as text, and Permanent last.
    QTest::newRow("type by length") << int(BanListModel::TypeColumn) << true << QList<int>{4, 3, 1, 2};
    // Ends in order are 5/3/2008, 28/12/2008, 1/1/2100 and 15/2/2108, giving records 1, 3, 4, 2.
    QTest::newRow("remaining by end") << int(BanListModel::RemainingColumn) << true << QList<int>{1, 3, 4, 2};
    // Alpha, bravo, Charlie, delta: case is ignored, so lower-case "bravo" does not sort after the
    // capitals.
    QTest::newRow("nickname ignoring letter case")
        << int(BanListModel::NicknameColumn) << true << QList<int>{2, 4, 3, 1};
    // At 10 March 2009 records 4 and 2 are running and 3 and 1 are run out. Ascending puts Running
    // first, and equal statuses keep the higher record number first.
    QTest::newRow("status, ties newest first") << int(BanListModel::StatusColumn) << true << QList<int>{4, 2, 3, 1};
}

void TestBanList::sortUsesTheColumnsValue() {
    QFETCH(int, column);
    QFETCH(bool, ascending);
    QFETCH(QList<int>, numbers);

    Fixture f;
    Add(*f.store, {QStringLiteral("delta"),
                   QStringLiteral("83.1.1.1"),
                   QStringLiteral("2 Hours"),
                   {7, 4, 5, 3, 2008},
                   {9, 4, 5, 3, 2008},
                   {},
                   {}});
    Add(*f.store, {QStringLiteral("Alpha"),
                   QStringLiteral("9.1.1.1"),
                   QStringLiteral("Permanent"),
                   {12, 0, 10, 2, 2009},
                   {12, 0, 15, 2, 2108},
                   {},
                   {}});
    Add(*f.store, {QStringLiteral("Charlie"),
                   QStringLiteral("10.0.0.1"),
                   QStringLiteral("5 Minutes"),
                   {12, 0, 28, 12, 2008},
                   {12, 5, 28, 12, 2008},
                   {},
                   {}});
    Add(*f.store, {QStringLiteral("bravo"),
                   QStringLiteral("not an address"),
                   QStringLiteral("0"),
                   {0, 0, 0, 0, 0},
                   {0, 0, 1, 1, 2100},
                   {},
                   {}});
    // Before any sort the rows come in record order, newest first.
    f.model.RefreshBanList(*f.store, BanFilters{}, At(2009, 3, 10, 12, 0));
    QCOMPARE(f.Numbers(), (QList<int>{4, 3, 2, 1}));

    f.model.sort(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    QCOMPARE(f.Numbers(), numbers);
}

void TestBanList::sortKeepsSelectionOnTheSameRecord() {
    Fixture f;
    AddFilterBans(*f.store);
    f.model.RefreshBanList(*f.store, BanFilters{}, FilterNow);
    // A persistent index on row 1 must follow its record through the sort and keep its column.
    const QPersistentModelIndex held = f.model.index(1, BanListModel::AddressColumn);
    const int number = held.data(BanListModel::NumberRole).toInt();

    f.model.sort(BanListModel::NicknameColumn, Qt::AscendingOrder);
    QVERIFY(held.isValid());
    QCOMPARE(held.data(BanListModel::NumberRole).toInt(), number);
    QCOMPARE(held.column(), int(BanListModel::AddressColumn));
}

// A refresh replaces the rows with one model reset and no row inserts. A second BanStore on the
// same folder stands in for another program writing the files.
void TestBanList::refreshIsOneResetAndSeesChangesOnDisk() {
    Fixture f;
    AddFilterBans(*f.store);
    QSignalSpy resets(&f.model, &QAbstractItemModel::modelReset);
    QSignalSpy inserts(&f.model, &QAbstractItemModel::rowsInserted);
    f.model.RefreshBanList(*f.store, BanFilters{}, FilterNow);
    QCOMPARE(resets.count(), 1);
    QCOMPARE(inserts.count(), 0);
    QCOMPARE(f.model.rowCount(), 7);

    // Another copy of the program adds a ban: the next refresh lists it without being told.
    BanStore other(f.dir.path());
    Add(other, {QStringLiteral("Echo"),
                QStringLiteral("1.2.3.4"),
                QStringLiteral("1 Week"),
                {12, 0, 13, 3, 2009},
                {12, 0, 20, 3, 2009},
                {},
                {}});
    // The new record 8 is read without any notice to f.store, and it comes first as the newest.
    f.model.RefreshBanList(*f.store, BanFilters{}, FilterNow);
    QCOMPARE(f.model.rowCount(), 8);
    QCOMPARE(f.Text(0, BanListModel::NicknameColumn), QStringLiteral("Echo"));
}

// A tick that lists the same rows changes statuses and the time left in place: no reset, so the view keeps its
// selection and scroll position; a tick that hides a row, a sorted list, or a change on disk rebuild the rows.
void TestBanList::minuteTickWithTheSameRowsUpdatesInPlace() {
    Fixture f;
    Add(*f.store, {QStringLiteral("Long"),
                   QStringLiteral("10.0.0.1"),
                   QStringLiteral("Permanent"),
                   {12, 0, 1, 3, 2009},
                   {12, 0, 1, 3, 2109},
                   {},
                   {}});
    Add(*f.store, {QStringLiteral("Short"),
                   QStringLiteral("10.0.0.2"),
                   QStringLiteral("2 Hours"),
                   {10, 30, 10, 3, 2009},
                   {12, 30, 10, 3, 2009},
                   {},
                   {}});
    BanFilters hideRunOut;
    hideRunOut.showOff = false;
    QSignalSpy resets(&f.model, &QAbstractItemModel::modelReset);
    QSignalSpy changes(&f.model, &QAbstractItemModel::dataChanged);
    // At 11:00, Short ends at 12:30, which is before 12:00, so it is Running with "1h 30m " left.
    f.model.RefreshBanList(*f.store, hideRunOut, At(2009, 3, 10, 11, 0));
    QCOMPARE(resets.count(), 1);
    QCOMPARE(f.Text(0, BanListModel::RemainingColumn), QStringLiteral("1h 30m "));

    // At 12:10 Short is in its end's hour with 20 minutes left. The same two rows are listed, so
    // cells change through dataChanged and the reset count stays 1.
    const BanCounts lastHour = f.model.RefreshBanList(*f.store, hideRunOut, At(2009, 3, 10, 12, 10));
    QCOMPARE(resets.count(), 1);
    QVERIFY(changes.count() >= 2);
    QCOMPARE(f.Numbers(), (QList<int>{2, 1}));
    QCOMPARE(f.model.index(0, 0).data(BanListModel::StatusRole).toInt(), int(BanStatus::LastHour));
    QCOMPARE(f.Text(0, BanListModel::RemainingColumn), QStringLiteral("20m "));
    QCOMPARE(lastHour.fiveMinutes, 1);
    QCOMPARE(lastHour.ok, 1);

    // At 12:30 Short runs out and is hidden, so the row set changes and the model resets. The
    // counts still hold it: off 1, all 2.
    const BanCounts over = f.model.RefreshBanList(*f.store, hideRunOut, At(2009, 3, 10, 12, 30));
    QCOMPARE(resets.count(), 2);
    QCOMPARE(f.Numbers(), (QList<int>{1}));
    QCOMPARE(over.off, 1);
    QCOMPARE(over.all, 2);

    // The default filters list the run-out row again, so this refresh resets.
    f.model.RefreshBanList(*f.store, BanFilters{}, At(2009, 3, 10, 12, 31));
    QCOMPARE(resets.count(), 3);
    f.model.sort(BanListModel::NicknameColumn, Qt::AscendingOrder);
    QCOMPARE(f.Numbers(), (QList<int>{1, 2}));
    // After a sort, the next refresh resets and brings back record order.
    f.model.RefreshBanList(*f.store, BanFilters{}, At(2009, 3, 10, 12, 32));
    QCOMPARE(resets.count(), 4);
    QCOMPARE(f.Numbers(), (QList<int>{2, 1})); // record order again
    // Same rows in record order at the next minute: no reset.
    f.model.RefreshBanList(*f.store, BanFilters{}, At(2009, 3, 10, 12, 33));
    QCOMPARE(resets.count(), 4);

    BanStore other(f.dir.path());
    // A change on disk made through another store makes the next refresh rebuild the rows.
    other.WriteText(BanField::Nickname, 2, QStringLiteral("Renamed"));
    f.model.RefreshBanList(*f.store, BanFilters{}, At(2009, 3, 10, 12, 34));
    QCOMPARE(resets.count(), 5);
    QCOMPARE(f.Text(0, BanListModel::NicknameColumn), QStringLiteral("Renamed"));
}

// Checks the exact lines for three bans at 10 March 2009 12:10, newest first, each ending in an
// empty SteamID field and so in a tab.
void TestBanList::listLinesAreTabSeparatedRows() {
    Fixture f;
    ReasonSet reasons;
    reasons.Set(Reason::Cheat);
    reasons.Set(Reason::Swearing);
    Add(*f.store, {QStringLiteral("[PRO]Sniper"),
                   QStringLiteral("83.149.12.5"),
                   QStringLiteral("5 Minutes"),
                   {9, 5, 14, 12, 2008},
                   {9, 10, 14, 12, 2008},
                   QString(),
                   reasons});
    Add(*f.store, {QStringLiteral("Вася"),
                   QStringLiteral("10.0.0.7"),
                   QStringLiteral("Permanent"),
                   {14, 58, 10, 3, 2009},
                   {14, 58, 15, 3, 2108},
                   QStringLiteral("wallhack\tна de_dust2"),
                   {}});
    Add(*f.store, {QStringLiteral("Bravo"),
                   QStringLiteral("10.0.5.5"),
                   QStringLiteral("2 Hours"),
                   {10, 30, 10, 3, 2009},
                   {12, 30, 10, 3, 2009},
                   QStringLiteral("x"),
                   {}});

    // The window's rows with no filter, whatever filters a window may have.
    const QStringList lines = ListLines(*f.store, At(2009, 3, 10, 12, 10));
    // Bravo ends at 12:30, so it is LastHour with "20m ". The tab inside Вася's comment becomes a
    // blank, and Sniper's 2008 ban is run out, showing "-".
    const QStringList expected = {
        QStringLiteral("LastHour\tBravo\t10.0.5.5\t10/3/2009@10:30\t2 Hours\t20m \t\tx\t"),
        QStringLiteral("Running\tВася\t10.0.0.7\t10/3/2009@14:58\tPermanent\t>1year\t\twallhack на de_dust2\t"),
        QStringLiteral("RunOut\t[PRO]Sniper\t83.149.12.5\t14/12/2008@09:05\t5 Minutes\t-\tCHEAT/SWEARING\t\t"),
    };
    QCOMPARE(lines, expected);
}

// "meanwhile" picks what happens between the folder's first read and its next: another copy
// appends a ban, nothing changes, the store refreshes itself, or the ban file turns into a folder.
void TestBanList::folderHandsOverAReadOnlyWhileItIsCurrent_data() {
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<bool>("taken");
    QTest::newRow("another copy added a ban") << QStringLiteral("append") << true;
    QTest::newRow("nothing changed") << QString() << false;
    QTest::newRow("the store read the files itself") << QStringLiteral("append, then refresh") << false;
    QTest::newRow("the ban file cannot be read") << QStringLiteral("folder in its place") << false;
}

// The window's folder reads changed files on a worker thread and hands their entries over only while the store has
// not read the files since: entries from a read that is not taken would list another generation of the file.
void TestBanList::folderHandsOverAReadOnlyWhileItIsCurrent() {
    QFETCH(QString, meanwhile);
    QFETCH(bool, taken);
    // Uses its own folder instead of a Fixture, because the BanFolder supplies the store the test
    // reads.
    QTemporaryDir dir;
    BanStore other(dir.path());
    const Ban first{QStringLiteral("first"),
                    QStringLiteral("1.1.1.1"),
                    QStringLiteral("Permanent"),
                    {10, 0, 1, 3, 2009},
                    {10, 0, 1, 3, 2009},
                    QString(),
                    {}};
    Add(other, first);
    int reads = 0;
    std::optional<BanFolder::Entries> handed;
    PollingLockWait wait;
    // The callback counts the reads and keeps what was handed over: std::nullopt when the read was
    // not taken.
    BanFolder folder(dir.path(), wait, [&](std::optional<BanFolder::Entries> entries) {
        ++reads;
        handed = std::move(entries);
    });
    BanStore& store = folder.store();
    // Reads the files once on this thread, so the generation stands for the files before any
    // change below.
    store.Refresh();
    const quint64 before = store.Generation();
    if (meanwhile.startsWith(QLatin1String("append"))) {
        Ban second = first;
        second.nickname = QStringLiteral("second");
        Add(other, second);
    } else if (!meanwhile.isEmpty()) {
        // Replaces the ban file with a directory of the same name, so the worker's read of it
        // fails.
        QVERIFY(QFile::remove(dir.filePath(BanStore::BanListName)));
        QVERIFY(QDir(dir.path()).mkdir(BanStore::BanListName));
    }
    folder.ReadAgain();
    QVERIFY(folder.Reading());
    folder.ReadAgain(); // one read at a time
    if (meanwhile.endsWith(QLatin1String("refresh"))) {
        // The store reads the files itself while the worker reads, so the generation moves past
        // what the worker saw.
        store.Refresh();
    }
    const quint64 generation = store.Generation();
    // QTRY keeps processing events for up to 10 seconds, which lets the read's posted end run the
    // callback exactly once.
    QTRY_COMPARE_WITH_TIMEOUT(reads, 1, 10000);
    QVERIFY(!folder.Reading());
    QCOMPARE(handed.has_value(), taken);
    if (taken) {
        // A taken read moves the generation forward and leaves the store up to date with the disk.
        // Its entries come newest first, 2 then 1.
        QVERIFY(store.Generation() != before);
        QVERIFY(!store.ChangedOnDisk());
        std::vector<int> numbers;
        for (const BanListModel::Entry& entry : *handed) {
            numbers.push_back(entry.number);
        }
        QCOMPARE(numbers, (std::vector<int>{2, 1}));
        QCOMPARE(store.ReadText(BanField::Nickname, 2), QStringLiteral("second"));
    } else {
        QCOMPARE(store.Generation(), generation); // the store kept what it held
    }
}

// A window closed while its folder reads: the read finishes on its own, and nothing of the window is called.
void TestBanList::folderGoneWhileReadingHearsNothingOfIt() {
    QTemporaryDir dir;
    BanStore other(dir.path());
    Add(other, {QStringLiteral("first"),
                QStringLiteral("1.1.1.1"),
                QStringLiteral("Permanent"),
                {10, 0, 1, 3, 2009},
                {10, 0, 1, 3, 2009},
                QString(),
                {}});
    bool called = false;
    PollingLockWait wait;
    {
        // The folder is destroyed at the end of this block while its read may still run.
        BanFolder folder(dir.path(), wait, [&](std::optional<BanFolder::Entries>) { called = true; });
        folder.ReadAgain();
    }
    // The folder waited for its read, whose end is posted to this thread by now: it must find no one to call.
    QCoreApplication::processEvents();
    QVERIFY(!called);
}

// Runs the tests with a QCoreApplication and no widgets; the moc include is needed because the
// Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestBanList)
#include "tst_banlist.moc"
