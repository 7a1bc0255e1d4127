/*
 * Turns the program's arguments into a CommandLine and carries it out without a window.
 * ParseCommandLine hands AMXBans and team arguments on whole, and otherwise parses the options. It
 * refuses repeated options, stray words, more than one action and options that do not fit the
 * chosen action, recording the outcome in the action and text fields. RunCommandLine prints help,
 * version or error text directly, passes routed commands to their own runners, and otherwise opens
 * the ban store for a single action, turning NabrixError and standard exceptions into ExitFailure.
 * The output and usage helpers at the end are shared with the other command runners.
 */
#include "commandline.h"

#include "app/amxbanscommand.h"
#include "app/secretfile.h"
#include "app/synccommand.h"
#include "data/banstore.h"
#include "data/clock.h"
#include "data/nabrixerror.h"
#include "mainwindow/banlist.h"
#include "reports/export.h"
#include "server/banpush.h"
#include "server/listip.h"
#include "server/liveserver.h"
#include "server/rcon.h"
#include "server/rconsession.h"

#include <QCommandLineParser>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QStringDecoder>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <optional>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString ProgramName = QStringLiteral("nabrix");

// Empty views are skipped. Failures of fwrite are not checked here; they stay in the stream's
// error flag, which EndStream reads.
void Put(FILE* stream, QByteArrayView bytes) {
    if (!bytes.isEmpty()) {
        std::fwrite(bytes.data(), 1, std::size_t(bytes.size()), stream);
    }
}

// The end of a streamed output: what could not be written is an error, not a short file.
void EndStream(FILE* stream) {
    // fflush pushes out what is still buffered, so a failure on the last block shows too. ferror
    // catches any earlier failed write made through Put.
    if (std::fflush(stream) != 0 || std::ferror(stream)) {
        throw NabrixError(QStringLiteral("Stream write error"));
    }
}

// The first line of the password file, or the environment's password.
QString RconPassword(const CommandLine& command, FILE* err) {
    // The file named by --rcon-password-file is used when given, otherwise NABRIX_RCON_PASSWORD.
    // `where` names that source for SecretText and for both error messages.
    const bool fromFile = !command.passwordFile.isEmpty();
    const QString where = fromFile ? command.passwordFile : QStringLiteral("NABRIX_RCON_PASSWORD");
    const QString password =
        SecretText(fromFile ? SecretFileLine(command.passwordFile, err) : qgetenv("NABRIX_RCON_PASSWORD"), where);
    // An empty first line or empty variable is refused with its source named, before
    // RconClient::PasswordProblem judges the rest.
    if (password.isEmpty()) {
        throw NabrixError(QStringLiteral("The password in %1 is empty.").arg(where));
    }
    if (const QString problem = RconClient::PasswordProblem(password); !problem.isEmpty()) {
        throw NabrixError(problem);
    }
    return password;
}

