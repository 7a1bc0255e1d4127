#include "data/banstore.h"
#include "data/bantime.h"
#include "server/listip.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

QByteArray Fixture(const char* name) {
    QFile file(QStringLiteral(NABRIX_TEST_DATA "/server/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

const QDateTime Now(QDate(2026, 12, 12), QTime(10, 0, 30));

BanRecord Ban(const QString& nickname, const QString& ip, DurationChoice choice, const QDateTime& start) {
    BanRecord ban;
    ban.nickname = nickname;
    ban.ip = ip;
    ban.minutes = Duration(choice).minutes;
    ban.type = Duration(choice).label;
    ban.start = {start.time().hour(), start.time().minute(), start.date().day(), start.date().month(),
                 start.date().year()};
    ban.end = DeriveEnd(ban.start, ban.minutes);
    return ban;
}

// address -> "nickname | reasons" of every live record
QMap<QString, QString> Stored(BanStore& store) {
    store.Refresh();
    QMap<QString, QString> bans;
    for (int number : store.NumbersDescending()) {
        if (store.IsLive(number)) {
            bans.insert(store.ReadText(BanField::Ip, number), store.ReadText(BanField::Nickname, number) +
                                                                  QLatin1String(" | ") +
                                                                  ReasonText(store.LoadReasons(number)));
        }
    }
    return bans;
}

} // namespace

class TestListIp final : public QObject {
    Q_OBJECT

private slots:
    void eachDialectReads_data();
    void eachDialectReads();
    void importAddsNewBansOnly();
    void importedBanIsPermanentFromNow();
    void exportThenImportKeepsEveryBan();
    void exportWithTemporaryBans();
};

void TestListIp::eachDialectReads_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<QList<int>>("skippedLines");
    QTest::addColumn<int>("widened");
    QTest::newRow("original engine") << Fixture("listip_original.cfg")
                                     << QStringList{"89.25.0.0", "89.25.20.7", "192.168.1.0"} << QList<int>{} << 0;
    QTest::newRow("maintained engine") << Fixture("listip_maintained.cfg")
                                       << QStringList{"89.25.20.8", "10.0.0.0", "172.16.5.0", "5.6.7.8",
                                                      "9.9.9.9",    "10.1.2.0", "7.7.7.7"}
                                       << QList<int>{9, 10, 11} << 1;
    QTest::newRow("banned_ip with CR LF")
        << Fixture("banned_ip.cfg") << QStringList{"1.2.3.4", "1.2.3.4", "4.3.2.1"} << QList<int>{} << 0;
}

void TestListIp::eachDialectReads() {
    QFETCH(QByteArray, file);
    QFETCH(QStringList, addresses);
    QFETCH(QList<int>, skippedLines);
    QFETCH(int, widened);
    QVERIFY(!file.isEmpty());
    const ServerFile parsed = ParseServerBanFile(file);
    QStringList got;
    int gotWidened = 0;
    for (const ServerBan& ban : parsed.bans) {
        got.append(ban.address);
        gotWidened += ban.widened;
        QCOMPARE(ban.subnet, ban.address.endsWith(QLatin1String(".0")));
        QCOMPARE(ban.nickname == SubnetMarker, ban.subnet);
    }
    QCOMPARE(got, addresses);
    QList<int> lines;
    for (const SkippedLine& line : parsed.skipped) {
        lines.append(line.line);
        QVERIFY(!line.reason.isEmpty());
    }
    QCOMPARE(lines, skippedLines);
    QCOMPARE(gotWidened, widened);
}

void TestListIp::importAddsNewBansOnly() {
    QTemporaryDir dir;
    BanStore store(dir.path());
    store.AppendRecord(Ban(QStringLiteral("old"), QStringLiteral("004.003.002.001"), DurationChoice::OneWeek, Now));
    const ImportSummary summary =
        ImportServerBans(store, Fixture("banned_ip.cfg"), QStringLiteral("banned_ip.cfg"), Now);
    QCOMPARE(summary.added, 1);
    QCOMPARE(summary.present, 2); // 4.3.2.1 is stored, 1.2.3.4 comes twice
    QCOMPARE(summary.Text(), QStringLiteral("1 new, 2 already present, 0 skipped"));

    const ImportSummary again =
        ImportServerBans(store, Fixture("listip_maintained.cfg"), QStringLiteral("listip.cfg"), Now);
    QCOMPARE(again.added, 7);
    QVERIFY2(again.Text().startsWith(QStringLiteral("7 new, 0 already present, 3 skipped\n")),
             qPrintable(again.Text()));
    QVERIFY(again.Text().contains(QStringLiteral("line 9: ")));
    QVERIFY(again.Text().contains(QStringLiteral("line 11: ")));
    const QMap<QString, QString> stored = Stored(store);
    QCOMPARE(stored.value(QStringLiteral("7.7.7.7")), QStringLiteral("Вася | AIM/WH"));
    QCOMPARE(stored.value(QStringLiteral("10.0.0.0")), SubnetMarker + QStringLiteral(" | "));
    QCOMPARE(stored.value(QStringLiteral("1.2.3.4")), QStringLiteral("unknown | "));
    QCOMPARE(store.settings().Counter(), 9);

    const ImportSummary third =
        ImportServerBans(store, Fixture("listip_maintained.cfg"), QStringLiteral("listip.cfg"), Now);
    QCOMPARE(third.added, 0);
    QCOMPARE(third.present, 7);
    QCOMPARE(store.settings().Counter(), 9); // nothing new, nothing written
}

void TestListIp::importedBanIsPermanentFromNow() {
    QTemporaryDir dir;
    BanStore store(dir.path());
    ImportServerBans(store, "addip 0 192.168.0.0 // x | CHEAT\r\n", QStringLiteral("listip.cfg"), Now);
    store.Refresh();
    const BanRecord record = store.LoadRecord(1);
    QCOMPARE(record.nickname, SubnetMarker);
    QVERIFY(record.subnet);
    QCOMPARE(record.type, QStringLiteral("Permanent"));
    QCOMPARE(record.minutes, 52034400);
    QCOMPARE(record.start, (BanTime{10, 0, 12, 12, 2026}));
    QCOMPARE(record.end, DeriveEnd(record.start, 52034400));
    QCOMPARE(record.comment, QStringLiteral("imported from listip.cfg"));
    QCOMPARE(ReasonText(record.reasons), QStringLiteral("CHEAT"));
}

void TestListIp::exportThenImportKeepsEveryBan() {
    QTemporaryDir dir;
    BanStore store(dir.path());
    BanRecord first = Ban(QStringLiteral("Вася | pipe"), QStringLiteral("10.0.0.7"), DurationChoice::Permanent, Now);
    first.reasons.Set(Reason::Swearing);
    store.AppendRecord(first);
    BanRecord subnet = Ban(SubnetMarker, QStringLiteral("192.168.0.0"), DurationChoice::Permanent, Now);
    subnet.subnet = true;
    subnet.reasons.Set(Reason::Cheat);
    subnet.reasons.Set(Reason::Swearing);
    store.AppendRecord(subnet);
    store.AppendRecord(Ban(QStringLiteral("free text"), QStringLiteral("somewhere"), DurationChoice::Permanent, Now));
    store.AppendRecord(Ban(QStringLiteral("short"), QStringLiteral("1.1.1.1"), DurationChoice::OneWeek, Now));
    store.AppendRecord(
        Ban(QStringLiteral("over"), QStringLiteral("2.2.2.2"), DurationChoice::Permanent, Now.addYears(-120)));

    const QString path = dir.filePath(QStringLiteral("listip.cfg"));
    const ExportSummary summary = ExportServerBanFile(store, path, Now, false);
    QCOMPARE(summary.written, 2);
    QCOMPARE(summary.leftOut, 1);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QCOMPARE(bytes, QStringLiteral("addip 0 10.0.0.7 // Вася | pipe | SWEARENG\r\n"
                                   "addip 0 192.168.0.0 // __!!!SUBNET!!!__ | CHEAT/SWEARING\r\n")
                        .toUtf8());

    QTemporaryDir other;
    BanStore fresh(other.path());
    const ImportSummary imported = ImportServerBanFile(fresh, path, Now);
    QCOMPARE(imported.added, 2);
    QMap<QString, QString> expected;
    expected.insert(QStringLiteral("10.0.0.7"), QStringLiteral("Вася | pipe | SWEARENG"));
    expected.insert(QStringLiteral("192.168.0.0"), SubnetMarker + QStringLiteral(" | CHEAT/SWEARING"));
    QCOMPARE(Stored(fresh), expected);
}

void TestListIp::exportWithTemporaryBans() {
    QTemporaryDir dir;
    BanStore store(dir.path());
    store.AppendRecord(Ban(QStringLiteral("hours"), QStringLiteral("3.3.3.3"), DurationChoice::TwoHours, Now));
    ExportSummary summary;
    const QByteArray text = ServerBanFileText(store, Now.addSecs(30 * 60), true, summary);
    const QList<QByteArray> lines = text.split('\n');
    QCOMPARE(lines.size(), 3); // comment, ban, and the empty rest after the last CR LF
    QVERIFY(lines[0].startsWith("// written 2026-12-12 10:30:30"));
    // Started 10:00, ends 12:00; at 10:30:30 that is 89.5 minutes, rounded up so it never reads 0.
    QCOMPARE(lines[1], QByteArray("addip 90 3.3.3.3 // hours | \r"));
    QVERIFY(text.endsWith("\r\n"));
    QCOMPARE(ParseServerBanFile(text).bans.size(), std::size_t(0)); // a temporary ban is not imported back
}

QTEST_GUILESS_MAIN(TestListIp)
#include "tst_listip.moc"
