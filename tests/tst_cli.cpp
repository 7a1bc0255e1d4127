/*
 * End-to-end checks of the command line: most tests start the built program as a child process,
 * feed it data folders seeded through BanStore, and compare its exit code, its standard output and
 * error bytes, and the files it leaves behind. StartProgram and RunProgram clear every display
 * variable and force a non-UTF-8 locale before starting the program; RunProgram collects a Run
 * record, while RunOnTerminal instead gives standard output a raw pseudo-terminal. AddBan writes
 * fixture bans with one fixed address and reason. Exit code 0 means success, 2 means a command
 * line the program rejects, and 1 means a failure while running. Option parsing alone is also
 * checked in process through ParseCommandLine.
 */
#include "app/commandline.h"
#include "data/banstore.h"
#include "data/clock.h"
#include "files.h"
#include "mainwindow/banlist.h"
#include "server/listip.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Holds one finished run; an exitCode of -1 marks a run that never finished normally.
struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Starts the program without a display and in a locale that is not UTF-8; `program` and `extra` stand in for the
// built program and add to its environment.
void StartProgram(QProcess& process, const QStringList& arguments, const QString& workingDir = QString(),
                  const QString& program = QStringLiteral(NABRIX_PROGRAM),
                  const QProcessEnvironment& extra = QProcessEnvironment()) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Removing every display variable keeps the program from opening its window, as the "window
    // without a display" row expects exit 1; LC_ALL=C then sets a locale that is not UTF-8, so the
    // UTF-8 output checks cannot pass because of the locale alone.
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    // These are inserted last, so a variable in extra overrides both the system value and the
    // LC_ALL set above.
    environment.insert(extra);
    process.setProcessEnvironment(environment);
    if (!workingDir.isEmpty()) {
        process.setWorkingDirectory(workingDir);
    }
    process.start(program, arguments);
}

Run RunProgram(const QStringList& arguments, const QString& workingDir = QString(),
               const QString& program = QStringLiteral(NABRIX_PROGRAM),
               const QProcessEnvironment& extra = QProcessEnvironment()) {
    QProcess process;
    StartProgram(process, arguments, workingDir, program, extra);
    Run run;
    // Waits two minutes at most; a timeout or a crash returns at once with empty streams, so
    // output from such a run is never compared.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) {
        return run;
    }
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// Runs the program with its standard output on a terminal that passes bytes through unchanged.
Run RunOnTerminal(const QStringList& arguments) {
    Run run;
    // posix_openpt opens the master side, and grantpt and unlockpt must both succeed before the
    // slave name from ptsname can be opened; O_NOCTTY keeps the terminal from becoming the test's
    // controlling terminal.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        return run;
    }
    // The guards close the master and the slave on every return path, including the early
    // failures.
    const auto closeMaster = qScopeGuard([master] { ::close(master); });
    const QString terminal = QString::fromLocal8Bit(::ptsname(master));
    const int slave = ::open(QFile::encodeName(terminal).constData(), O_RDWR | O_NOCTTY);
    if (slave < 0) {
        return run;
    }
    const auto closeSlave = qScopeGuard([slave] { ::close(slave); });
    // Raw: the terminal's own line-end translation would hide what the program wrote.
    termios mode{};
    ::tcgetattr(slave, &mode);
    ::cfmakeraw(&mode);
    ::tcsetattr(slave, TCSANOW, &mode);
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process.setProcessEnvironment(environment);
    // Standard output goes to the slave by its path, so the program sees a terminal there, while
    // standard error stays a pipe that is read below.
    process.setStandardOutputFile(terminal, QIODevice::Append);
    process.start(QStringLiteral(NABRIX_PROGRAM), arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) {
        return run;
    }
    run.exitCode = process.exitCode();
    run.err = process.readAllStandardError();
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    char buffer[4096];
    for (ssize_t got = 0; (got = ::read(master, buffer, sizeof buffer)) > 0;) {
        run.out.append(buffer, got);
    }
    return run;
}

