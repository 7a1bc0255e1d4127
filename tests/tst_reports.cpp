/*
 * Tests the ban-list reports: the text export and its exact line format, how writing the export
 * file fails or is refused, reading the first two numbers of an address, grouping bans by those
 * numbers, and counting one day's bans by hour. Each test opens a BanStore over a temporary
 * folder. The folder's files are either copied from test data or written by hand through BanFile.
 * The test then calls a report function and compares bytes, error messages or counts. Tests that
 * need a file size limit or dropped privileges run the export in a child through RunInChild and
 * judge the child by its exit code alone.
 */
#include "data/banstore.h"
#include "data/nabrixerror.h"
#include "failure.h"
#include "files.h"
#include "reports/export.h"
#include "reports/hourcounts.h"
#include "reports/subnettree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The export is compared as raw bytes, so Cyrillic text in a UTF-8 literal is first turned into
// its windows-1251 bytes; the UTF-8 bytes themselves would never match.
QByteArray Cp1251(const char* utf8) {
    QStringEncoder encoder("windows-1251");
    return encoder.encode(QString::fromUtf8(utf8));
}

// A ban file of number -> (section -> value) lines, in the old program's form.
QByteArray BanFile(const QList<std::pair<QByteArray, QList<std::pair<int, QByteArray>>>>& sections) {
    QByteArray file;
    for (const auto& [name, lines] : sections) {
        file += "[" + name + "]\r\n";
        for (const auto& [number, value] : lines) {
            file += QByteArray::number(number) + "=" + value + "\r\n";
        }
    }
    return file;
}

} // namespace

class TestReports final : public QObject {
    Q_OBJECT

private slots:
    void exportOfLegacyFileIsByteExact();
    void exportLinePieces_data();
    void exportLinePieces();
    void exportWithNoBanIsEmptyFile();
    void failedExportLeavesOldFileWhole();
    void exportIntoMissingPlaceCannotCreate();
    void exportOverReadOnlyFileIsRefused();
    void firstTwoNumbers_data();
    void firstTwoNumbers();
    void subnetGroupsAndMarks();
    void bansByHourOfOneDay();

private:
    // Holds copies of the legacy ban list and settings for exportOfLegacyFileIsByteExact, and is
    // removed together with the test object.
    QTemporaryDir m_legacy;
};

void TestReports::exportOfLegacyFileIsByteExact() {
    // The store reads both files from its folder, so both are copied. QFile::copy refuses an
    // existing target, which the fresh temporary folder rules out.
    for (const QString& name : {BanStore::BanListName, BanStore::SettingsName}) {
        QVERIFY(QFile::copy(QStringLiteral(NABRIX_TEST_DATA "/legacy/") + name, m_legacy.filePath(name)));
    }
    BanStore store(m_legacy.path());
    const QString out = m_legacy.filePath(QStringLiteral("banlist_txt.txt"));
    ExportToFile(store, out);
    const QByteArray expected =
        Cp1251("Петя (IP:10.1.0.9) banned: '5/3/2008@07:04' ban type: '2 Hours' Reason: '' Comment: 'второй раз'\r\n"
               "__!!!SUBNET!!!__ (IP:172.16.0.0) banned: '15/3/2009@22:30' ban type: 'Permanent' Reason: '' "
               "Comment: ''\r\n"
               "[PRO]Sniper (IP:83.149.12.5) banned: '14/12/2008@09:05' ban type: '5 Minutes' "
               "Reason: 'CHEAT/SWEARING' Comment: ''\r\n"
               "Petya (IP:010.001.2.3) banned: '27/2/2009@12:00' ban type: '3 Days' Reason: 'RED GLOW' "
               "Comment: ''\r\n"
               "Мамонт (IP:10.1.7.7) banned: '28/12/2008@10:00' ban type: 'Permanent' Reason: 'AIM/WH/SWEARING' "
               "Comment: 'wallhack на de_dust2'\r\n");
    QCOMPARE(ReadAll(out), expected);
}

