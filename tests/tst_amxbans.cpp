/*
 * Tests importing bans from an AMXBans MySQL table into a Nabrix ban folder. initTestCase sets a
 * fixed time zone, starts a private MariaDB server, creates a read-only account and the AMXBans
 * table, and fills it with twelve edge-case rows. The test functions read those rows through
 * ReadAmxBans, or through the command line via Command. They then check the outcome either through
 * the preview counts or by reading the written records back with ImportedRecords. Time is fixed to
 * Now() everywhere, so starts, ends and running states come out the same on every run. One test
 * adds a thirteenth row, and its scope guard deletes that row again, because later tests count
 * exactly twelve.
 */
#include "app/commandline.h"
#include "captured.h"
#include "data/banstore.h"
#include "data/bantime.h"
#include "data/clock.h"
#include "data/nabrixerror.h"
#include "files.h"
#include "mariadbserver.h"
#include "team/amxbansimport.h"

#include <QCoreApplication>
#include <QDir>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <ctime>
#include <map>

// QTest::addColumn needs these types registered as metatypes to carry them in data rows.
Q_DECLARE_METATYPE(BanTime)
Q_DECLARE_METATYPE(IdMatch)

namespace {

const QString Database = QStringLiteral("amxbans");
const QString Reader = QStringLiteral("reader");
// A password with quotes, a semicolon and a backslash: it must come through the SQL in
// initTestCase, the environment and the password file unchanged for the right-password logins to
// succeed.
const QString ReaderPassword = QStringLiteral("r3ad'er; \\ \"pass\"");

// The table exactly as AMXBans' installer makes it, for the site's prefix: amxbans/AMXBans-WEB at commit
// 405219f8aa2b259e53b263c7ccf8641badaca350 (master), install/tables.inc lines 33-37 give the columns, and
// install/index.php line 256 runs "CREATE TABLE <prefix>_bans (<columns>) DEFAULT CHARSET=utf8".
const char* const BansColumns = "bid int(11) NULL auto_increment,player_ip varchar(32) NULL,\n"
                                "\t\t\t\tplayer_id varchar(35) NULL,player_nick varchar(100) NULL DEFAULT "
                                "'Unknown',admin_ip varchar(32) NULL,admin_id varchar(35) NULL,\n"
                                "\t\t\t\tadmin_nick varchar(100) NULL DEFAULT 'Unknown',ban_type varchar(10) NULL "
                                "DEFAULT 'S',ban_reason varchar(100) NULL,\n"
                                "\t\t\t\tban_created int(11) NULL,ban_length int(11) NULL,server_ip varchar(32) "
                                "NULL,server_name varchar(100) NULL DEFAULT 'Unknown',\n"
                                "\t\t\t\tban_kicks int(11) NOT NULL DEFAULT '0',expired int(1) NOT NULL DEFAULT "
                                "'0',imported int(1) NOT NULL DEFAULT '0',PRIMARY KEY (bid),KEY player_id (player_id)";

// Moscow keeps UTC+3 all year: a start read as UTC instead of local time is three hours off.
const QByteArray Zone = "MSK-3";

// Local noon; under MSK-3 that is 09:00 UTC, which initTestCase checks. The row timestamps are
// m_now plus offsets from this instant.
QDateTime Now() {
    return QDateTime(QDate(2026, 6, 15), QTime(12, 0), Qt::LocalTime);
}

using Run = CapturedRun;

// The leading "nabrix" stands in the program-name position, as argv[0] would. The fixed clock
// makes the command see the same now as the other tests, and Capture collects what it writes to
// out and err.
Run Command(const QStringList& arguments) {
    const FixedClock clock(Now());
    return Capture([&](FILE* out, FILE* err) {
        return RunCommandLine(ParseCommandLine(QStringList{QStringLiteral("nabrix")} + arguments), QString(), clock,
                              out, err);
    });
}

QString Describe(const Run& run) {
    return run.Describe();
}

// The live records of a folder by the AMXBans bid their comment names.
std::map<int, BanRecord> ImportedRecords(const QString& folder) {
    // Refresh loads what the import wrote to the folder's files, so the records come from disk and
    // not from the importing store.
    BanStore store(folder);
    store.Refresh();
    std::map<int, BanRecord> records;
    // Every record number with a nickname field is visited; records that are not live and those
    // without an import tag in their comment are left out. A repeated bid keeps the later record.
    for (const int number : store.NumbersOf(BanField::Nickname)) {
        if (!store.IsLive(number)) {
            continue;
        }
        BanRecord record = store.LoadRecord(number);
        if (const std::optional<int> bid = ImportedBid(record.comment)) {
            records[*bid] = std::move(record);
        }
    }
    return records;
}

} // namespace