void AddBan(BanStore& store, const QString& nickname, const QString& type, const BanTime& start, const BanTime& end,
            const QString& comment, const QString& steamId = QString()) {
    BanRecord record;
    record.steamId = steamId;
    record.match = steamId.isEmpty() ? IdMatch::Ip : IdMatch::Both;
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
    void exportsNeverReplaceWhatIsNoPlainTarget_data();
    void exportsNeverReplaceWhatIsNoPlainTarget();
    void exportToStandardOutput();
    void textExportToATerminalIsUtf8_data();
    void textExportToATerminalIsUtf8();
    void defaultDataFolderIsBesideTheProgramOnlyWithItsBanFile_data();
    void defaultDataFolderIsBesideTheProgramOnlyWithItsBanFile();
    void listOfWhatIsNoFileFailsAtOnce();
    void utf16FileIsListedEditedAndExportedAsUtf16();
    void serverFileEngineAndSummary();
    void racingImportsStoreEachAddressOnce();
    void junkThroughAPipeIsRefusedOnceItsFirstBytesAreRead();
};

// Each list begins with a program name, because ParseCommandLine takes the whole argument list;
// dataDirGiven says whether the parsed folder field is filled.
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
    // A folder that does not exist is an error, yet the folder field is still filled, so the value
    // is stored before it is checked.
    QTest::newRow("folder that does not exist")
        << QStringList{QStringLiteral("nabrix"), QStringLiteral("--data-dir"), tmp + QStringLiteral("/no/such/dir")}
        << error << true;
    QTest::newRow("stray argument") << QStringList{QStringLiteral("nabrix"), QStringLiteral("list")} << error << false;
    // --listip-engine may come before or after the server-file action, in either the spaced form
    // or the "=" form.
    QTest::newRow("engine with an export")
        << QStringList{"nabrix", "--export-listip", "x.cfg", "--listip-engine", "rehlds"}
        << int(CommandLine::Action::ExportListIp) << false;
    QTest::newRow("engine with an import")
        << QStringList{"nabrix", "--listip-engine=original", "--import-listip", "x.cfg"}
        << int(CommandLine::Action::ImportListIp) << false;
    // An engine name other than rehlds or original is an error, and so is an engine given with an
    // action that writes no server file.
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
    // Every error carries a message text.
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
               QStringLiteral("test"), QStringLiteral("STEAM_0:1:777"));
    }
    // Removing the lock file the store left lets the final check also prove that --list creates no
    // lock.
    QFile::remove(dir.filePath(BanStore::LockName));
    const QStringList before = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);

    const Run run = RunProgram({QStringLiteral("--list"), QStringLiteral("--data-dir"), dir.path()});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, QByteArray());
    // The account, when the ban names one, is the last field.
    const QString expected =
        QStringLiteral("RunOut\tPlayer\t10.0.0.7\t1/1/2009@12:00\t1 Week\t-\tAIM\ttest\tSTEAM_0:1:777\n"
                       "Running\t__!!!SUBNET!!!__\t10.0.0.7\t15/3/2009@22:30\tPermanent\t>1year\t"
                       "AIM\t\t\n"
                       "RunOut\tВася\t10.0.0.7\t5/3/2008@07:04\t2 Hours\t-\tAIM\tвторой раз\t\n");
    // Rows come newest first, from ban 3 down to ban 1; status and time left are judged against
    // the real clock, so the 2008 and 2009 bans show RunOut and "-", while the ban ending in 2108
    // runs with ">1year".
    QCOMPARE(QString::fromUtf8(run.out), expected);
    // Listing writes nothing.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), before);
}

void TestCli::listOfAnEmptyFolderPrintsNothing() {
    QTemporaryDir dir;
    const Run run = RunProgram({QStringLiteral("--data-dir"), dir.path(), QStringLiteral("--list")});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QByteArray());
    // Neither a lock file nor an empty ban list may appear when nothing was stored.
    QVERIFY(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

void TestCli::exitCodes_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out"); // a text standard output holds
    QTest::addColumn<QString>("err"); // a text standard error holds

    // The rows show 0 for help and version, 2 for a rejected command line and 1 for a failure at
    // run time.
    QTest::newRow("help") << QStringList{QStringLiteral("--help")} << 0 << QStringLiteral("--data-dir <folder>")
                          << QString();
    QTest::newRow("version") << QStringList{QStringLiteral("--version")} << 0
                             << QStringLiteral("nabrix " NABRIX_VERSION) << QString();
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--frobnicate")} << 2 << QString()
                                    << QStringLiteral("Unknown option 'frobnicate'");
    QTest::newRow("folder that does not exist")
        << QStringList{QStringLiteral("--list"), QStringLiteral("--data-dir"), QStringLiteral("/nonexistent/nabrix")}
        << 2 << QString() << QStringLiteral("'/nonexistent/nabrix' does not exist");
    // The program file itself serves as a path that exists but is not a folder.
    QTest::newRow("a file given as folder") << QStringList{QStringLiteral("--data-dir"), QStringLiteral(NABRIX_PROGRAM)}
                                            << 2 << QString() << QStringLiteral("is not a folder");
    QTest::newRow("folder missing its value") << QStringList{QStringLiteral("--list"), QStringLiteral("--data-dir")}
                                              << 2 << QString() << QStringLiteral("Missing value after '--data-dir'");
    // For this row the whole message is checked, including its final newline.
    QTest::newRow("the window without a display")
        << QStringList{QStringLiteral("--data-dir"), QDir::tempPath()} << 1 << QString()
        << QStringLiteral("nabrix: no display for the window: start it in a desktop session, or use the command line "
                          "(nabrix --help)\n");
}