// Each row is a hand-made ban-list file and the whole export text expected from it.
void TestReports::exportLinePieces_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("line");
    // A record with only a nickname reads 0 for every number, for the IP and for the comment,
    // while its reason stays empty.
    QTest::newRow("missing keys read 0") << BanFile({{"NICKNAME", {{1, "x"}}}})
                                         << QByteArray("x (IP:0) banned: '0/0/0@00:00' ban type: '0' Reason: '' "
                                                       "Comment: '0'\r\n");
    // BAN_SW=1 alone yields the reason 'SWEARENG', and hour 9 and minute 5 print as 09:05.
    QTest::newRow("swearing alone") << BanFile({{"NICKNAME", {{1, "x"}}},
                                                {"BAN_HOUR", {{1, "9"}}},
                                                {"BAN_MINUTE", {{1, "5"}}},
                                                {"BAN_DAY", {{1, "5"}}},
                                                {"BAN_MOUNTH", {{1, "3"}}},
                                                {"BAN_YEAR", {{1, "2009"}}},
                                                {"BAN_SW", {{1, "1"}}},
                                                {"BAN_COMMENT", {{1, ""}}}})
                                    << QByteArray("x (IP:0) banned: '5/3/2009@09:05' ban type: '0' Reason: 'SWEARENG' "
                                                  "Comment: ''\r\n");
    // Nicknames "0" and "" produce no line, and number 5, which has BAN_CHEAT but no nickname,
    // produces none either. Lines follow number order, 3 then 4, though the file lists 4 first.
    QTest::newRow("not live and deleted numbers leave no line")
        << BanFile({{"NICKNAME", {{1, "0"}, {2, ""}, {4, "b"}, {3, "a"}}}, {"BAN_CHEAT", {{5, "1"}}}})
        << QByteArray("a (IP:0) banned: '0/0/0@00:00' ban type: '0' Reason: '' Comment: '0'\r\n"
                      "b (IP:0) banned: '0/0/0@00:00' ban type: '0' Reason: '' Comment: '0'\r\n");
    // The byte 0x98 passes through the export unchanged instead of being replaced.
    QTest::newRow("byte kept that the code page leaves undefined")
        << BanFile({{"NICKNAME", {{1, "a\x98z"}}}})
        << QByteArray("a\x98z (IP:0) banned: '0/0/0@00:00' ban type: '0' Reason: '' Comment: '0'\r\n");
}

void TestReports::exportLinePieces() {
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, line);
    QTemporaryDir dir;
    WriteAll(dir.filePath(BanStore::BanListName), file);
    // The settings are written for every row, so the output depends only on the row's ban-list
    // file.
    WriteAll(dir.filePath(BanStore::SettingsName), "[MainData]\r\nCounter=-3\r\n"); // never hides a record
    BanStore store(dir.path());
    QCOMPARE(ExportText(store), line);
}

// An empty store still creates the output file, truncating what was there before.
void TestReports::exportWithNoBanIsEmptyFile() {
    QTemporaryDir dir;
    BanStore store(dir.path());
    const QString out = dir.filePath(QStringLiteral("out.txt"));
    WriteAll(out, "old contents");
    ExportToFile(store, out);
    QVERIFY(QFile::exists(out));
    QCOMPARE(ReadAll(out), QByteArray());
    // Exporting only reads, so an empty store does not create its ban-list file as a side effect.
    QVERIFY(!QFile::exists(dir.filePath(BanStore::BanListName)));
}

void TestReports::failedExportLeavesOldFileWhole() {
    QTemporaryDir dir;
    BanStore store(dir.path());
    BanRecord ban;
    ban.nickname = QStringLiteral("Вася");
    ban.ip = QStringLiteral("10.0.0.7");
    ban.comment = QString(1500, QLatin1Char('c'));
    // Ten records with 1500-character comments make the export far larger than the 4096-byte limit
    // set below, so the write fails partway through.
    for (int i = 0; i < 10; ++i) {
        store.AppendRecord(ban);
    }
    const QString out = dir.filePath(QStringLiteral("export.txt"));
    WriteAll(out, "the old export\r\n");
    // The size limit is applied inside the child, so it never touches the test process. The
    // lambda's result is the exit code: 0 for the expected "Stream write error", 2 for any other
    // NabrixError, 1 if the export succeeded.
    const ChildResult result = RunInChild([&] {
        LimitFileSize(4096);
        try {
            ExportToFile(store, out);
        } catch (const NabrixError& error) {
            return error.message() == QStringLiteral("Stream write error") ? 0 : 2;
        }
        return 1;
    });
    QCOMPARE(result.exitCode, 0);
    // The old contents are still whole, so a failed export never replaces the target file.
    QCOMPARE(ReadAll(out), QByteArray("the old export\r\n"));
    // QDir::Hidden also counts dot-named files, so a leftover temporary export of any name would
    // raise the count above three.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 3); // no temporary file left
}

void TestReports::exportIntoMissingPlaceCannotCreate() {
    QTemporaryDir dir;
    // A plain file named "file" stands where the export's folder should be, so that folder can
    // neither exist nor be created.
    WriteAll(dir.filePath(QStringLiteral("file")), "x");
    BanStore store(dir.path());
    const QString out = dir.filePath(QStringLiteral("file/export.txt"));
    try {
        ExportToFile(store, out);
        QFAIL("an export below a plain file succeeded");
    } catch (const NabrixError& error) {
        QCOMPARE(error.message(), QStringLiteral("Cannot create file %1: there is no folder %2")
                                      .arg(out, dir.filePath(QStringLiteral("file"))));
    }
    // The blocking file is left as it was.
    QCOMPARE(ReadAll(dir.filePath(QStringLiteral("file"))), QByteArray("x"));
}

