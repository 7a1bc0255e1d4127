#include "app/commandline.h"
#include "data/banstore.h"
#include "data/clock.h"
#include "mainwindow/banlist.h"
#include "server/listip.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the program without a display and in a locale that is not UTF-8.
Run RunProgram(const QStringList& arguments) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(NABRIX_PROGRAM), arguments);
    Run run;
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) {
        return run;
    }
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

void AddBan(BanStore& store, const QString& nickname, const QString& type, const BanTime& start, const BanTime& end,
            const QString& comment) {
    BanRecord record;
    record.nickname = nickname;
    record.ip = QStringLiteral("10.0.0.7");
    record.type = type;
    record.start = start;
    record.end = end;
    record.comment = comment;
    record.reasons.Set(Reason::Aim);
    store.AppendRecord(record);
}

} // namespace

class TestCli final : public QObject {
    Q_OBJECT

private slots:
    void parsesTheOptions_data();
    void parsesTheOptions();
    void listPrintsEveryRowAsUtf8();
    void listOfAnEmptyFolderPrintsNothing();
    void exitCodes_data();
    void exitCodes();
    void fileCommandsWriteOrFail();
    void serverFileEngineAndSummary();
    void racingImportsStoreEachAddressOnce();
};

void TestCli::parsesTheOptions_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("action");
    QTest::addColumn<bool>("dataDirGiven");

    const QString tmp = QDir::tempPath();
    const auto window = int(CommandLine::Action::Window);
    const auto list = int(CommandLine::Action::List);
    const auto error = int(CommandLine::Action::Error);
    QTest::newRow("nothing starts the window") << QStringList{QStringLiteral("nabrix")} << window << false;
    QTest::newRow("data folder for the window")
        << QStringList{QStringLiteral("nabrix"), QStringLiteral("--data-dir"), tmp} << window << true;
    QTest::newRow("data folder with =") << QStringList{QStringLiteral("nabrix"), QStringLiteral("--data-dir=") + tmp}
                                        << window << true;
    QTest::newRow("list") << QStringList{QStringLiteral("nabrix"), QStringLiteral("--list")} << list << false;
    QTest::newRow("list with a folder") << QStringList{QStringLiteral("nabrix"), QStringLiteral("--list"),
                                                       QStringLiteral("--data-dir"), tmp}
                                        << list << true;
    QTest::newRow("help") << QStringList{QStringLiteral("nabrix"), QStringLiteral("--help")}
                          << int(CommandLine::Action::Help) << false;
    QTest::newRow("version") << QStringList{QStringLiteral("nabrix"), QStringLiteral("--version")}
                             << int(CommandLine::Action::Version) << false;
    QTest::newRow("unknown option") << QStringList{QStringLiteral("nabrix"), QStringLiteral("--lits")} << error
                                    << false;
    QTest::newRow("folder missing its value")
        << QStringList{QStringLiteral("nabrix"), QStringLiteral("--data-dir")} << error << false;
    QTest::newRow("folder that does not exist")
        << QStringList{QStringLiteral("nabrix"), QStringLiteral("--data-dir"), tmp + QStringLiteral("/no/such/dir")}
        << error << true;
    QTest::newRow("stray argument") << QStringList{QStringLiteral("nabrix"), QStringLiteral("list")} << error << false;
    QTest::newRow("engine with an export")
        << QStringList{"nabrix", "--export-listip", "x.cfg", "--listip-engine", "rehlds"}
        << int(CommandLine::Action::ExportListIp) << false;
    QTest::newRow("engine with an import")
        << QStringList{"nabrix", "--listip-engine=original", "--import-listip", "x.cfg"}
        << int(CommandLine::Action::ImportListIp) << false;
    QTest::newRow("unknown engine") << QStringList{"nabrix", "--export-listip", "x.cfg", "--listip-engine", "hlds"}
                                    << error << false;
    QTest::newRow("engine without a server file")
        << QStringList{"nabrix", "--list", "--listip-engine", "rehlds"} << error << false;
}

void TestCli::parsesTheOptions() {
    QFETCH(QStringList, arguments);
    QFETCH(int, action);
    QFETCH(bool, dataDirGiven);

    const CommandLine command = ParseCommandLine(arguments);
    QCOMPARE(int(command.action), action);
    QCOMPARE(!command.dataDir.isEmpty(), dataDirGiven);
    if (command.action == CommandLine::Action::Error) {
        QVERIFY(!command.text.isEmpty());
    }
}