// A core file would hold the password: none is written while the process holds one.
void NoCoreDumps() {
    // Sets both the soft and the hard core-size limits to zero, then clears the process's dumpable
    // flag with prctl.
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

QString DurationText(qint64 ms) {
    // Rounds up to whole seconds: 1 ms gives "1 s", 59001 ms gives 60 s and so "1 min 0 s", and
    // 125000 ms gives "2 min 5 s".
    const qint64 seconds = (ms + 999) / 1000;
    return seconds < 60 ? QStringLiteral("%1 s").arg(seconds)
                        : QStringLiteral("%1 min %2 s").arg(seconds / 60).arg(seconds % 60);
}

QString RunLiveServer(const CommandLine& command, BanStore& store, const QDateTime& now, FILE* err) {
    // Core dumps are turned off before RconPassword brings the password into memory.
    NoCoreDumps();
    RconSession session;
    session.SetServer(command.server);
    session.SetPassword(RconPassword(command, err));
    // The ban files are read before the session runs, so the ban match and the push both use them
    // as they are now.
    store.Refresh();
    QEventLoop loop;
    QString error;
    // Each failure signal records its message and ends the loop. The caller then finds no answer
    // or report and throws that message.
    QObject::connect(&session, &RconSession::failed, &loop, [&](int, const QString&, const QString& message) {
        error = message;
        loop.quit();
    });
    QObject::connect(&session, &RconSession::lookupFailed, &loop, [&](const QString& host, const QString& why) {
        error = QStringLiteral("Cannot find the server %1: %2").arg(host, why);
        loop.quit();
    });
    QString text;
    if (command.action == CommandLine::Action::Players) {
        std::optional<QString> answer;
        // The loop is entered only when Talk reports Started. Any other outcome leaves answer
        // empty and goes straight to the throw with whatever error holds.
        if (session.Talk({QStringLiteral("status")}, [&](const QStringList& answers) {
                answer = answers.constFirst();
                loop.quit();
            }) == RconSession::Outcome::Started) {
            loop.exec();
        }
        if (!answer) {
            throw NabrixError(error);
        }
        int unreadable = 0;
        // ParseStatus counts the lines it cannot read. They are reported on err below, so the
        // listing does not quietly drop players.
        const std::vector<Player> players = ParseStatus(*answer, &unreadable);
        const BanMatcher matcher(store, now);
        // One tab-separated line per player: "banned" or "-", name, userid, address and unique id.
        // The text fields pass through TerminalText before printing.
        for (const Player& player : players) {
            text += QStringList{matcher.Match(player).banned ? QStringLiteral("banned") : QStringLiteral("-"),
                                TerminalText(player.name), QString::number(player.userid), TerminalText(player.address),
                                TerminalText(player.uniqueId)}
                        .join(QLatin1Char('\t')) +
                    QLatin1Char('\n');
        }
        if (unreadable > 0) {
            WriteText(err, QStringLiteral("%1: %2 player lines of the server's answer could not be read and are not "
                                          "listed\n")
                               .arg(ProgramName)
                               .arg(unreadable));
        }
        return text;
    }
    std::optional<PushReport> report;
    // Starts below any real tenth, so the first progress signal with done above 0 always prints.
    int shown = -1;
    // Push hands the BanPush to this callback, and every signal is connected before Start, so
    // nothing emitted by Start itself is missed.
    const RconSession::Outcome outcome = session.Push(store, now, command.engine, [&](BanPush* push) {
        QObject::connect(push, &BanPush::planned, &loop, [&](int bans, qint64 estimateMs) {
            WriteText(err, QStringLiteral("Sending %1 bans to %2; about %3 (the server answers a computer at most 180 "
                                          "packets a minute)\n")
                               .arg(bans)
                               .arg(command.server, DurationText(estimateMs)));
        });
        QObject::connect(push, &BanPush::progress, &loop, [&](int done, int total) {
            // One line each tenth: a log stays short, a terminal still sees it move.
            const int tenth = total == 0 ? 10 : done * 10 / total;
            if (tenth != shown && done > 0) {
                shown = tenth;
                WriteText(err, QStringLiteral("sent %1 of %2\n").arg(done).arg(total));
            }
        });
        QObject::connect(push, &BanPush::finished, &loop, [&](const PushReport& got) {
            report = got;
            loop.quit();
        });
        QObject::connect(push, &BanPush::failed, &loop, [&](int, const QString& message) {
            error = message;
            loop.quit();
        });
        push->Start();
    });
    // finished or failed may already have fired during Start and set report or error. Entering the
    // loop then would wait for a quit that has already happened.
    if (outcome == RconSession::Outcome::Started && !report && error.isEmpty()) {
        loop.exec();
    }
    if (!report) {
        throw NabrixError(error);
    }
    return report->Text() + QLatin1Char('\n');
}

} // namespace