void TestReports::exportOverReadOnlyFileIsRefused() {
    QTemporaryDir dir;
    BanStore store(dir.path());
    BanRecord ban;
    ban.nickname = QStringLiteral("a");
    ban.ip = QStringLiteral("10.0.0.7");
    store.AppendRecord(ban);
    const QString out = dir.filePath(QStringLiteral("export.txt"));
    WriteAll(out, "kept\r\n");
    // The target is read-only, but the folder is writable by everyone. A non-root process could
    // therefore still create a new file there and move it over the target, yet the export must
    // refuse.
    QVERIFY(QFile::setPermissions(out, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                  QFile::ReadOther | QFile::WriteOther | QFile::ExeOther));
    // Root ignores permission bits on Unix, so privileges are dropped in a child before a fresh
    // store is opened there, and the test process keeps its own.
    const ChildResult result = RunInChild([&] {
        DropRootPrivileges();
        BanStore child(dir.path());
        try {
            ExportToFile(child, out);
        } catch (const NabrixError& error) {
            return error.message() == QStringLiteral("Unable to write to %1").arg(out) ? 0 : 2;
        }
        return 1;
    });
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(ReadAll(out), QByteArray("kept\r\n"));
    // The export must not make the file writable to get its way: no write bit is set afterwards.
    QCOMPARE(QFileInfo(out).permissions() & (QFile::WriteOwner | QFile::WriteOther), QFile::Permissions());
}

// Each row is an address, whether it reads as two numbers, and those numbers.
void TestReports::firstTwoNumbers_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("a");
    QTest::addColumn<int>("b");
    QTest::newRow("dotted") << "192.168.5.7" << true << 192 << 168;
    QTest::newRow("hyphens") << "192-168-5-7" << true << 192 << 168;
    QTest::newRow("blanks around separators") << "192 . 168 . 5 . 7" << true << 192 << 168;
    QTest::newRow("leading blanks") << "   192.168.5.7" << true << 192 << 168;
    // Leading zeros read as decimal, so "010" gives 10.
    QTest::newRow("leading zeros") << "010.001.2.3" << true << 10 << 1;
    QTest::newRow("signs") << "-1.+2.3.4" << true << -1 << 2;
    // Any non-digit works as a separator once there are two numbers, here ':'.
    QTest::newRow("two numbers are enough") << "10:20" << true << 10 << 20;
    QTest::newRow("one number") << "10" << false << 0 << 0;
    QTest::newRow("no digits") << "localhost" << false << 0 << 0;
    // Two separators in a row leave no second number.
    QTest::newRow("two separators") << "10..20" << false << 0 << 0;
    // A first number too large for an int makes the whole address unreadable.
    QTest::newRow("too large") << "99999999999.1" << false << 0 << 0;
}

void TestReports::firstTwoNumbers() {
    QFETCH(QString, address);
    QFETCH(bool, valid);
    QFETCH(int, a);
    QFETCH(int, b);
    // Returns an optional pair that is empty when the address does not read as two numbers.
    const auto numbers = FirstTwoNumbers(address);
    QCOMPARE(numbers.has_value(), valid);
    if (valid) {
        QCOMPARE(numbers->first, a);
        QCOMPARE(numbers->second, b);
    }
}