void TestCli::listPrintsEveryRowAsUtf8() {
    QTemporaryDir dir;
    {
        BanStore store(dir.path());
        AddBan(store, QStringLiteral("Вася"), QStringLiteral("2 Hours"), {7, 4, 5, 3, 2008}, {9, 4, 5, 3, 2008},
               QStringLiteral("второй раз"));
        AddBan(store, SubnetMarker, QStringLiteral("Permanent"), {22, 30, 15, 3, 2009}, {22, 30, 20, 3, 2108},
               QString());
        AddBan(store, QStringLiteral("Player"), QStringLiteral("1 Week"), {12, 0, 1, 1, 2009}, {12, 0, 8, 1, 2009},
               QStringLiteral("test"));
    }
    QFile::remove(dir.filePath(BanStore::LockName));
    const QStringList before = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);

    const Run run = RunProgram({QStringLiteral("--list"), QStringLiteral("--data-dir"), dir.path()});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, QByteArray());
    const QString expected = QStringLiteral("RunOut\tPlayer\t10.0.0.7\t1/1/2009@12:00\t1 Week\t-\tAIM\ttest\n"
                                            "Running\t__!!!SUBNET!!!__\t10.0.0.7\t15/3/2009@22:30\tPermanent\t>1year\t"
                                            "AIM\t\n"
                                            "RunOut\tВася\t10.0.0.7\t5/3/2008@07:04\t2 Hours\t-\tAIM\tвторой раз\n");
    QCOMPARE(QString::fromUtf8(run.out), expected);
    // Listing writes nothing.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), before);
}

void TestCli::listOfAnEmptyFolderPrintsNothing() {
    QTemporaryDir dir;
    const Run run = RunProgram({QStringLiteral("--data-dir"), dir.path(), QStringLiteral("--list")});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QByteArray());
    QVERIFY(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

void TestCli::exitCodes_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out"); // a text standard output holds
    QTest::addColumn<QString>("err"); // a text standard error holds

    QTest::newRow("help") << QStringList{QStringLiteral("--help")} << 0 << QStringLiteral("--data-dir <folder>")
                          << QString();
    QTest::newRow("version") << QStringList{QStringLiteral("--version")} << 0
                             << QStringLiteral("nabrix " NABRIX_VERSION) << QString();
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--frobnicate")} << 2 << QString()
                                    << QStringLiteral("Unknown option 'frobnicate'");
    QTest::newRow("folder that does not exist")
        << QStringList{QStringLiteral("--list"), QStringLiteral("--data-dir"), QStringLiteral("/nonexistent/nabrix")}
        << 2 << QString() << QStringLiteral("'/nonexistent/nabrix' does not exist");
    QTest::newRow("a file given as folder") << QStringList{QStringLiteral("--data-dir"), QStringLiteral(NABRIX_PROGRAM)}
                                            << 2 << QString() << QStringLiteral("is not a folder");
    QTest::newRow("folder missing its value") << QStringList{QStringLiteral("--list"), QStringLiteral("--data-dir")}
                                              << 2 << QString() << QStringLiteral("Missing value after '--data-dir'");
}

void TestCli::exitCodes() {
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);

    const Run run = RunProgram(arguments);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(QString::fromUtf8(run.out).contains(out), run.out.constData());
    QVERIFY2(QString::fromUtf8(run.err).contains(err), run.err.constData());
    if (exitCode != 0) {
        QCOMPARE(run.out, QByteArray());
    }
}

void TestCli::fileCommandsWriteOrFail() {
    QTemporaryDir dir;
    const QString server = dir.filePath(QStringLiteral("listip.cfg"));
    {
        QFile file(server);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("addip 0 89.25.0.0\naddip 0 1.2.3.4 // Вася | AIM\nnonsense\n");
    }
    const Run imported =
        RunProgram({QStringLiteral("--data-dir"), dir.path(), QStringLiteral("--import-listip"), server});
    QCOMPARE(imported.exitCode, 0);
    QCOMPARE(imported.out,
             QByteArray("2 new, 0 already present, 1 skipped\nline 3: not an addip command: \"nonsense\"\n"));

    const QString text = dir.filePath(QStringLiteral("bans.txt"));
    QCOMPARE(RunProgram({QStringLiteral("--data-dir"), dir.path(), QStringLiteral("--export"), text}).exitCode, 0);
    QFile exported(text);
    QVERIFY(exported.open(QIODevice::ReadOnly));
    QCOMPARE(exported.readAll().count("\r\n"), 2);

    const QString back = dir.filePath(QStringLiteral("back.cfg"));
    const Run written = RunProgram({QStringLiteral("--data-dir"), dir.path(), QStringLiteral("--export-listip"), back,
                                    QStringLiteral("--with-temporary")});
    QCOMPARE(written.exitCode, 0);
    QCOMPARE(written.out, QByteArray("2 written, 0 left out\n"));

    const Run failed = RunProgram(
        {QStringLiteral("--data-dir"), dir.path(), QStringLiteral("--export"), text + QStringLiteral("/inside.txt")});
    QCOMPARE(failed.exitCode, 1);
    QVERIFY2(failed.err.contains("Cannot create file"), failed.err.constData());
    QCOMPARE(RunProgram({QStringLiteral("--data-dir"), dir.path(), QStringLiteral("--import-listip"),
                         dir.filePath(QStringLiteral("missing.cfg"))})
                 .exitCode,
             1);
    QCOMPARE(RunProgram({QStringLiteral("--list"), QStringLiteral("--export"), text}).exitCode, 2);
    QCOMPARE(RunProgram({QStringLiteral("--export"), text, QStringLiteral("--with-temporary")}).exitCode, 2);
}