void TestCli::exitCodes() {
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);

    const Run run = RunProgram(arguments);
    QCOMPARE(run.exitCode, exitCode);
    // An empty expected text is contained in anything, so a row with an empty value checks nothing
    // on that stream.
    QVERIFY2(QString::fromUtf8(run.out).contains(out), run.out.constData());
    QVERIFY2(QString::fromUtf8(run.err).contains(err), run.err.constData());
    // A failed run must leave standard output empty.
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
    // Two bans give two lines, each ending in CR LF.
    QCOMPARE(exported.readAll().count("\r\n"), 2);

    const QString back = dir.filePath(QStringLiteral("back.cfg"));
    // --with-temporary is accepted with the server export, and both imported bans are written.
    const Run written = RunProgram({QStringLiteral("--data-dir"), dir.path(), QStringLiteral("--export-listip"), back,
                                    QStringLiteral("--with-temporary")});
    QCOMPARE(written.exitCode, 0);
    QCOMPARE(written.out, QByteArray("2 written, 0 left out\n"));

    // The target lies under a regular file, so it cannot be created: a failure at run time, exit
    // 1.
    const Run failed = RunProgram(
        {QStringLiteral("--data-dir"), dir.path(), QStringLiteral("--export"), text + QStringLiteral("/inside.txt")});
    QCOMPARE(failed.exitCode, 1);
    QVERIFY2(failed.err.contains("Cannot create file"), failed.err.constData());
    QCOMPARE(RunProgram({QStringLiteral("--data-dir"), dir.path(), QStringLiteral("--import-listip"),
                         dir.filePath(QStringLiteral("missing.cfg"))})
                 .exitCode,
             1);
    // Two actions at once, or --with-temporary with the text export, are rejected as a command
    // line with exit 2.
    QCOMPARE(RunProgram({QStringLiteral("--list"), QStringLiteral("--export"), text}).exitCode, 2);
    QCOMPARE(RunProgram({QStringLiteral("--export"), text, QStringLiteral("--with-temporary")}).exitCode, 2);
}

void TestCli::exportsNeverReplaceWhatIsNoPlainTarget_data() {
    QTest::addColumn<QString>("target"); // relative to the data folder, or a name below
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("err");
    const QString own = QStringLiteral("it is the program's own file");
    // The program's own files are refused even when, as with the archive or the lock, they do not
    // exist yet, and also when they are reached through a link or through "sub/..".
    QTest::newRow("the ban list") << QStringLiteral("banlist.dat") << QString() << own;
    QTest::newRow("a link to the settings") << QStringLiteral("link.txt") << QStringLiteral("link") << own;
    QTest::newRow("the archive not made yet") << QStringLiteral("banarch.dat") << QString() << own;
    QTest::newRow("the lock file") << QStringLiteral("banlist.lock") << QString() << own;
    QTest::newRow("the ban list by another path")
        << QStringLiteral("sub/../banlist.dat") << QStringLiteral("sub") << own;
    QTest::newRow("a fifo") << QStringLiteral("pipe") << QStringLiteral("fifo")
                            << QStringLiteral("it is not a regular file");
    QTest::newRow("a device") << QStringLiteral("null") << QStringLiteral("device")
                              << QStringLiteral("it is not a regular file");
    QTest::newRow("a folder") << QStringLiteral("sub") << QStringLiteral("sub")
                              << QStringLiteral("it is not a regular file");
    QTest::newRow("a missing folder") << QStringLiteral("missing/out.txt") << QString()
                                      << QStringLiteral("there is no folder");
}

