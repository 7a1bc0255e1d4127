/*
 * Runs the team commands --sync and --print-store-schema, which are parsed apart from the main
 * command line. RunTeamCommand checks which options were combined, then either prints TeamStore's
 * schema script or resolves the data folder and calls Sync. Sync reads the folder's [SharedStore]
 * settings and gets the store password from a file, then from NABRIX_STORE_PASSWORD, then from the
 * key store. It runs TeamFolder::Sync against a TeamStore and prints one tab-separated line for
 * each ban sent, each ban received and each open conflict. The exit code puts an unreachable store
 * first, then conflicts, then changes still waiting.
 */
#include "synccommand.h"

#include "app/commandline.h"
#include "app/secretfile.h"
#include "data/banstore.h"
#include "data/nabrixerror.h"
#include "server/passwordstore.h"
#include "team/teamfolder.h"
#include "team/teamstore.h"

#include <QCommandLineParser>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>

#include <optional>

namespace {

const QString SyncName = QStringLiteral("sync");
const QString SchemaName = QStringLiteral("print-store-schema");

// One tab-separated record: the uid, then "unbanned" for a deleted ban or "running" otherwise,
// then the nickname and the address. Sync puts "sent" or "received" in front of it.
QString BanLine(const TeamBan& ban) {
    return ban.uid + QLatin1Char('\t') + (ban.deleted ? QStringLiteral("unbanned") : QStringLiteral("running")) +
           QLatin1Char('\t') + ban.nickname + QLatin1Char('\t') + ban.address;
}

// The file comes before the environment variable, which comes before the key store. Both text
// sources go through SecretText, so invalid UTF-8 throws instead of being sent.
QString StorePassword(const SharedStoreSettings& settings, const QString& passwordFile, FILE* err) {
    if (!passwordFile.isEmpty()) {
        return SecretText(SecretFileLine(passwordFile, err), passwordFile);
    }
    // This is true even for an empty value, so a variable that is set but empty gives an empty
    // password and the key store is not asked.
    if (qEnvironmentVariableIsSet("NABRIX_STORE_PASSWORD")) {
        return SecretText(qgetenv("NABRIX_STORE_PASSWORD"), QStringLiteral("NABRIX_STORE_PASSWORD"));
    }
    PasswordStore keys;
    std::optional<QString> found;
    bool done = false;
    // Read reports through a callback, and this local loop waits for it. The done flag covers a
    // callback that runs before Read returns: quit would then come before exec, and exec would
    // block.
    QEventLoop loop;
    keys.Read(StorePasswordKey(settings.user, settings.host, settings.port, settings.database),
              [&](std::optional<QString> password) {
                  found = std::move(password);
                  done = true;
                  loop.quit();
              });
    if (!done) {
        loop.exec();
    }
    // A login over a socket folder needs none where the server trusts the account.
    return found.value_or(QString());
}

int Sync(const QString& folderPath, const QString& passwordFile, FILE* out, FILE* err) {
    BanStore folder(folderPath);
    folder.Refresh();
    const SharedStoreSettings shared = folder.settings().SharedStore();
    if (!shared.IsSet()) {
        throw NabrixError(QStringLiteral("%1 names no shared store: add Host, Database and User to its section "
                                         "[SharedStore].")
                              .arg(QDir::toNativeSeparators(folder.settingsFile().path())));
    }
    // The password is looked up only once the shared store is known to be set, because the
    // key-store name is built from its user, host, port and database.
    TeamStoreSettings settings = StoreSettingsOf(shared, StorePassword(shared, passwordFile, err));
    TeamFolder team(folder);
    TeamSyncReport report;
    // If the store cannot be opened, or the sync throws, the result becomes an unreached report.
    // Waiting gives how many local changes are left for the next run, and the output below still
    // runs.
    try {
        TeamStore store(settings);
        report = team.Sync(store);
    } catch (const NabrixError& error) {
        report.reached = false;
        report.error = error.message();
        report.waiting = team.Waiting();
    }
    for (const TeamBan& ban : std::as_const(report.sent)) {
        WriteText(out, QStringLiteral("sent\t") + BanLine(ban) + QLatin1Char('\n'));
    }
    for (const TeamBan& ban : std::as_const(report.received)) {
        WriteText(out, QStringLiteral("received\t") + BanLine(ban) + QLatin1Char('\n'));
    }
    // Conflicts are taken from the folder, not from the report, and are printed even when the
    // store was not reached.
    const QList<TeamConflict> conflicts = team.Conflicts();
    for (const TeamConflict& conflict : conflicts) {
        WriteText(out, QStringLiteral("conflict\t%1\t%2\t%3\there: %4\tstore: %5 (%6)\n")
                           .arg(conflict.uid, conflict.local.nickname, FieldName(conflict.field),
                                FieldText(conflict.local, conflict.field), FieldText(conflict.remote, conflict.field),
                                conflict.remote.changedBy));
    }
    // The checks run in this order: an unreached store gives 1, otherwise any conflict gives 3,
    // otherwise waiting changes give 1. For example, 2 conflicts and 4 waiting changes exit with
    // 3.
    if (!report.reached) {
        WriteText(err, QStringLiteral("nabrix: %1\nnabrix: %2 changes wait for the next sync\n")
                           .arg(report.error)
                           .arg(report.waiting));
        return ExitFailure;
    }
    if (!conflicts.isEmpty()) {
        WriteText(err, QStringLiteral("nabrix: %1 conflicts wait for a decision\n").arg(conflicts.size()));
        return ExitConflicts;
    }
    if (report.waiting > 0) {
        WriteText(
            err,
            QStringLiteral("nabrix: %1 changes wait: others kept writing the same bans first\n").arg(report.waiting));
        return ExitFailure;
    }
    return ExitOk;
}

} // namespace