void TestCli::serverFileEngineAndSummary() {
    QTemporaryDir dir;
    const QString server = dir.filePath(QStringLiteral("listip.cfg"));
    {
        QFile file(server);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("addip 0 10.0.0.5 // inner | AIM\naddip 0 1.2.3.0/32 // ends in 0\nbanid 0 STEAM_0:1:2\n");
    }
    const Run imported = RunProgram({QStringLiteral("--data-dir"), dir.path(), QStringLiteral("--import-listip"),
                                     server, QStringLiteral("--listip-engine"), QStringLiteral("rehlds")});
    QCOMPARE(imported.exitCode, 0);
    QCOMPARE(imported.out, QByteArray("2 new, 0 already present, 0 skipped\n1 SteamID bans, not stored\n"));

    const QString out = dir.filePath(QStringLiteral("out.cfg"));
    const Run original = RunProgram({QStringLiteral("--data-dir"), dir.path(), QStringLiteral("--export-listip"), out});
    QCOMPARE(original.exitCode, 0); // bans left out are reported, not an error
    QCOMPARE(QString::fromUtf8(original.out),
             QStringLiteral("0 written, 2 left out\n"
                            "left out: ban 1 (inner, 10.0.0.5): the original engine reads each 0 part as any number "
                            "(10.*.*.5)\n"
                            "left out: ban 2 (ends in 0, 1.2.3.0): the original engine reads each 0 part as any number "
                            "(1.2.3.*)\n"));
    const Run rehlds = RunProgram({QStringLiteral("--data-dir"), dir.path(), QStringLiteral("--export-listip"), out,
                                   QStringLiteral("--listip-engine"), QStringLiteral("rehlds")});
    QCOMPARE(rehlds.exitCode, 0);
    QCOMPARE(rehlds.out, QByteArray("2 written, 0 left out\n"));
    QFile written(out);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), QByteArray("addip 0 10.0.0.5 // inner | AIM\r\naddip 0 1.2.3.0/32 // ends in 0 |\r\n"));
    QCOMPARE(
        RunProgram({QStringLiteral("--export-listip"), out, QStringLiteral("--listip-engine"), QStringLiteral("hlds")})
            .exitCode,
        2);
}

void TestCli::racingImportsStoreEachAddressOnce() {
    QTemporaryDir dir;
    const QString server = dir.filePath(QStringLiteral("listip.cfg"));
    constexpr int Bans = 3000;
    {
        QFile file(server);
        QVERIFY(file.open(QIODevice::WriteOnly));
        for (int i = 0; i < Bans; ++i) {
            file.write(QStringLiteral("addip 0 10.%1.%2.7\n").arg(i / 250 + 1).arg(i % 250 + 1).toLatin1());
        }
    }
    std::array<QProcess, 3> copies;
    for (QProcess& copy : copies) {
        copy.start(QStringLiteral(NABRIX_PROGRAM),
                   {QStringLiteral("--data-dir"), dir.path(), QStringLiteral("--import-listip"), server});
    }
    int added = 0;
    for (QProcess& copy : copies) {
        QVERIFY(copy.waitForFinished(120000));
        QCOMPARE(copy.exitCode(), 0);
        const QByteArray out = copy.readAllStandardOutput();
        added += out.left(out.indexOf(' ')).toInt();
    }
    QCOMPARE(added, Bans);
    BanStore store(dir.path());
    store.Refresh();
    QCOMPARE(store.HighestNumber(), Bans);
    QCOMPARE(store.NumbersOf(BanField::Nickname).size(), std::size_t(Bans));
}

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