// Every export refuses these targets: exit 1, one clear line on standard error, nothing written or created.
void TestCli::exportsNeverReplaceWhatIsNoPlainTarget() {
    QFETCH(QString, target);
    QFETCH(QString, kind);
    QFETCH(QString, err);
    QTemporaryDir dir;
    {
        BanStore store(dir.path());
        AddBan(store, QStringLiteral("a"), QStringLiteral("Permanent"), {10, 0, 14, 3, 2009}, {10, 0, 14, 3, 2109},
               QString());
    }
    const QString path = dir.filePath(target);
    // The link points at the settings file, so writing through it would replace that file.
    if (kind == QLatin1String("link")) {
        QVERIFY(QFile::link(dir.filePath(BanStore::SettingsName), path));
    } else if (kind == QLatin1String("sub")) {
        // The folder serves both as the "a folder" target and as the step in "sub/../banlist.dat".
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    } else if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == QLatin1String("device")) {
        // A private copy of /dev/null: replacing it must not happen, and a broken check harms nothing else.
        if (::mknod(QFile::encodeName(path).constData(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
            // mknod needs rights an ordinary user lacks, so the row is skipped rather than failed.
            QSKIP("no right to make a device node here");
        }
    }
    // Records each entry below the folder with its size and whether it is a link or a regular
    // file, sorted, so any entry that is made, removed, resized or changed in kind shows up as a
    // difference.
    const auto snapshot = [&dir] {
        QStringList entries;
        QDirIterator it(dir.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString entry = it.next();
            const QFileInfo info(entry);
            entries.append(entry + QLatin1Char(' ') + QString::number(info.size()) +
                           (info.isSymLink() ? QStringLiteral(" link") : QString()) +
                           (info.isFile() ? QStringLiteral(" file") : QString()));
        }
        entries.sort();
        return entries;
    };
    const QStringList before = snapshot();
    // The ban list's bytes are kept as well, since a rewrite of the same size would not change the
    // snapshot.
    const QByteArray banList = ReadAll(dir.filePath(BanStore::BanListName));
    // Both export commands run against the same target, and each must leave the folder exactly as
    // it was.
    for (const QString& command : {QStringLiteral("--export"), QStringLiteral("--export-listip")}) {
        const Run run = RunProgram({QStringLiteral("--data-dir"), dir.path(), command, path});
        QCOMPARE(run.exitCode, 1);
        // The message is a single line that starts with the program's name.
        QVERIFY2(run.err.startsWith("nabrix: ") && run.err.count('\n') == 1, run.err.constData());
        QVERIFY2(QString::fromUtf8(run.err).contains(err), run.err.constData());
        QCOMPARE(snapshot(), before);
        QCOMPARE(ReadAll(dir.filePath(BanStore::BanListName)), banList);
    }
}

void TestCli::exportToStandardOutput() {
    QTemporaryDir dir;
    {
        BanStore store(dir.path());
        AddBan(store, QStringLiteral("Вася"), QStringLiteral("Permanent"), {10, 0, 14, 3, 2009}, {10, 0, 14, 3, 2109},
               QStringLiteral("wh"));
    }
    // A target of "-" sends the export to standard output, which here is a pipe.
    const Run run =
        RunProgram({QStringLiteral("--data-dir"), dir.path(), QStringLiteral("--export"), QStringLiteral("-")});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, QByteArray());
    // Through a pipe the bytes differ from what the terminal test expects for the same nickname,
    // and the line ends in CR LF rather than a bare newline.
    QCOMPARE(run.out, QByteArray("\xC2\xE0\xF1\xFF (IP:10.0.0.7) banned: '14/3/2009@10:00' ban type: 'Permanent' "
                                 "Reason: 'AIM' Comment: 'wh'\r\n"));

    // The server file goes out as the server reads it; the summary, which is no part of it, to standard error.
    const Run listIp = RunProgram({QStringLiteral("--data-dir"), dir.path(), QStringLiteral("--export-listip"),
                                   QStringLiteral("-"), QStringLiteral("--listip-engine"), QStringLiteral("rehlds")},
                                  dir.path());
    QCOMPARE(listIp.exitCode, 0);
    // Standard output carries exactly the file line, with the nickname in the escaped form shown
    // and a CR LF end.
    QCOMPARE(listIp.out, QByteArray("addip 0 10.0.0.7 // %D0%92%D0%B0%D1%81%D1%8F | AIM\r\n"));
    QCOMPARE(listIp.err, QByteArray("1 written, 0 left out\n"));
    // The program ran with the data folder as its working folder, so a file wrongly created under
    // the name "-" would appear here.
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("-"))));
}

