#pragma once

#include "server/listip.h"

#include <QString>
#include <QStringList>

#include <cstdio>

class Clock;
class QCommandLineParser;

// What the program was asked to do on its command line.
struct CommandLine {
    enum class Action {
        Window,
        List,
        Export,
        ImportListIp,
        ExportListIp,
        ExportBannedCfg,
        Players,
        PushBans,
        Team,
        AmxBans,
        Help,
        Version,
        Error
    };
    Action action = Action::Window;
    QString dataDir; // empty: the default folder
    QString file;    // the file of --export, --import-listip, --export-listip and --export-bannedcfg
    bool withTemporary = false;
    ListIpEngine engine = ListIpEngine::Original; // the game server engine of the server file and push commands
    QString server;                               // --server HOST[:PORT] of --players and --push-bans
    QString passwordFile;                         // --rcon-password-file; else NABRIX_RCON_PASSWORD
    QString text;                                 // the help or version text, or the error message
    QStringList arguments;                        // all of them, for --sync, --print-store-schema and --import-amxbans
};

// Exit codes of the command-line uses.
inline constexpr int ExitOk = 0;
inline constexpr int ExitFailure = 1; // the data could not be read or a file not written
inline constexpr int ExitUsage = 2;   // an unknown option, a missing value or a folder that does not exist

// Parses the program's arguments (the first one is the program itself). Needs no application object.
CommandLine ParseCommandLine(const QStringList& arguments);

// Runs --list, --export, --import-listip, --export-listip, --help or --version, or reports a usage error: writes UTF-8
// to the two streams' file descriptors and returns the exit code.
// Writes `text` to `stream` as UTF-8, at once.
void WriteText(FILE* stream, const QString& text);
// A usage mistake as the program reports it: "PROGRAM: MESSAGE" and where to read more.
QString UsageText(const QString& program, const QString& message);
// Parses the arguments of a command of its own (the first one names the program); an unknown option or a stray
// argument is the usage mistake returned, empty when there is none.
QString ParseCommandArguments(QCommandLineParser& parser, const QStringList& arguments);
// The program's name as it was called.
QString CalledName(const QStringList& arguments);

int RunCommandLine(const CommandLine& command, const QString& defaultDataDir, const Clock& clock, FILE* out, FILE* err);