class TestAmxBans final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    // First: once a test has loaded the driver, it stays loaded.
    void readingWithoutTheDriverNamesThePackage();

    void runningFollowsThePluginsRule_data();
    void runningFollowsThePluginsRule();
    void eachRowIsMappedFieldByField_data();
    void eachRowIsMappedFieldByField();
    void nicknamesThatMeanSomethingElseBecomeUnknown_data();
    void nicknamesThatMeanSomethingElseBecomeUnknown();
    void previewCountsWhatTheImportWrites();
    void secondImportAddsOnlyNewRows();
    void hostilePrefixNeverReachesTheServer_data();
    void hostilePrefixNeverReachesTheServer();
    void commandPreviewWritesNothing();
    void commandPasswordIsNeverShown_data();
    void commandPasswordIsNeverShown();
    void commandLineMistakesAreUsageErrors_data();
    void commandLineMistakesAreUsageErrors();

private:
    AmxBansSettings Settings() const;
    void Sql(const QString& sql);

    // Started in initTestCase; its socket is the host for every read and command.
    MariaDbServer m_server;
    // Now() in seconds since the epoch, taken only after TZ is set, since the conversion uses the
    // local zone.
    qint64 m_now = 0;
};

AmxBansSettings TestAmxBans::Settings() const {
    AmxBansSettings settings;
    settings.host = m_server.Socket();
    settings.database = Database;
    settings.user = Reader;
    settings.password = ReaderPassword;
    settings.connectTimeoutSeconds = 5;
    return settings;
}

void TestAmxBans::Sql(const QString& sql) {
    QString error;
    QVERIFY2(m_server.Execute(sql, error), qPrintable(error));
}

void TestAmxBans::initTestCase() {
    // tzset makes the C library reread TZ at once; without it local-time conversions would keep
    // the old zone.
    qputenv("TZ", Zone);
    tzset();
    m_now = Now().toSecsSinceEpoch();
    // Proves the zone took effect: local noon must be 09:00 UTC.
    QCOMPARE(m_now, QDateTime(QDate(2026, 6, 15), QTime(9, 0), Qt::UTC).toSecsSinceEpoch());
    QString error;
    QVERIFY2(m_server.Start(error), qPrintable(error));

    // The reader may only SELECT, as a site owner would hand out for an import.
    Sql(QStringLiteral("CREATE DATABASE amxbans CHARACTER SET utf8mb4;\n"
                       "CREATE USER 'reader'@'localhost' IDENTIFIED BY 'r3ad\\'er; \\\\ \"pass\"';\n"
                       "GRANT SELECT ON amxbans.* TO 'reader'@'localhost';\n"
                       "USE amxbans;\n") +
        QStringLiteral("CREATE TABLE amx_bans (%1) DEFAULT CHARSET=utf8;").arg(QString::fromLatin1(BansColumns)));
    // A failing QVERIFY2 inside Sql returns only from Sql, so the failure is checked here before
    // inserting rows into a table that may not exist.
    if (QTest::currentTestFailed()) {
        return;
    }
    // Builds a ban_created value relative to m_now, e.g. at(-3600) is one hour before noon, 11:00
    // local.
    const auto at = [&](qint64 offset) { return QString::number(m_now + offset); };
    // bid, player_ip, player_id, player_nick, admin_nick, ban_type, ban_reason, ban_created, ban_length,
    // server_name, expired
    const QStringList rows{
        QStringLiteral("(1, '10.0.0.1', 'STEAM_0:1:12345', 'Vasya', 'Admin', 'S', 'Aimbot', %1, 4320, 'Public', 0)")
            .arg(at(-3600)),
        QStringLiteral("(2, '192.168.1.5', 'STEAM_1:0:777', 'Petya', 'Admin', 'SI', 'Wallhack', %1, 0, 'Public', 0)")
            .arg(at(-2 * 86400)),
        QStringLiteral("(3, '172.16.0.9', 'STEAM_ID_LAN', 'LanPlayer', 'Admin', 'S', 'Spam', %1, 43200, 'LAN', 0)")
            .arg(at(-600)),
        QStringLiteral("(4, '10.0.0.4', 'STEAM_ID_PENDING', 'Pending', 'Admin', 'S', 'Flood', %1, 60, 'Public', 0)")
            .arg(at(-10 * 86400)),
        QStringLiteral("(5, '10.0.0.5', 'STEAM_0:0:555', 'Forgiven', 'Admin', 'S', 'Mistake', %1, -1, 'Public', 1)")
            .arg(at(-7200)),
        QStringLiteral("(6, '10.0.0.6', 'STEAM_0:1:666', 'NoStart', 'Admin', 'S', 'Old', 0, 30, 'Public', 0)"),
        QStringLiteral("(7, '10.0.0.7:27005', '', 'Niño★', 'Admin', 'S', 'Camping', %1, 5, 'Public', 0)").arg(at(-60)),
        QStringLiteral("(8, '', 'STEAM_0:0:888', 'Quoter', 'O\\'Brien', 'S', "
                       "'it\\'s a \"wall\"; DROP TABLE amx_bans; --', %1, 0, 'Server `x`', 0)")
            .arg(at(-120)),
        QStringLiteral("(9, '10.0.0.9', 'STEAM_0:1:999', 'LiftedEarly', 'Admin', 'S', 'Mistake', %1, 10080, "
                       "'Public', 1)")
            .arg(at(-3600)),
        QStringLiteral("(10, '2001:db8::1', '[U:1:2000]', 'Sixer', 'Admin', 'S', 'Rage', %1, 20, 'Public', 0)")
            .arg(at(-1800)),
        QStringLiteral("(11, '10.0.0.11', 'STEAM_0:0:1111', 'Boundary', 'Admin', 'S', 'Rage', %1, 10, 'Public', 0)")
            .arg(at(-600)),
        QStringLiteral("(12, '10.0.0.12', 'BOT', NULL, 'Admin', 'SI', NULL, %1, 0, 'Public', 0)").arg(at(-60)),
    };
    // Columns left out of the insert take the table's defaults, such as ban_kicks 0 and imported
    // 0.
    Sql(QStringLiteral("INSERT INTO amxbans.amx_bans (bid, player_ip, player_id, player_nick, admin_nick, ban_type, "
                       "ban_reason, ban_created, ban_length, server_name, expired) VALUES ") +
        rows.join(QStringLiteral(",\n")) + QLatin1Char(';'));
}