void TestReports::subnetGroupsAndMarks() {
    QTemporaryDir dir;
    WriteAll(dir.filePath(BanStore::BanListName), BanFile({{"NICKNAME",
                                                            {{1, "a"},
                                                             {2, "b"},
                                                             {3, "c"},
                                                             {4, "__!!!SUBNET!!!__"},
                                                             {5, "e"},
                                                             {6, "f"},
                                                             {7, "g"},
                                                             {8, "h"},
                                                             {9, "i"},
                                                             {10, "j"}}},
                                                           {"IP",
                                                            {{1, "10.1.200.7"},
                                                             {2, "192.168.1.1"},
                                                             {3, "010.001.2.3"},
                                                             {4, "192.168.0.0"},
                                                             {5, "5.5.5.5"},
                                                             {6, "free text"},
                                                             {7, "10.1.0.1"},
                                                             {8, "0"},
                                                             {9, "192 . 168 . 9 . 9"},
                                                             {10, "7.7.7.7"}}}}));
    WriteAll(dir.filePath(BanStore::SettingsName), "[MainData]\r\nCounter=2\r\n");
    BanStore store(dir.path());
    // Bans 5 and 10 sit alone in their subnets, and "free text" and "0" give no numbers, so only
    // the groups 192.168 (bans 2, 4, 9) and 10.1 (bans 1, 3, 7) remain. A group therefore needs at
    // least two bans.
    const std::vector<SubnetGroup> groups = BuildSubnetGroups(store);
    QCOMPARE(groups.size(), std::size_t(2));
    QCOMPARE(groups[0].key, QStringLiteral("192.168.x.x")); // first met at number 9
    // The records of a group run from the highest ban number down (9, 4, 2), each shown as the
    // address as stored with the nickname in parentheses.
    QCOMPARE(groups[0].records,
             QStringList({QStringLiteral("192 . 168 . 9 . 9 (i)"), QStringLiteral("192.168.0.0 (__!!!SUBNET!!!__)"),
                          QStringLiteral("192.168.1.1 (b)")}));
    // This group holds three records, one of them the "__!!!SUBNET!!!__" marker, and its label
    // adds "(!!!)" and the record count after two blanks.
    QCOMPARE(groups[0].Label(), QStringLiteral("192.168.x.x  (!!!) 3 records"));
    QCOMPARE(groups[1].key, QStringLiteral("10.1.x.x"));
    QCOMPARE(groups[1].records.size(), 3);
    QCOMPARE(groups[1].records.last(), QStringLiteral("10.1.200.7 (a)"));
    QCOMPARE(groups[1].records.at(1), QStringLiteral("010.001.2.3 (c)"));

    // Two bans show the bare key.
    WriteAll(dir.filePath(BanStore::BanListName),
             BanFile({{"NICKNAME", {{1, "a"}, {2, "a"}}}, {"IP", {{1, "1.2.3.4"}, {2, "1.2.3.4"}}}}));
    // The file was rewritten behind the store, so Refresh is called before grouping again.
    store.Refresh();
    const std::vector<SubnetGroup> two = BuildSubnetGroups(store);
    QCOMPARE(two.size(), std::size_t(1));
    QCOMPARE(two[0].Label(), QStringLiteral("1.2.x.x"));
    // The same nickname and address twice still make two records; nothing is removed as a
    // duplicate.
    QCOMPARE(two[0].records, QStringList({QStringLiteral("1.2.3.4 (a)"), QStringLiteral("1.2.3.4 (a)")}));
}

void TestReports::bansByHourOfOneDay() {
    QTemporaryDir dir;
    // Builds the five sections of one ban with number n, always in March 2009.
    auto ban = [](int n, const char* nick, int hour, int day) {
        return QList<std::pair<QByteArray, QList<std::pair<int, QByteArray>>>>{
            {"NICKNAME", {{n, nick}}},
            {"BAN_HOUR", {{n, QByteArray::number(hour)}}},
            {"BAN_DAY", {{n, QByteArray::number(day)}}},
            {"BAN_MOUNTH", {{n, "3"}}},
            {"BAN_YEAR", {{n, "2009"}}}};
    };
    // Sections must not repeat (the first one wins), so merge the bans section by section.
    QList<std::pair<QByteArray, QList<std::pair<int, QByteArray>>>> merged;
    // Bans 1 and 2 fall at hour 0 and ban 3 at hour 23 of the 15th. Ban 4 is on another day, ban 5
    // has the nickname "0", and bans 6 and 7 have hours 24 and -1, so none of these four is
    // counted.
    for (const auto& one : {ban(1, "a", 0, 15), ban(2, "b", 0, 15), ban(3, "c", 23, 15), ban(4, "d", 12, 14),
                            ban(5, "0", 5, 15), ban(6, "e", 24, 15), ban(7, "f", -1, 15)}) {
        for (const auto& [name, lines] : one) {
            // Finds the section of the same name already merged, so its lines are appended instead
            // of starting a second section.
            auto it = std::find_if(merged.begin(), merged.end(), [&](const auto& s) { return s.first == name; });
            if (it == merged.end()) {
                merged.append({name, lines});
            } else {
                it->second += lines;
            }
        }
    }
    const QByteArray file = BanFile(merged);
    WriteAll(dir.filePath(BanStore::BanListName), file);
    BanStore store(dir.path());
    const auto counts = CountBansByHour(store, QDate(2009, 3, 15));
    QVERIFY(counts.has_value());
    std::array<int, 24> expected{};
    expected[0] = 2;
    expected[23] = 1;
    QCOMPARE(*counts, expected);
    // A day with no bans gives no result at all rather than 24 zeros.
    QVERIFY(!CountBansByHour(store, QDate(2009, 3, 16)).has_value());
}

QTEST_GUILESS_MAIN(TestReports)
#include "tst_reports.moc"