void TestCli::textExportToATerminalIsUtf8_data() {
    QTest::addColumn<QString>("fixture"); // empty: a Windows-1251 file written here
    QTest::addColumn<QString>("expected");
    QTest::newRow("Windows-1251 file")
        << QString()
        << QStringLiteral("Вася (IP:10.0.0.7) banned: '14/3/2009@10:00' ban type: 'Permanent' Reason: 'AIM' "
                          "Comment: 'читер'\n"
                          "b (IP:10.0.0.7) banned: '1/1/2009@12:00' ban type: '1 Week' Reason: 'AIM' Comment: ''\n");
    QTest::newRow("UTF-16 file") << QStringLiteral("utf16")
                                 << QStringLiteral("Игрок 玩家 (IP:10.0.0.7) banned: '14/3/2009@10:05' ban type: "
                                                   "'Permanent' Reason: 'AIM/WH' Comment: 'wallhack на de_dust2'\n"
                                                   "Вася (IP:83.149.12.5) banned: '27/2/2009@12:00' ban type: '3 Days' "
                                                   "Reason: 'CHEAT' Comment: ''\n");
}

void TestCli::textExportToATerminalIsUtf8() {
    QFETCH(QString, fixture);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    if (fixture.isEmpty()) {
        BanStore store(dir.path());
        AddBan(store, QStringLiteral("Вася"), QStringLiteral("Permanent"), {10, 0, 14, 3, 2009}, {10, 0, 14, 3, 2109},
               QStringLiteral("читер"));
        AddBan(store, QStringLiteral("b"), QStringLiteral("1 Week"), {12, 0, 1, 1, 2009}, {12, 0, 8, 1, 2009},
               QString());
    } else {
        // Both the ban list and the settings file come from the fixture folder named in the row.
        for (const QString& name : {BanStore::BanListName, BanStore::SettingsName}) {
            QVERIFY(QFile::copy(QStringLiteral(NABRIX_TEST_DATA "/") + fixture + QLatin1Char('/') + name,
                                dir.filePath(name)));
        }
    }
    // On a terminal the export is UTF-8 with bare newlines, whatever form the ban file is stored
    // in.
    const Run run =
        RunOnTerminal({QStringLiteral("--data-dir"), dir.path(), QStringLiteral("--export"), QStringLiteral("-")});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(QString::fromUtf8(run.out), expected);
}

void TestCli::defaultDataFolderIsBesideTheProgramOnlyWithItsBanFile_data() {
    QTest::addColumn<bool>("banFileBeside");
    QTest::newRow("a writable folder without a ban file") << false;
    QTest::newRow("a ban file beside the program") << true;
}