CommandLine ParseCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A personal database of banned Counter-Strike players."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this help and exits."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Shows the version and exits."));
    const QCommandLineOption list(QStringLiteral("list"),
                                  QStringLiteral("Prints every ban as the window lists it, one line each, fields "
                                                 "separated by tabs, and exits."));
    const QCommandLineOption dataDir(QStringLiteral("data-dir"),
                                     QStringLiteral("Keeps the ban files in <folder> instead of the default one."),
                                     QStringLiteral("folder"));
    const QCommandLineOption exportText(
        QStringLiteral("export"),
        QStringLiteral("Writes every ban as one line of text to <file> (- for standard output) and exits."),
        QStringLiteral("file"));
    const QCommandLineOption importListIp(
        QStringLiteral("import-listip"),
        QStringLiteral("Adds the permanent address bans of a game server's listip.cfg or banned_ip.cfg <file> "
                       "that are not stored yet, and exits."),
        QStringLiteral("file"));
    const QCommandLineOption exportListIp(
        QStringLiteral("export-listip"),
        QStringLiteral("Writes the running permanent address bans as a listip.cfg <file> for the game server "
                       "(- for standard output, the summary then on standard error), and exits."),
        QStringLiteral("file"));
    const QCommandLineOption exportBannedCfg(
        QStringLiteral("export-bannedcfg"),
        QStringLiteral("Writes the running permanent SteamID bans as a banned.cfg <file> for the game server "
                       "(- for standard output, the summary then on standard error), and exits."),
        QStringLiteral("file"));
    const QCommandLineOption withTemporary(
        QStringLiteral("with-temporary"),
        QStringLiteral("With --export-listip or --export-bannedcfg: adds the running temporary bans with the minutes "
                       "they have left."));
    const QCommandLineOption listIpEngine(
        QStringLiteral("listip-engine"),
        QStringLiteral("With --import-listip or --export-listip: the game server engine that runs the file, original "
                       "(the default; every 0 part of an address matches any number) or rehlds (only trailing 0 "
                       "parts, and A.B.C.D/N)."),
        QStringLiteral("engine"));
    const QCommandLineOption server(QStringLiteral("server"),
                                    QStringLiteral("The game server of --players and --push-bans, reached over its "
                                                   "remote console (UDP, port 27015 unless given)."),
                                    QStringLiteral("host[:port]"));
    const QCommandLineOption players(
        QStringLiteral("players"),
        QStringLiteral("Prints the players on --server, one line each, tab-separated: banned or -, name, userid, "
                       "address with port, unique id."));
    const QCommandLineOption pushBans(
        QStringLiteral("push-bans"),
        QStringLiteral("Reads the filters --server holds, sends each running address ban it lacks or holds for "
                       "fewer minutes (addip, then writeip) within its query limit, with progress on standard error, "
                       "and reports what the server lacks afterwards."));
    const QCommandLineOption passwordFile(
        QStringLiteral("rcon-password-file"),
        QStringLiteral("Reads the remote console password from the first line of <file>; without it the password "
                       "comes from the environment variable NABRIX_RCON_PASSWORD."),
        QStringLiteral("file"));
    parser.addOption(help);
    parser.addOption(version);
    parser.addOption(list);
    parser.addOption(dataDir);
    parser.addOption(exportText);
    parser.addOption(importListIp);
    parser.addOption(exportListIp);
    parser.addOption(exportBannedCfg);
    parser.addOption(withTemporary);
    parser.addOption(listIpEngine);
    parser.addOption(server);
    parser.addOption(players);
    parser.addOption(pushBans);
    parser.addOption(passwordFile);

    CommandLine command;
    // AMXBans and team commands are recognised before parsing, because their options are unknown
    // to this parser and would make parse() fail. Their arguments are kept whole for their own
    // runners.
    if (IsAmxBansCommand(arguments)) {
        command.action = CommandLine::Action::AmxBans;
        command.arguments = arguments;
        return command;
    }
    if (IsTeamCommand(arguments)) {
        command.action = CommandLine::Action::Team;
        command.arguments = arguments;
        return command;
    }
    const QString program = CalledName(arguments);
    // parse() rather than process(), so an unknown option becomes an Error action carrying text
    // instead of ending the process.
    if (!parser.parse(arguments)) {
        command.action = CommandLine::Action::Error;
        command.text = UsageText(program, parser.errorText());
        return command;
    }
    // An option given twice is a mistake, not a choice of the last one.
    for (const QCommandLineOption* option :
         {&help, &version, &list, &dataDir, &exportText, &importListIp, &exportListIp, &exportBannedCfg, &withTemporary,
          &listIpEngine, &server, &players, &pushBans, &passwordFile}) {
        // optionNames holds one entry per occurrence as typed, so "-v --version" counts twice for
        // the version option. The message names the option's last name, its long form.
        const QStringList given = parser.optionNames();
        const auto times = std::count_if(given.cbegin(), given.cend(),
                                         [option](const QString& name) { return option->names().contains(name); });
        if (times > 1) {
            command.action = CommandLine::Action::Error;
            command.text = UsageText(program, QLatin1String("--") + option->names().constLast() +
                                                  QLatin1String(" is given more than once"));
            return command;
        }
    }
    if (!parser.positionalArguments().isEmpty()) {
        command.action = CommandLine::Action::Error;
        command.text = UsageText(program, QLatin1String("unexpected argument '") +
                                              parser.positionalArguments().first() + QLatin1Char('\''));
        return command;
    }
    // Help and version are answered before --data-dir is read, so command.dataDir is still empty
    // and the help text in RunCommandLine names the default folder.
    if (parser.isSet(help)) {
        command.action = CommandLine::Action::Help;
        command.text =
            parser.helpText().replace(QLatin1String("<executable_name>"), program) +
            QLatin1String("\nOne of --list, --export, --import-listip, --export-listip, --export-bannedcfg,\n"
                          "--players and --push-bans at a time; --data-dir goes with each of them.\n"
                          "--with-temporary goes with --export-listip and --export-bannedcfg; --listip-engine with "
                          "--import-listip, --export-listip and\n"
                          "--push-bans; --server and --rcon-password-file with --players and --push-bans,\n"
                          "which need --server.\n") +
            TeamCommandHelp() + AmxBansCommandHelp() +
            QLatin1String("\nExit codes:\n  0  done\n  1  the ban files could not be read or written, or the game "
                          "server could\n     not be reached, refused the password or refused this computer\n"
                          "  2  a mistake on the command line (nothing was done)\n");
        return command;
    }
    if (parser.isSet(version)) {
        command.action = CommandLine::Action::Version;
        command.text = ProgramName + QLatin1Char(' ') + QLatin1String(NABRIX_VERSION) + QLatin1Char('\n');
        return command;
    }
    if (parser.isSet(dataDir)) {
        command.dataDir = parser.value(dataDir);
        const QFileInfo folder(command.dataDir);
        if (command.dataDir.isEmpty() || !folder.isDir()) {
            command.action = CommandLine::Action::Error;
            command.text = program + QLatin1String(": the data folder '") + command.dataDir +
                           QLatin1String("' does not exist or is not a folder\n");
            return command;
        }
    }
    // Each action option maps to its action. Only options with a value name supply command.file,
    // so --list, --players and --push-bans leave it empty.
    const std::array<std::pair<const QCommandLineOption*, CommandLine::Action>, 7> actions = {{
        {&list, CommandLine::Action::List},
        {&exportText, CommandLine::Action::Export},
        {&importListIp, CommandLine::Action::ImportListIp},
        {&exportListIp, CommandLine::Action::ExportListIp},
        {&exportBannedCfg, CommandLine::Action::ExportBannedCfg},
        {&players, CommandLine::Action::Players},
        {&pushBans, CommandLine::Action::PushBans},
    }};
    // With no action option set, chosen stays 0 and command.action keeps the value CommandLine
    // starts with.
    int chosen = 0;
    for (const auto& [option, action] : actions) {
        if (parser.isSet(*option)) {
            ++chosen;
            command.action = action;
            if (option->valueName().size() > 0) {
                command.file = parser.value(*option);
            }
        }
    }
    if (chosen > 1) {
        command.action = CommandLine::Action::Error;
        command.text = program + QLatin1String(": --list, --export, --import-listip, --export-listip, "
                                               "--export-bannedcfg, --players and --push-bans go one at a time\n");
        return command;
    }
    command.withTemporary = parser.isSet(withTemporary);
    // Checked after the action is known: --with-temporary alone, or with --list, is refused.
    if (command.withTemporary && command.action != CommandLine::Action::ExportListIp &&
        command.action != CommandLine::Action::ExportBannedCfg) {
        command.action = CommandLine::Action::Error;
        command.text = program + QLatin1String(": --with-temporary goes with --export-listip or --export-bannedcfg\n");
        return command;
    }
    // The engine name is checked before the action, so an unknown name is reported even when the
    // action is also wrong.
    if (parser.isSet(listIpEngine)) {
        const std::optional<ListIpEngine> engine = EngineFromName(parser.value(listIpEngine));
        if (!engine) {
            command.action = CommandLine::Action::Error;
            command.text = program + QLatin1String(": --listip-engine takes original or rehlds, not '") +
                           parser.value(listIpEngine) + QLatin1String("'\n");
            return command;
        }
        if (command.action != CommandLine::Action::ImportListIp &&
            command.action != CommandLine::Action::ExportListIp && command.action != CommandLine::Action::PushBans) {
            command.action = CommandLine::Action::Error;
            command.text =
                program +
                QLatin1String(": --listip-engine goes with --import-listip, --export-listip or --push-bans\n");
            return command;
        }
        command.engine = *engine;
    }
    const bool live = command.action == CommandLine::Action::Players || command.action == CommandLine::Action::PushBans;
    // live must match --server: --players without --server and --server without a live action are
    // both refused, as is --rcon-password-file without a live action.
    if (live != parser.isSet(server) || (!live && parser.isSet(passwordFile))) {
        command.action = CommandLine::Action::Error;
        command.text = program + QLatin1String(": --players and --push-bans need --server, and --server and "
                                               "--rcon-password-file go with them\n");
        return command;
    }
    if (live) {
        command.server = parser.value(server);
        command.passwordFile = parser.value(passwordFile);
        // The address is only checked here; command.server keeps the text as given for
        // RconSession.
        if (!ParseServerAddress(command.server)) {
            command.action = CommandLine::Action::Error;
            command.text = program + QLatin1String(": --server takes HOST, HOST:PORT or [IPv6]:PORT, not '") +
                           TerminalText(command.server) + QLatin1String("'\n");
            return command;
        }
        // Only the presence of a password is checked here. The file itself is read later, in
        // RconPassword, after core dumps are off.
        if (command.passwordFile.isEmpty() && qEnvironmentVariable("NABRIX_RCON_PASSWORD").isEmpty()) {
            command.action = CommandLine::Action::Error;
            command.text = program + QLatin1String(": the remote console password goes in NABRIX_RCON_PASSWORD or "
                                                   "in the file of --rcon-password-file\n");
            return command;
        }
    }
    return command;
}