void TestAmxBans::readingWithoutTheDriverNamesThePackage() {
    // The empty temporary folder becomes the only plugin path, so the MySQL SQL driver cannot be
    // found. The guard puts the old paths back even when QFAIL returns early.
    QTemporaryDir noPlugins;
    const QStringList paths = QCoreApplication::libraryPaths();
    QCoreApplication::setLibraryPaths({noPlugins.path()});
    const auto restore = qScopeGuard([&] { QCoreApplication::setLibraryPaths(paths); });
    try {
        ReadAmxBans(Settings());
        QFAIL("read without the driver");
    } catch (const NabrixError& error) {
        // The message must name the Debian package that ships the driver.
        QVERIFY2(error.message().contains(QLatin1String("libqt6sql6-mysql")), qPrintable(error.message()));
    }
}

void TestAmxBans::runningFollowsThePluginsRule_data() {
    QTest::addColumn<qint64>("created");
    QTest::addColumn<qint64>("length");
    QTest::addColumn<bool>("expired");
    QTest::addColumn<bool>("running");
    // Lengths are minutes from ban_created. "A minute left": now-3540 plus 60 minutes is now+60,
    // so running. "Ends this second": now-600 plus 10 minutes is exactly now, which already counts
    // as ended. A stale flag does not keep an ended ban running. A set flag or a length of -1 ends
    // a ban even when it is permanent. An unknown start counts as running unless the length is -1.
    const qint64 now = 1'800'000'000;
    QTest::newRow("a minute left") << now - 3540 << qint64(60) << false << true;
    QTest::newRow("ends this second") << now - 600 << qint64(10) << false << false;
    QTest::newRow("ended, flag stale") << now - 86400 << qint64(60) << false << false;
    QTest::newRow("permanent") << now - 86400 << qint64(0) << false << true;
    QTest::newRow("start unknown") << qint64(0) << qint64(5) << false << true;
    QTest::newRow("flag set before the end") << now - 60 << qint64(60) << true << false;
    QTest::newRow("permanent, flag set") << now - 60 << qint64(0) << true << false;
    QTest::newRow("unbanned") << now - 60 << qint64(-1) << false << false;
    QTest::newRow("unbanned, start unknown") << qint64(0) << qint64(-1) << false << false;
    // 2147483647 minutes in seconds exceeds 32 bits. The row must still be running, so the end
    // must be computed without wrapping.
    QTest::newRow("longest int length") << now << qint64(2147483647) << false << true;
}