// A build tree is wiped by the next clean-up: the bans go to the user's folder unless a ban file already lies beside
// the program, which is then kept in use.
void TestCli::defaultDataFolderIsBesideTheProgramOnlyWithItsBanFile() {
    QFETCH(bool, banFileBeside);
    QTemporaryDir dir;
    // The copy sits in build/src, away from the working folder the runs use, so the choice of
    // folder can only follow from where the program lies.
    const QString programDir = dir.filePath(QStringLiteral("build/src"));
    QVERIFY(QDir().mkpath(programDir));
    const QString program = programDir + QStringLiteral("/nabrix");
    QVERIFY(QFile::copy(QStringLiteral(NABRIX_PROGRAM), program));
    // Owner read, write and execute are enough for the copy to be started.
    QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // With a ban file beside the program, that store already holds ban 1, so the import must
    // become ban 2.
    if (banFileBeside) {
        BanStore store(programDir);
        AddBan(store, QStringLiteral("old"), QStringLiteral("Permanent"), {10, 0, 14, 3, 2009}, {10, 0, 14, 3, 2109},
               QString());
    }
    // Only XDG_DATA_HOME is added, which places the user's data folder at share/nabrix inside the
    // temporary folder.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("share")));
    const QString userDir = dir.filePath(QStringLiteral("share/nabrix"));
    const QString used = banFileBeside ? programDir : userDir;
    const QString unused = banFileBeside ? userDir : programDir;

    const Run help = RunProgram({QStringLiteral("--help")}, dir.path(), program, environment);
    QCOMPARE(help.exitCode, 0);
    // --help names the folder in use after "Ban files: "; the trailing space keeps a longer path
    // from passing.
    QVERIFY2(QString::fromUtf8(help.out).contains(QStringLiteral("Ban files: ") + used + QLatin1Char(' ')),
             help.out.constData());

    const QString server = dir.filePath(QStringLiteral("listip.cfg"));
    {
        QFile file(server);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("addip 0 1.2.3.4 // new |\n");
    }
    const Run imported = RunProgram({QStringLiteral("--import-listip"), server}, dir.path(), program, environment);
    QCOMPARE(imported.exitCode, 0);
    BanStore store(used);
    store.Refresh();
    // Ban 2 beside the program, or ban 1 in a fresh user folder, shows which store took the
    // import.
    QCOMPARE(store.HighestNumber(), banFileBeside ? 2 : 1);
    // The other folder must not have gained a ban list.
    QVERIFY(!QFile::exists(QDir(unused).filePath(BanStore::BanListName)));
}

void TestCli::listOfWhatIsNoFileFailsAtOnce() {
    QTemporaryDir dir;
    const QString banList = dir.filePath(BanStore::BanListName);
    // With no writer, opening this ban list for reading would wait indefinitely; the program must
    // fail with exit 1 and one message well before RunProgram's two-minute limit.
    QCOMPARE(::mkfifo(QFile::encodeName(banList).constData(), 0600), 0);
    const Run run = RunProgram({QStringLiteral("--data-dir"), dir.path(), QStringLiteral("--list")});
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.err, (QStringLiteral("nabrix: Cannot read %1\n").arg(banList)).toUtf8());
}

// What Notepad saves as "Unicode": read as such, and written and exported in the same form.
void TestCli::utf16FileIsListedEditedAndExportedAsUtf16() {
    QTemporaryDir dir;
    for (const QString& name : {BanStore::BanListName, BanStore::SettingsName}) {
        QVERIFY(QFile::copy(QStringLiteral(NABRIX_TEST_DATA "/utf16/") + name, dir.filePath(name)));
        // The copies get owner read and write, so the store can rewrite them whatever permissions
        // the fixtures carry.
        QFile::setPermissions(dir.filePath(name), QFile::ReadOwner | QFile::WriteOwner);
    }
    // Gives a string's UTF-16 code units as raw bytes in the host's order, without a leading mark,
    // for building the expected export.
    const auto utf16 = [](const QString& text) {
        return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    };
    const QString banList = dir.filePath(BanStore::BanListName);
    const QByteArray original = ReadAll(banList);

    const Run listed = RunProgram({QStringLiteral("--data-dir"), dir.path(), QStringLiteral("--list")});
    QCOMPARE(listed.exitCode, 0);
    // Checked as raw bytes, so the test decodes nothing before comparing.
    QVERIFY2(listed.out.contains("\t\xD0\x92\xD0\xB0\xD1\x81\xD1\x8F\t83.149.12.5\t27/2/2009@12:00\t3 Days\t"),
             listed.out.constData());
    QVERIFY2(
        QString::fromUtf8(listed.out).contains(QStringLiteral("\tИгрок 玩家\t10.0.0.7\t14/3/2009@10:05\tPermanent\t")),
        listed.out.constData());

    {
        BanStore store(dir.path());
        BanRecord record;
        record.nickname = QStringLiteral("新人");
        record.ip = QStringLiteral("1.2.3.4");
        record.type = QStringLiteral("Permanent");
        // The fixture holds bans 1 and 2, so the appended ban becomes number 3.
        QCOMPARE(store.AppendRecord(record), 3);
    }
    const QByteArray written = ReadAll(banList);
    // Like the original, whose first two bytes are also skipped below, the rewritten list starts
    // with these two bytes and holds only whole 16-bit units.
    QVERIFY(written.startsWith("\xFF\xFE"));
    QCOMPARE(written.size() % 2, 0);
    const QString text =
        QString::fromUtf16(reinterpret_cast<const char16_t*>(written.constData() + 2), (written.size() - 2) / 2);
    // Every line feed must follow a carriage return.
    QVERIFY2(!text.contains(QRegularExpression(QStringLiteral("[^\r]\n"))), "a line feed without carriage return");
    // Each section gains its own "3=" line after its existing keys.
    QVERIFY(text.contains(QStringLiteral(
        "[NICKNAME]\r\n1=Игрок 玩家\r\n2=Вася\r\n3=新人\r\n[IP]\r\n1=10.0.0.7\r\n2=83.149.12.5\r\n3=1.2.3.4\r\n")));
    // Every line that was not changed is still there, in the same order and bytes.
    const QString kept =
        QString::fromUtf16(reinterpret_cast<const char16_t*>(original.constData() + 2), (original.size() - 2) / 2);
    QString withoutNew = text;
    // Dropping every "3=" line must give back the original text exactly.
    withoutNew.remove(QRegularExpression(QStringLiteral("3=[^\r]*\r\n")));
    QCOMPARE(withoutNew, kept);

    const QString exported = dir.filePath(QStringLiteral("bans.txt"));
    QCOMPARE(RunProgram({QStringLiteral("--data-dir"), dir.path(), QStringLiteral("--export"), exported}).exitCode, 0);
    // The new ban has no start set, so it exports as 0/0/0@00:00 with an empty reason and comment;
    // the export starts with the same two bytes and holds UTF-16 text with CR LF ends.
    QCOMPARE(
        ReadAll(exported),
        "\xFF\xFE" +
            utf16(QStringLiteral(
                "Игрок 玩家 (IP:10.0.0.7) banned: '14/3/2009@10:05' ban type: 'Permanent' "
                "Reason: 'AIM/WH' Comment: 'wallhack на de_dust2'\r\n"
                "Вася (IP:83.149.12.5) banned: '27/2/2009@12:00' ban type: '3 Days' Reason: 'CHEAT' Comment: ''\r\n"
                "新人 (IP:1.2.3.4) banned: '0/0/0@00:00' ban type: 'Permanent' "
                "Reason: '' Comment: ''\r\n")));
}