int RunCommandLine(const CommandLine& command, const QString& defaultDataDir, const Clock& clock, FILE* out,
                   FILE* err) {
    // Help, version, error and window need no ban store; team and AMXBans commands parse their own
    // arguments; the remaining actions fall through to the store below.
    switch (command.action) {
    case CommandLine::Action::Help:
        WriteText(out, command.text + QStringLiteral("\nBan files: %1 (unless --data-dir names another folder)\n")
                                          .arg(command.dataDir.isEmpty() ? defaultDataDir : command.dataDir));
        return ExitOk;
    case CommandLine::Action::Version:
        WriteText(out, command.text);
        return ExitOk;
    case CommandLine::Action::Error:
        WriteText(err, command.text);
        return ExitUsage;
    // The window action needs nothing from this function and reports success.
    case CommandLine::Action::Window:
        return ExitOk;
    case CommandLine::Action::Team:
        return RunTeamCommand(command.arguments, defaultDataDir, out, err);
    case CommandLine::Action::AmxBans:
        return RunAmxBansCommand(command.arguments, defaultDataDir, clock, out, err);
    case CommandLine::Action::List:
    case CommandLine::Action::Export:
    case CommandLine::Action::ImportListIp:
    case CommandLine::Action::ExportListIp:
    case CommandLine::Action::ExportBannedCfg:
    case CommandLine::Action::Players:
    case CommandLine::Action::PushBans:
        break;
    }
    const QString folder = command.dataDir.isEmpty() ? defaultDataDir : command.dataDir;
    try {
        // An import's server file is read while the ban folder is.
        std::optional<ServerFileReading> reading;
        if (command.action == CommandLine::Action::ImportListIp) {
            reading.emplace(command.file, command.engine);
        }
        // A listing or an export walks the records once: it reads the ban list in pieces, whatever its size.
        const bool walk = command.action == CommandLine::Action::List ||
                          command.action == CommandLine::Action::Export ||
                          command.action == CommandLine::Action::ExportListIp ||
                          command.action == CommandLine::Action::ExportBannedCfg;
        // List and export actions walk the records once; import and live actions use the store for
        // a single command.
        BanStore store(folder, walk ? BanStore::Use::OneWalk : BanStore::Use::OneCommand);
        switch (command.action) {
        case CommandLine::Action::Export:
            if (command.file == QLatin1String("-")) {
                // A terminal shows text; a pipe or a redirection gets the file's own bytes, as the file form has them.
                if (::isatty(::fileno(out)) == 1) {
                    WriteReadableExport(store, [out](QByteArrayView line) { Put(out, line); });
                } else {
                    WriteExport(store, [out](QByteArrayView line) { Put(out, line); });
                }
                // Turns a failed write to standard output, such as a full disk or a closed pipe,
                // into exit code 1 rather than a short output.
                EndStream(out);
            } else {
                ExportToFile(store, command.file);
            }
            break;
        case CommandLine::Action::ImportListIp:
            store.EndRunAfterNextWrite(); // nothing is read after the import: its parsed copy can go with the write
            // reading was emplaced above for exactly this action, so dereferencing it here is
            // sound.
            WriteText(out, ImportServerBanFile(store, std::move(*reading), clock.Now()).Text() + QLatin1Char('\n'));
            break;
        case CommandLine::Action::Players:
        case CommandLine::Action::PushBans:
            WriteText(out, RunLiveServer(command, store, clock.Now(), err));
            break;
        case CommandLine::Action::ExportListIp:
            if (command.file == QLatin1String("-")) {
                // The file goes to standard output as the server reads it; the summary goes beside it.
                ExportSummary summary;
                // The text function fills summary while building the file. The summary goes to err
                // only after standard output has been flushed and checked.
                Put(out, ServerBanFileText(store, clock.Now(), command.withTemporary, command.engine, summary));
                EndStream(out);
                WriteText(err, summary.Text() + QLatin1Char('\n'));
                break;
            }
            WriteText(
                out,
                ExportServerBanFile(store, command.file, clock.Now(), command.withTemporary, command.engine).Text() +
                    QLatin1Char('\n'));
            break;
        case CommandLine::Action::ExportBannedCfg:
            if (command.file == QLatin1String("-")) {
                ExportSummary summary;
                Put(out, BannedCfgText(store, clock.Now(), command.withTemporary, summary));
                EndStream(out);
                WriteText(err, summary.Text() + QLatin1Char('\n'));
                break;
            }
            WriteText(out, ExportBannedCfg(store, command.file, clock.Now(), command.withTemporary).Text() +
                               QLatin1Char('\n'));
            break;
        // Only List reaches the default: every other action that gets past the first switch has
        // its own case here.
        default: {
            // Streamed: the listing of a large file is never held whole.
            WriteListLines(store, clock.Now(), [out](QByteArrayView lines) { Put(out, lines); });
            EndStream(out);
            break;
        }
        }
    } catch (const NabrixError& error) {
        WriteText(err, ProgramName + QLatin1String(": ") + error.message() + QLatin1Char('\n'));
        return ExitFailure;
    } catch (const std::exception& error) {
        WriteText(err, ProgramName + QLatin1String(": ") + QString::fromLocal8Bit(error.what()) + QLatin1Char('\n'));
        return ExitFailure;
    }
    return ExitOk;
}

void WriteText(FILE* stream, const QString& text) {
    // Encodes as UTF-8 and flushes on every call, so lines written alternately to out and err keep
    // their order.
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    std::fflush(stream);
}

QString UsageText(const QString& program, const QString& message) {
    // For program "nabrix" and message "x" this gives "nabrix: x", then "Try 'nabrix --help' for
    // more information.", each ending in a newline.
    return program + QLatin1String(": ") + message + QLatin1String("\nTry '") + program +
           QLatin1String(" --help' for more information.\n");
}

QString CalledName(const QStringList& arguments) {
    // The file name of the first argument, so "/usr/bin/nabrix" gives "nabrix". An empty list
    // falls back to ProgramName.
    return arguments.isEmpty() ? ProgramName : QFileInfo(arguments.first()).fileName();
}

QString ParseCommandArguments(QCommandLineParser& parser, const QStringList& arguments) {
    // Returns an empty string when the arguments parse and hold no positional word; otherwise it
    // returns the message the runner passes to its usage text.
    if (!parser.parse(arguments)) {
        return parser.errorText();
    }
    if (!parser.positionalArguments().isEmpty()) {
        return QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first());
    }
    return QString();
}
