#include "commandline.h"

#include "data/banstore.h"
#include "data/clock.h"
#include "data/nabrixerror.h"
#include "mainwindow/banlist.h"

#include <QCommandLineParser>
#include <QFileInfo>

#include <cstdio>
#include <exception>

namespace {

const QString ProgramName = QStringLiteral("nabrix");

void Write(FILE* stream, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    std::fflush(stream);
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
    parser.addOption(help);
    parser.addOption(version);
    parser.addOption(list);
    parser.addOption(dataDir);

    CommandLine command;
    const QString program = arguments.isEmpty() ? ProgramName : QFileInfo(arguments.first()).fileName();
    if (!parser.parse(arguments)) {
        command.action = CommandLine::Action::Error;
        command.text = program + QLatin1String(": ") + parser.errorText() + QLatin1String("\nTry '") + program +
                       QLatin1String(" --help' for more information.\n");
        return command;
    }
    if (!parser.positionalArguments().isEmpty()) {
        command.action = CommandLine::Action::Error;
        command.text = program + QLatin1String(": unexpected argument '") + parser.positionalArguments().first() +
                       QLatin1String("'\nTry '") + program + QLatin1String(" --help' for more information.\n");
        return command;
    }
    if (parser.isSet(help)) {
        command.action = CommandLine::Action::Help;
        command.text = parser.helpText().replace(QLatin1String("<executable_name>"), program);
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
    command.action = parser.isSet(list) ? CommandLine::Action::List : CommandLine::Action::Window;
    return command;
}

int RunCommandLine(const CommandLine& command, const QString& defaultDataDir, const Clock& clock, FILE* out,
                   FILE* err) {
    switch (command.action) {
    case CommandLine::Action::Help:
    case CommandLine::Action::Version:
        Write(out, command.text);
        return ExitOk;
    case CommandLine::Action::Error:
        Write(err, command.text);
        return ExitUsage;
    case CommandLine::Action::Window:
        return ExitOk;
    case CommandLine::Action::List:
        break;
    }
    const QString folder = command.dataDir.isEmpty() ? defaultDataDir : command.dataDir;
    try {
        BanStore store(folder);
        const QStringList lines = ListLines(store, clock.Now());
        QString text;
        for (const QString& line : lines) {
            text += line + QLatin1Char('\n');
        }
        Write(out, text);
    } catch (const NabrixError& error) {
        Write(err, ProgramName + QLatin1String(": ") + error.message() + QLatin1Char('\n'));
        return ExitFailure;
    } catch (const std::exception& error) {
        Write(err, ProgramName + QLatin1String(": ") + QString::fromLocal8Bit(error.what()) + QLatin1Char('\n'));
        return ExitFailure;
    }
    return ExitOk;
}