void TestCli::serverFileEngineAndSummary() {
    QTemporaryDir dir;
    const QString server = dir.filePath(QStringLiteral("listip.cfg"));
    {
        QFile file(server);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // One address with an inner zero part, one ending in zero written with /32, and one
        // SteamID ban.
        file.write("addip 0 10.0.0.5 // inner | AIM\naddip 0 1.2.3.0/32 // ends in 0\nbanid 0 STEAM_0:1:2\n");
    }
    const Run imported = RunProgram({QStringLiteral("--data-dir"), dir.path(), QStringLiteral("--import-listip"),
                                     server, QStringLiteral("--listip-engine"), QStringLiteral("rehlds")});
    QCOMPARE(imported.exitCode, 0);
    // All three bans are new, and the summary adds how many of them ban an account.
    QCOMPARE(imported.out, QByteArray("3 new, 0 already present, 0 skipped\n1 of the new ones ban a SteamID\n"));

    const QString out = dir.filePath(QStringLiteral("out.cfg"));
    // Without --listip-engine the original engine applies, and both addresses have a zero part
    // that it would read as any number, so both are left out.
    const Run original = RunProgram({QStringLiteral("--data-dir"), dir.path(), QStringLiteral("--export-listip"), out});
    QCOMPARE(original.exitCode, 0); // bans left out are reported, not an error
    QCOMPARE(QString::fromUtf8(original.out),
             QStringLiteral("0 written, 2 left out\n"
                            "left out: ban 1 (inner, 10.0.0.5): the original engine reads each 0 part as any number "
                            "(10.*.*.5)\n"
                            "left out: ban 2 (ends in 0, 1.2.3.0): the original engine reads each 0 part as any number "
                            "(1.2.3.*)\n"));
    // For rehlds both addresses are written; the account ban counts in neither total, since it
    // belongs to banned.cfg.
    const Run rehlds = RunProgram({QStringLiteral("--data-dir"), dir.path(), QStringLiteral("--export-listip"), out,
                                   QStringLiteral("--listip-engine"), QStringLiteral("rehlds")});
    QCOMPARE(rehlds.exitCode, 0);
    QCOMPARE(rehlds.out, QByteArray("2 written, 0 left out\n"));
    QFile written(out);
    QVERIFY(written.open(QIODevice::ReadOnly));
    // A comment without a reason part gains " |" on the way out, and the /32 stays.
    QCOMPARE(written.readAll(), QByteArray("addip 0 10.0.0.5 // inner | AIM\r\naddip 0 1.2.3.0/32 // ends in 0 |\r\n"));
    QCOMPARE(
        RunProgram({QStringLiteral("--export-listip"), out, QStringLiteral("--listip-engine"), QStringLiteral("hlds")})
            .exitCode,
        2);

    // The ban of the account goes to the banned.cfg, standard output taking the file and standard error the summary.
    const Run ids = RunProgram(
        {QStringLiteral("--data-dir"), dir.path(), QStringLiteral("--export-bannedcfg"), QStringLiteral("-")});
    QCOMPARE(ids.exitCode, 0);
    // The comment repeats the SteamID where a nickname would stand.
    QCOMPARE(ids.out, QByteArray("banid 0 STEAM_0:1:2 // STEAM_0:1:2 |\r\n"));
    QCOMPARE(ids.err, QByteArray("1 written, 0 left out\n"));
    // --listip-engine belongs only to the listip file, so with --export-bannedcfg it is a
    // command-line error.
    QCOMPARE(RunProgram({QStringLiteral("--data-dir"), dir.path(), QStringLiteral("--export-bannedcfg"), out,
                         QStringLiteral("--listip-engine"), QStringLiteral("rehlds")})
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
    // Three copies import the same file at once; each begins its summary with the number it added.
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
        // The count is the number before the first space of "<n> new, ...".
        added += out.left(out.indexOf(' ')).toInt();
    }
    // The counts add up to 3000 only if every address went in exactly once across the three
    // copies.
    QCOMPARE(added, Bans);
    BanStore store(dir.path());
    store.Refresh();
    // Numbers run from 1 to 3000 with exactly 3000 nicknames, so no number was skipped or used
    // twice.
    QCOMPARE(store.HighestNumber(), Bans);
    QCOMPARE(store.NumbersOf(BanField::Nickname).size(), std::size_t(Bans));
}