void TestAmxBans::runningFollowsThePluginsRule() {
    QFETCH(qint64, created);
    QFETCH(qint64, length);
    QFETCH(bool, expired);
    QFETCH(bool, running);
    AmxBansRow row;
    row.created = created;
    row.length = length;
    row.expired = expired;
    QCOMPARE(AmxBansRunning(row, 1'800'000'000), running);
}

void TestAmxBans::eachRowIsMappedFieldByField_data() {
    QTest::addColumn<int>("bid");
    QTest::addColumn<QString>("nickname");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("steamId");
    QTest::addColumn<IdMatch>("match");
    QTest::addColumn<int>("minutes");
    QTest::addColumn<QString>("type");
    QTest::addColumn<BanTime>("start");
    QTest::addColumn<BanTime>("end");
    QTest::addColumn<QString>("comment");
    QTest::addColumn<bool>("running");

    // Permanent rows expect the length of Nabrix's own permanent choice and the end DeriveEnd
    // gives for it, not a fixed date.
    const int permanent = Duration(DurationChoice::Permanent).minutes;
    // BanTime fields are hour, minute, day, month, year; this is Now() as a BanTime.
    const BanTime now{12, 0, 15, 6, 2026};
    // Row 1: created 11:00, 4320 minutes is three days, so the end is 11:00 three days later, with
    // the type "3 Days". The comment joins reason, admin and server, then tags the bid.
    QTest::newRow("S, running") << 1 << "Vasya"
                                << "10.0.0.1"
                                << "STEAM_0:1:12345" << IdMatch::Id << 4320 << "3 Days" << BanTime{11, 0, 15, 6, 2026}
                                << BanTime{11, 0, 18, 6, 2026} << "Aimbot — Admin @ Public [amxbans#1]" << true;
    // Type SI bans by address, so the match is Ip, but the id is still stored. STEAM_1 is written
    // as STEAM_0, and a length of 0 means permanent.
    QTest::newRow("SI, permanent, id kept")
        << 2 << "Petya"
        << "192.168.1.5"
        << "STEAM_0:0:777" << IdMatch::Ip << permanent << "Permanent" << BanTime{12, 0, 13, 6, 2026}
        << DeriveEnd(BanTime{12, 0, 13, 6, 2026}, permanent) << "Wallhack — Admin @ Public [amxbans#2]" << true;
    // STEAM_ID_LAN and STEAM_ID_PENDING belong to no single player, so the id is dropped and the
    // ban falls back to the address.
    QTest::newRow("LAN id: by address") << 3 << "LanPlayer"
                                        << "172.16.0.9"
                                        << "" << IdMatch::Ip << 43200 << "30 Days" << BanTime{11, 50, 15, 6, 2026}
                                        << BanTime{11, 50, 15, 7, 2026} << "Spam — Admin @ LAN [amxbans#3]" << true;
    QTest::newRow("pending id, flag stale")
        << 4 << "Pending"
        << "10.0.0.4"
        << "" << IdMatch::Ip << 60 << "1 Hours" << BanTime{12, 0, 5, 6, 2026} << BanTime{13, 0, 5, 6, 2026}
        << "Flood — Admin @ Public [amxbans#4]" << false;
    // A length of -1 becomes zero minutes, with type "Unbanned" and the end equal to the start.
    QTest::newRow("unbanned") << 5 << "Forgiven"
                              << "10.0.0.5"
                              << "STEAM_0:0:555" << IdMatch::Id << 0 << "Unbanned" << BanTime{10, 0, 15, 6, 2026}
                              << BanTime{10, 0, 15, 6, 2026} << "Mistake — Admin @ Public [amxbans#5]" << false;
    // A ban_created of 0 gives no start, so the start becomes the import time, the end is derived
    // from it, and the comment says so.
    QTest::newRow("start unknown") << 6 << "NoStart"
                                   << "10.0.0.6"
                                   << "STEAM_0:1:666" << IdMatch::Id << 30 << "30 Minutes" << now
                                   << BanTime{12, 30, 15, 6, 2026}
                                   << "Old — Admin @ Public (start unknown, imported then) [amxbans#6]" << true;
    // Characters that Windows-1251 cannot hold become '?'. The port after the address is dropped,
    // and the empty id leaves the match on the address.
    QTest::newRow("name beyond Windows-1251")
        << 7 << "Ni?o?"
        << "10.0.0.7"
        << "" << IdMatch::Ip << 5 << "5 Minutes" << BanTime{11, 59, 15, 6, 2026} << BanTime{12, 4, 15, 6, 2026}
        << "Camping — Admin @ Public [amxbans#7]" << true;
    // The quotes and SQL text in the reason, admin and server names are kept as literal text.
    QTest::newRow("quotes in the texts")
        << 8 << "Quoter"
        << ""
        << "STEAM_0:0:888" << IdMatch::Id << permanent << "Permanent" << BanTime{11, 58, 15, 6, 2026}
        << DeriveEnd(BanTime{11, 58, 15, 6, 2026}, permanent)
        << "it's a \"wall\"; DROP TABLE amx_bans; -- — O'Brien @ Server `x` [amxbans#8]" << true;
    // The flag was set while 10080 minutes were left. The record becomes "Unbanned", ending now,
    // with minutes equal to the 60 that passed between 11:00 and noon.
    QTest::newRow("flag set before the end")
        << 9 << "LiftedEarly"
        << "10.0.0.9"
        << "STEAM_0:1:999" << IdMatch::Id << 60 << "Unbanned" << BanTime{11, 0, 15, 6, 2026} << now
        << "Mistake — Admin @ Public [amxbans#9]" << false;
    // An IPv6 address cannot be stored, so the ip is empty. [U:1:2000] becomes STEAM_0:0:1000:
    // 2000 halved is 1000, remainder 0. The end, 11:30 plus 20 minutes, is 11:50, already past.
    QTest::newRow("IPv6, [U:1:N] id") << 10 << "Sixer"
                                      << ""
                                      << "STEAM_0:0:1000" << IdMatch::Id << 20 << "20 Minutes"
                                      << BanTime{11, 30, 15, 6, 2026} << BanTime{11, 50, 15, 6, 2026}
                                      << "Rage — Admin @ Public [amxbans#10]" << false;
    // 11:50 plus 10 minutes is exactly noon, so the ban has run out.
    QTest::newRow("ends this minute") << 11 << "Boundary"
                                      << "10.0.0.11"
                                      << "STEAM_0:0:1111" << IdMatch::Id << 10 << "10 Minutes"
                                      << BanTime{11, 50, 15, 6, 2026} << now << "Rage — Admin @ Public [amxbans#11]"
                                      << false;
    // A NULL nickname becomes "Unknown", the BOT id is refused, and a NULL reason leaves the
    // comment starting at the dash.
    QTest::newRow("NULL nickname, BOT id")
        << 12 << "Unknown"
        << "10.0.0.12"
        << "" << IdMatch::Ip << permanent << "Permanent" << BanTime{11, 59, 15, 6, 2026}
        << DeriveEnd(BanTime{11, 59, 15, 6, 2026}, permanent) << "— Admin @ Public [amxbans#12]" << true;
}

void TestAmxBans::eachRowIsMappedFieldByField() {
    QFETCH(int, bid);
    QFETCH(QString, nickname);
    QFETCH(QString, ip);
    QFETCH(QString, steamId);
    QFETCH(IdMatch, match);
    QFETCH(int, minutes);
    QFETCH(QString, type);
    QFETCH(BanTime, start);
    QFETCH(BanTime, end);
    QFETCH(QString, comment);
    QFETCH(bool, running);

    QTemporaryDir dir;
    BanStore store(dir.path());
    // Every data row runs the whole import into its own fresh folder and then picks out one bid.
    ImportAmxBans(ReadAmxBans(Settings()), store, Now());
    // Read back from the files, as the window and the server export will.
    const std::map<int, BanRecord> records = ImportedRecords(dir.path());
    QCOMPARE(int(records.size()), 12);
    const auto found = records.find(bid);
    QVERIFY(found != records.end());
    const BanRecord& record = found->second;
    QCOMPARE(record.nickname, nickname);
    QCOMPARE(record.ip, ip);
    QCOMPARE(record.steamId, steamId);
    QCOMPARE(record.match, match);
    QCOMPARE(record.minutes, minutes);
    QCOMPARE(record.type, type);
    QCOMPARE(record.start, start);
    QCOMPARE(record.end, end);
    QCOMPARE(record.comment, comment);
    QCOMPARE(record.reasons, ReasonSet());
    // Nabrix keeps out exactly whom the plugin keeps out.
    QCOMPARE(DecideStatus(record.end, ClockParts(Now())) != BanStatus::RunOut, running);
}

void TestAmxBans::nicknamesThatMeanSomethingElseBecomeUnknown_data() {
    QTest::addColumn<QString>("nick");
    QTest::addColumn<QString>("nickname");
    QTest::addColumn<bool>("changed");
    // The ban file reads an empty or "0" nickname as no record at all, and the marker as a ban of a whole subnet.
    QTest::newRow("empty") << ""
                           << "Unknown" << false;
    QTest::newRow("blanks") << "   "
                            << "Unknown" << false;
    QTest::newRow("zero") << "0"
                          << "Unknown" << false;
    // The marker would turn the row into a subnet ban, which is why it is replaced.
    QTest::newRow("subnet marker") << SubnetMarker << "Unknown" << false;
    QTest::newRow("blanks around") << " Vasya "
                                   << "Vasya" << false;
    QTest::newRow("Cyrillic fits") << "Игрок"
                                   << "Игрок" << false;
    // A site whose tables hold four-byte UTF-8: one character outside the BMP is one '?', not two.
    QTest::newRow("emoji") << "Pro😀"
                           << "Pro?" << true;
}

void TestAmxBans::nicknamesThatMeanSomethingElseBecomeUnknown() {
    QFETCH(QString, nick);
    QFETCH(QString, nickname);
    QFETCH(bool, changed);
    QTemporaryDir dir;
    BanStore store(dir.path());
    store.Refresh();
    AmxBansRow row;
    row.bid = 1;
    row.playerIp = QStringLiteral("10.0.0.1");
    row.playerNick = nick;
    row.banType = QStringLiteral("S");
    row.created = m_now - 60;
    // An empty store: this checks mapping only, and nothing is written.
    const AmxBansMapped mapped = MapAmxBansRow(row, store, Now());
    QCOMPARE(mapped.record.nickname, nickname);
    QVERIFY(!mapped.record.IsSubnet());
    QCOMPARE(mapped.nameChanged, changed);
}

void TestAmxBans::previewCountsWhatTheImportWrites() {
    QTemporaryDir dir;
    BanStore store(dir.path());
    store.Refresh();
    const std::vector<AmxBansRow> rows = ReadAmxBans(Settings());
    AmxBansPreview expected;
    // Running are bids 1, 2, 3, 6, 7, 8 and 12. Run out are 4, 10 and 11. Unbanned are 5 and 9.
    // Refused ids are LAN, PENDING and BOT; an empty id does not count. Only bid 7's name changed.
    expected.rows = 12;
    expected.running = 7;
    expected.runOut = 3;
    expected.unbanned = 2;
    expected.refusedIds = 3;
    expected.namesChanged = 1;
    const AmxBansPlan plan = PlanAmxBansImport(rows, store, Now());
    QCOMPARE(plan.preview, expected);
    QCOMPARE(int(plan.records.size()), 12);
    // Planning must not create the ban list file.
    QVERIFY(!QFile::exists(QDir(dir.path()).filePath(BanStore::BanListName)));
    // The real import must report the same counts the plan previewed.
    QCOMPARE(ImportAmxBans(rows, store, Now()), expected);
    QCOMPARE(int(ImportedRecords(dir.path()).size()), 12);
}

void TestAmxBans::secondImportAddsOnlyNewRows() {
    QTemporaryDir dir;
    const QString banList = QDir(dir.path()).filePath(BanStore::BanListName);
    // A ban of the folder's own, whose comment only looks like an import's, is no import.
    {
        BanStore store(dir.path());
        BanRecord own;
        own.nickname = QStringLiteral("Own");
        own.ip = QStringLiteral("10.9.9.9");
        own.minutes = 5;
        own.type = QStringLiteral("5 Minutes");
        own.start = BanTime{11, 0, 15, 6, 2026};
        own.end = DeriveEnd(own.start, 5);
        own.comment = QStringLiteral("see amxbans#1 on the site");
        store.AppendRecord(own);
    }
    BanStore store(dir.path());
    AmxBansPreview first = ImportAmxBans(ReadAmxBans(Settings()), store, Now());
    QCOMPARE(first.alreadyImported, 0);
    QCOMPARE(first.rows, 12);
    const QByteArray afterFirst = ReadAll(banList);

    BanStore again(dir.path());
    // A day later every row is already in the folder: nothing is counted as written, and the file
    // is byte for byte unchanged.
    const AmxBansPreview second = ImportAmxBans(ReadAmxBans(Settings()), again, Now().addSecs(86400));
    QCOMPARE(second.alreadyImported, 12);
    QCOMPARE(second.running + second.runOut + second.unbanned, 0);
    QCOMPARE(ReadAll(banList), afterFirst);

    Sql(QStringLiteral("INSERT INTO amxbans.amx_bans (bid, player_ip, player_id, player_nick, ban_type, ban_created, "
                       "ban_length) VALUES (13, '10.0.0.13', 'STEAM_0:1:13', 'Late', 'S', %1, 0);")
            .arg(m_now));
    // Bid 13 must be gone again afterwards, because later tests count twelve rows.
    const auto drop = qScopeGuard([&] { Sql(QStringLiteral("DELETE FROM amxbans.amx_bans WHERE bid = 13;")); });
    // Only the new bid 13 is written. It is permanent from now, so it is running.
    const AmxBansPreview third = ImportAmxBans(ReadAmxBans(Settings()), again, Now());
    QCOMPARE(third.alreadyImported, 12);
    QCOMPARE(third.running, 1);
    const std::map<int, BanRecord> records = ImportedRecords(dir.path());
    QCOMPARE(int(records.size()), 13);
    QCOMPARE(records.at(13).nickname, QStringLiteral("Late"));

    // A second site's rows reuse the first site's bids: one that started at another time is another ban.
    AmxBansRow otherSite;
    otherSite.bid = 1;
    otherSite.playerIp = QStringLiteral("10.8.8.8");
    otherSite.playerNick = QStringLiteral("OtherSite");
    otherSite.banType = QStringLiteral("SI");
    otherSite.created = m_now - 7 * 86400;
    AmxBansRow noStart = otherSite;
    noStart.bid = 6;
    noStart.created = 0;
    // otherSite reuses bid 1 with a different start, so it counts as a new ban and is running.
    // noStart reuses bid 6, whose start was unknown, and it counts as the ban already imported.
    const AmxBansPreview fourth = ImportAmxBans({otherSite, noStart}, again, Now());
    QCOMPARE(fourth.alreadyImported, 1);
    QCOMPARE(fourth.running, 1);
    // Once written, the other site's bid 1 is recognised on the next import as well.
    QCOMPARE(ImportAmxBans({otherSite}, again, Now()).alreadyImported, 1);
}

void TestAmxBans::hostilePrefixNeverReachesTheServer_data() {
    QTest::addColumn<QString>("prefix");
    QTest::newRow("statement after") << "amx_bans`; DROP TABLE amx_bans; -- ";
    QTest::newRow("another database") << "mysql`.`user";
    QTest::newRow("blank") << "amx ";
    // An empty prefix, a trailing blank and a Cyrillic letter that looks like a Latin one must all
    // be refused as names.
    QTest::newRow("empty") << "";
    QTest::newRow("non-ASCII letter") << "аmx";
}

void TestAmxBans::hostilePrefixNeverReachesTheServer() {
    QFETCH(QString, prefix);
    AmxBansSettings settings = Settings();
    settings.prefix = prefix;
    try {
        ReadAmxBans(settings);
        QFAIL("a hostile prefix was read");
    } catch (const NabrixError& error) {
        // The library refuses the prefix before any query.
        QVERIFY2(error.message().contains(QLatin1String("is not a name")), qPrintable(error.message()));
    }
    const Run run = Command({QStringLiteral("--import-amxbans"), m_server.Socket(),
                             QStringLiteral("--amxbans-database"), Database, QStringLiteral("--amxbans-user"), Reader,
                             QStringLiteral("--amxbans-prefix"), prefix, QStringLiteral("--preview")});
    // The command line refuses the same prefixes as a usage error.
    QVERIFY2(run.code == ExitUsage, qPrintable(Describe(run)));
    QString error;
    // The table still holds its twelve rows, so no statement built from a prefix ran.
    QCOMPARE(m_server.Query(QStringLiteral("SELECT COUNT(*) FROM amxbans.amx_bans;"), error).trimmed(),
             QStringLiteral("12"));
}

void TestAmxBans::commandPreviewWritesNothing() {
    QTemporaryDir dir;
    // The command takes the password from this variable; the guard removes it so later tests start
    // without it.
    qputenv("NABRIX_AMXBANS_PASSWORD", ReaderPassword.toUtf8());
    const auto unset = qScopeGuard([] { qunsetenv("NABRIX_AMXBANS_PASSWORD"); });
    const QStringList common{QStringLiteral("--import-amxbans"),   m_server.Socket(),
                             QStringLiteral("--amxbans-database"), Database,
                             QStringLiteral("--amxbans-user"),     Reader,
                             QStringLiteral("--data-dir"),         dir.path()};
    const Run preview = Command(common + QStringList{QStringLiteral("--preview")});
    QVERIFY2(preview.code == ExitOk, qPrintable(Describe(preview)));
    QVERIFY2(preview.out.contains(QLatin1String("running: 7\n")) &&
                 preview.out.contains(QLatin1String("run out: 3\n")) &&
                 preview.out.contains(QLatin1String("unbanned: 2\n")) &&
                 preview.out.contains(QLatin1String("ids refused (not one player's): 3\n")) &&
                 preview.out.contains(QLatin1String("names changed for Windows-1251: 1\n")) &&
                 preview.out.contains(QLatin1String("nothing written")),
             qPrintable(Describe(preview)));
    // A preview leaves the data folder completely empty.
    QCOMPARE(FolderEntries(dir.path()), QStringList());

    const Run import = Command(common);
    QVERIFY2(import.code == ExitOk && import.out.contains(QLatin1String("written: 12\n")),
             qPrintable(Describe(import)));
    QCOMPARE(int(ImportedRecords(dir.path()).size()), 12);
    // Running the same import again writes nothing and reports all twelve rows as imported before.
    const Run again = Command(common);
    QVERIFY2(again.code == ExitOk && again.out.contains(QLatin1String("imported before (left out): 12\n")) &&
                 again.out.contains(QLatin1String("written: 0\n")),
             qPrintable(Describe(again)));
}

void TestAmxBans::commandPasswordIsNeverShown_data() {
    QTest::addColumn<bool>("fromFile");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("code");
    QTest::newRow("variable, right") << false << ReaderPassword << ExitOk;
    // A wrong password must fail as a failure, not a usage error, and must not appear in the
    // output either.
    QTest::newRow("variable, wrong") << false << "wrong-9f3k2" << ExitFailure;
    QTest::newRow("file, right") << true << ReaderPassword << ExitOk;
    QTest::newRow("file, wrong") << true << "wrong-9f3k2" << ExitFailure;
}

void TestAmxBans::commandPasswordIsNeverShown() {
    QFETCH(bool, fromFile);
    QFETCH(QString, password);
    QFETCH(int, code);
    QTemporaryDir dir;
    QStringList arguments{QStringLiteral("--import-amxbans"),   m_server.Socket(),
                          QStringLiteral("--amxbans-database"), Database,
                          QStringLiteral("--amxbans-user"),     Reader,
                          QStringLiteral("--data-dir"),         dir.path(),
                          QStringLiteral("--preview")};
    if (fromFile) {
        const QString file = QDir(dir.path()).filePath(QStringLiteral("secret"));
        WriteAll(file, password.toUtf8() + "\n");
        // The password file is readable by its owner only.
        QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        arguments << QStringLiteral("--amxbans-password-file") << file;
        // The variable loses to the file.
        qputenv("NABRIX_AMXBANS_PASSWORD", "not-this-one");
    } else {
        qputenv("NABRIX_AMXBANS_PASSWORD", password.toUtf8());
    }
    const auto unset = qScopeGuard([] { qunsetenv("NABRIX_AMXBANS_PASSWORD"); });
    const Run run = Command(arguments);
    QVERIFY2(run.code == code, qPrintable(Describe(run)));
    // Neither output may contain the password, whether the login succeeded or not.
    QVERIFY2(!run.out.contains(password) && !run.err.contains(password), qPrintable(Describe(run)));
    if (code == ExitFailure) {
        QVERIFY2(run.err.contains(QLatin1String("Cannot reach the AMXBans database")), qPrintable(Describe(run)));
    }
}

void TestAmxBans::commandLineMistakesAreUsageErrors_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    const QString db = QStringLiteral("--amxbans-database");
    const QString user = QStringLiteral("--amxbans-user");
    const QString import = QStringLiteral("--import-amxbans");
    QTest::newRow("no database") << QStringList{import, QStringLiteral("db.example"), user, Reader}
                                 << "needs --amxbans-database";
    QTest::newRow("no user") << QStringList{import, QStringLiteral("db.example"), db, Database}
                             << "needs --amxbans-database and --amxbans-user";
    // 70000 is above the highest TCP port, 65535.
    QTest::newRow("port out of range") << QStringList{import, QStringLiteral("db.example:70000"), db, Database, user,
                                                      Reader}
                                       << "no port";
    QTest::newRow("no host") << QStringList{import, QStringLiteral(":3306"), db, Database, user, Reader}
                             << "needs the database server's host";
    QTest::newRow("stray argument") << QStringList{import, QStringLiteral("db.example"), db, Database, user,
                                                   Reader, QStringLiteral("extra")}
                                    << "unexpected argument";
    QTest::newRow("missing folder") << QStringList{import,
                                                   QStringLiteral("db.example"),
                                                   db,
                                                   Database,
                                                   user,
                                                   Reader,
                                                   QStringLiteral("--data-dir"),
                                                   QStringLiteral("/nonexistent/x")}
                                    << "does not exist";
}

void TestAmxBans::commandLineMistakesAreUsageErrors() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const Run run = Command(arguments);
    // Every mistake must exit with the usage code, with the reason on stderr and nothing on
    // stdout.
    QVERIFY2(run.code == ExitUsage && run.err.contains(message) && run.out.isEmpty(), qPrintable(Describe(run)));
}

QTEST_GUILESS_MAIN(TestAmxBans)
#include "tst_amxbans.moc"