// Compares every argument after the program name exactly, so the command is recognized in any
// position.
bool IsTeamCommand(const QStringList& arguments) {
    for (const QString& argument : arguments.mid(1)) {
        if (argument == QLatin1String("--") + SyncName || argument == QLatin1String("--") + SchemaName) {
            return true;
        }
    }
    return false;
}

QString TeamCommandHelp() {
    return QStringLiteral(
        "\nA team's shared store (section [SharedStore] of settings.ini):\n"
        "  --sync                     Sends this folder's changes to the shared store, takes in the others',\n"
        "                             prints what was sent, received and each conflict, and exits.\n"
        "  --store-password-file <file>  With --sync: the store's password is the first line of <file>;\n"
        "                             else NABRIX_STORE_PASSWORD, else the key store.\n"
        "  --print-store-schema       Prints the store's tables, triggers and roles as one SQL script.\n"
        "  --sync exits 0 when nothing waits, 1 when the store could not be reached or refused (the changes\n"
        "  wait), 3 when conflicts wait for a decision.\n");
}

// For user u, host h, port 5432 and database d this gives sharedstore:u@h:5432/d. The port goes
// through its own arg call so that it is formatted as a number.
QString StorePasswordKey(const QString& user, const QString& host, int port, const QString& database) {
    return QStringLiteral("sharedstore:%1@%2:%3/%4").arg(user, host).arg(port).arg(database);
}

int RunTeamCommand(const QStringList& arguments, const QString& defaultDataDir, FILE* out, FILE* err) {
    QCommandLineParser parser;
    const QCommandLineOption sync(SyncName);
    const QCommandLineOption schema(SchemaName);
    const QCommandLineOption dataDir(QStringLiteral("data-dir"), QString(), QStringLiteral("folder"));
    const QCommandLineOption passwordFile(QStringLiteral("store-password-file"), QString(), QStringLiteral("file"));
    parser.addOptions({sync, schema, dataDir, passwordFile});
    const QString program = CalledName(arguments);
    const auto usage = [&](const QString& message) {
        WriteText(err, UsageText(program, message));
        return ExitUsage;
    };
    // Unknown options and stray arguments are reported here. Every usage error writes its message
    // to err and returns 2.
    if (const QString mistake = ParseCommandArguments(parser, arguments); !mistake.isEmpty()) {
        return usage(mistake);
    }
    // Equal means both or neither were given, and exactly one is required.
    if (parser.isSet(sync) == parser.isSet(schema)) {
        return usage(QStringLiteral("--sync and --print-store-schema go one at a time"));
    }
    if (parser.isSet(schema) && (parser.isSet(dataDir) || parser.isSet(passwordFile))) {
        return usage(QStringLiteral("--print-store-schema takes no other option"));
    }
    try {
        if (parser.isSet(schema)) {
            WriteText(out, TeamStore::SchemaScript() +
                               QStringLiteral("\n-- Then one login role for each administrator, as the owner:\n"
                                              "-- SELECT nabrix_add_admin('alice', 'her password');\n"));
            return ExitOk;
        }
        // Without --data-dir the default folder is used unchecked. A folder that is given must
        // exist, and an empty value is rejected rather than taken as the default.
        QString folder = defaultDataDir;
        if (parser.isSet(dataDir)) {
            folder = parser.value(dataDir);
            if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
                return usage(QStringLiteral("the data folder '%1' does not exist or is not a folder").arg(folder));
            }
        }
        return Sync(folder, parser.value(passwordFile), out, err);
    } catch (const NabrixError& error) {
        WriteText(err, program + QLatin1String(": ") + error.message() + QLatin1Char('\n'));
        return ExitFailure;
    }
}