// A pipe of lines that are no command: the import stops reading after the first bytes, says so and stores nothing.
void TestCli::junkThroughAPipeIsRefusedOnceItsFirstBytesAreRead() {
    QTemporaryDir dir;
    const QString pipe = dir.filePath(QStringLiteral("listip.cfg"));
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    // Held open for writing before the program starts, so it never finds the pipe without a writer (an empty file).
    const int fd = ::open(QFile::encodeName(pipe).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(fd >= 0);
    QProcess process;
    StartProgram(process, {QStringLiteral("--data-dir"), dir.path(), QStringLiteral("--import-listip"), pipe});
    // 16 MiB are offered, about four times what the program reads before it gives up.
    constexpr qint64 Offered = qint64(16) << 20;
    // 4000 bytes per write: 40 lines of 99 'j' characters and a newline, none of them an addip
    // command.
    const QByteArray junk = QByteArray(99, 'j').append('\n').repeated(40);
    qint64 sent = 0;
    bool finished = false;
    while (sent < Offered && !finished) {
        const ssize_t wrote = ::write(fd, junk.constData(), std::size_t(junk.size()));
        if (wrote > 0) {
            sent += wrote;
        } else if (errno == EAGAIN) {
            finished = process.waitForFinished(10); // the pipe is full: the program reads on, or has stopped
        } else {
            // Any other write error ends the loop, and the checks below still judge the program.
            break;
        }
    }
    ::close(fd);
    QVERIFY(finished || process.waitForFinished(120000));
    QCOMPARE(process.exitCode(), 1);
    QCOMPARE(process.readAllStandardOutput(), QByteArray());
    const QByteArray err = process.readAllStandardError();
    QVERIFY2(err.contains("Cannot import listip.cfg: it is not a server ban file: its first 4 MB hold no addip"),
             err.constData());
    // Sending less than all 16 MiB proves the program stopped reading early rather than draining
    // the pipe.
    QVERIFY2(sent < Offered, QByteArray::number(sent).constData());
    // A refused import leaves no ban list behind.
    QVERIFY(!QFile::exists(dir.filePath(BanStore::BanListName)));
}

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
