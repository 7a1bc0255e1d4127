/*
 * Handles the --import-amxbans command: spotting it among the arguments, giving its help lines and
 * running it. RunAmxBansCommand first parses and checks every option and returns the usage code
 * before anything is opened. It then reads the password, reads the AMXBans rows, refreshes the ban
 * store, and either prints the planned import or performs it. A NabrixError raised from the
 * password read onward is printed on err and gives the failure code.
 */
#include "amxbanscommand.h"

#include "app/commandline.h"
#include "app/secretfile.h"
#include "data/banstore.h"
#include "data/clock.h"
#include "data/nabrixerror.h"
#include "team/amxbansimport.h"

#include <QCommandLineParser>
#include <QFileInfo>

namespace {

const QString ImportName = QStringLiteral("import-amxbans");

} // namespace

bool IsAmxBansCommand(const QStringList& arguments) {
    // The program name is skipped. Both "--import-amxbans" (value in the next argument) and
    // "--import-amxbans=host" are recognised, so the command is routed before any parser sees
    // options it does not know.
    for (const QString& argument : arguments.mid(1)) {
        if (argument == QLatin1String("--") + ImportName ||
            argument.startsWith(QLatin1String("--") + ImportName + QLatin1Char('='))) {
            return true;
        }
    }
    return false;
}

QString AmxBansCommandHelp() {
    return QStringLiteral(
        "\nFirst import from an AMXBans site's MySQL or MariaDB database (read only):\n"
        "  --import-amxbans <host[:port]>  The database server; a path starting with '/' is its Unix socket.\n"
        "  --amxbans-database <name>  The site's database.\n"
        "  --amxbans-user <name>      The login; its password is the first line of --amxbans-password-file <file>,\n"
        "                             else NABRIX_AMXBANS_PASSWORD.\n"
        "  --amxbans-prefix <prefix>  The tables' prefix (default amx: the bans are in amx_bans).\n"
        "  --preview                  Prints what the import would add and writes nothing.\n"
        "  The preview counts running, run out and unbanned bans, refused ids and changed names; bans imported\n"
        "  before are left out.\n");
}

int RunAmxBansCommand(const QStringList& arguments, const QString& defaultDataDir, const Clock& clock, FILE* out,
                      FILE* err) {
    QCommandLineParser parser;
    const QCommandLineOption import(ImportName, QString(), QStringLiteral("host"));
    const QCommandLineOption database(QStringLiteral("amxbans-database"), QString(), QStringLiteral("name"));
    const QCommandLineOption user(QStringLiteral("amxbans-user"), QString(), QStringLiteral("name"));
    const QCommandLineOption prefix(QStringLiteral("amxbans-prefix"), QString(), QStringLiteral("prefix"),
                                    QStringLiteral("amx"));
    const QCommandLineOption passwordFile(QStringLiteral("amxbans-password-file"), QString(), QStringLiteral("file"));
    const QCommandLineOption preview(QStringLiteral("preview"));
    const QCommandLineOption dataDir(QStringLiteral("data-dir"), QString(), QStringLiteral("folder"));
    parser.addOptions({import, database, user, prefix, passwordFile, preview, dataDir});
    const QString program = CalledName(arguments);
    const auto usage = [&](const QString& message) {
        WriteText(err, UsageText(program, message));
        return ExitUsage;
    };
    // ParseCommandArguments also refuses any positional argument, so a stray word stops the
    // command with the usage code.
    if (const QString mistake = ParseCommandArguments(parser, arguments); !mistake.isEmpty()) {
        return usage(mistake);
    }
    if (!parser.isSet(database) || !parser.isSet(user)) {
        return usage(QStringLiteral("--import-amxbans needs --amxbans-database and --amxbans-user"));
    }
    AmxBansSettings settings;
    settings.host = parser.value(import);
    // A host starting with '/' is a socket path and is kept whole. Otherwise the text after the
    // last colon is the port: "example.org:3307" gives host "example.org" and port 3307, while
    // "example.org:" or "example.org:70000" is a usage error. Without a colon, settings.port keeps
    // its initial value.
    if (!settings.host.startsWith(QLatin1Char('/'))) {
        const qsizetype colon = settings.host.lastIndexOf(QLatin1Char(':'));
        if (colon >= 0) {
            bool ok = false;
            const int port = settings.host.mid(colon + 1).toInt(&ok);
            if (!ok || port < 1 || port > 65535) {
                return usage(QStringLiteral("'%1' names no port from 1 to 65535").arg(settings.host.mid(colon + 1)));
            }
            settings.port = port;
            settings.host.truncate(colon);
        }
    }
    // Checked after the port is cut off, so ":3306" alone is refused for its empty host.
    if (settings.host.isEmpty()) {
        return usage(QStringLiteral("--import-amxbans needs the database server's host"));
    }
    settings.database = parser.value(database);
    settings.user = parser.value(user);
    // When --amxbans-prefix is absent this yields the option's default "amx", so the check below
    // runs on that too.
    settings.prefix = parser.value(prefix);
    if (!IsAmxBansPrefix(settings.prefix)) {
        return usage(QStringLiteral("the table prefix '%1' is not a name: only letters, digits and '_' may form it")
                         .arg(settings.prefix));
    }
    // Without --data-dir the default folder is used as given. A named folder must already exist as
    // a directory: an empty value or a missing folder is a usage error, not something created.
    QString folder = defaultDataDir;
    if (parser.isSet(dataDir)) {
        folder = parser.value(dataDir);
        if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
            return usage(QStringLiteral("the data folder '%1' does not exist or is not a folder").arg(folder));
        }
    }
    try {
        // The password file takes precedence over the environment variable. With neither,
        // settings.password stays as AmxBansSettings starts it. The second argument names the
        // source handed to SecretText.
        if (parser.isSet(passwordFile)) {
            settings.password = SecretText(SecretFileLine(parser.value(passwordFile), err), parser.value(passwordFile));
        } else if (qEnvironmentVariableIsSet("NABRIX_AMXBANS_PASSWORD")) {
            settings.password =
                SecretText(qgetenv("NABRIX_AMXBANS_PASSWORD"), QStringLiteral("NABRIX_AMXBANS_PASSWORD"));
        }
        // The database is read before the BanStore is built, so a database failure throws before
        // the ban folder is opened.
        const std::vector<AmxBansRow> rows = ReadAmxBans(settings);
        BanStore store(folder);
        store.Refresh();
        // The clock is read once, and that single instant is given to the plan or the import.
        const QDateTime now = clock.Now();
        if (parser.isSet(preview)) {
            WriteText(out, PlanAmxBansImport(rows, store, now).preview.Text() + QStringLiteral("nothing written\n"));
            return ExitOk;
        }
        const AmxBansPreview written = ImportAmxBans(rows, store, now);
        // The count is the sum of running, run-out and unbanned bans in the returned result: 5, 2
        // and 1 print "written: 8". Refused ids and changed names are not in that sum.
        WriteText(out, written.Text() +
                           QStringLiteral("written: %1\n").arg(written.running + written.runOut + written.unbanned));
        return ExitOk;
    } catch (const NabrixError& error) {
        WriteText(err, program + QLatin1String(": ") + error.message() + QLatin1Char('\n'));
        return ExitFailure;
    }
}
