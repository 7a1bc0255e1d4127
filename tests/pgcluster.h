#pragma once

#include "data/nabrixerror.h"
#include "team/teamstore.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QTemporaryDir>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// A private PostgreSQL cluster for one test binary: made in a temporary folder by Debian's own server, reached only
// through a Unix socket in that folder (no TCP), removed at the end. initdb refuses root, so as root the cluster
// belongs to `postgres` (another account with NABRIX_PG_USER). Every step is bounded: a server that cannot start
// fails the test with its log within seconds, and a crash of the test stops the server all the same.
class PgCluster final {
public:
    PgCluster() = default;
    ~PgCluster() {
        if (m_watchdog.state() != QProcess::NotRunning) {
            m_watchdog.closeWriteChannel();
            m_watchdog.waitForFinished(30000);
        } else if (m_running) {
            QString ignored;
            Stop(ignored);
        }
    }
    PgCluster(const PgCluster&) = delete;
    PgCluster& operator=(const PgCluster&) = delete;

    // Makes the cluster on first use and starts it; false with the reason in `error`.
    bool Start(QString& error) {
        if (!m_dir.isValid()) {
            error = QStringLiteral("no temporary folder");
            return false;
        }
        if (m_bin.isEmpty() && !Create(error)) {
            return false;
        }
        StartWatchdog();
        const QString options = QStringLiteral("-c listen_addresses='' -c unix_socket_directories='%1' -c fsync=off "
                                               "-c full_page_writes=off")
                                    .arg(m_dir.path());
        if (!Run(QStringLiteral("pg_ctl"),
                 {QStringLiteral("-D"), DataDir(), QStringLiteral("-l"), LogFile(), QStringLiteral("-o"), options,
                  QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("20"), QStringLiteral("start")},
                 30000, error)) {
            error += QStringLiteral("\nserver log:\n") + LogTail();
            return false;
        }
        m_running = true;
        return true;
    }

    // `mode` is pg_ctl's: "immediate" stops as a crash or a pulled cable would.
    bool Stop(QString& error, const QString& mode = QStringLiteral("fast")) {
        m_running = false;
        return Run(QStringLiteral("pg_ctl"),
                   {QStringLiteral("-D"), DataDir(), QStringLiteral("-m"), mode, QStringLiteral("-w"),
                    QStringLiteral("-t"), QStringLiteral("20"), QStringLiteral("stop")},
                   30000, error);
    }

    // Makes the cluster's files without starting it; Start does this on its first call.
    bool Create(QString& error) {
        QString bin = qEnvironmentVariable("NABRIX_PG_BIN");
        if (bin.isEmpty()) {
            const QStringList versions =
                QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
            for (const QString& version : versions) {
                if (QFile::exists(QStringLiteral("/usr/lib/postgresql/%1/bin/initdb").arg(version))) {
                    bin = QStringLiteral("/usr/lib/postgresql/%1/bin").arg(version);
                }
            }
        }
        if (bin.isEmpty() || !QFile::exists(bin + QStringLiteral("/initdb"))) {
            error = QStringLiteral("no PostgreSQL server found (install the package postgresql, or set NABRIX_PG_BIN)");
            return false;
        }
        m_bin = bin;
        if (::geteuid() == 0) {
            const QString user = qEnvironmentVariable("NABRIX_PG_USER", QStringLiteral("postgres"));
            const passwd* account = ::getpwnam(user.toLocal8Bit().constData());
            if (account == nullptr || account->pw_uid == 0) {
                error = QStringLiteral("initdb refuses root, and there is no account %1 to run it as").arg(user);
                m_bin.clear();
                return false;
            }
            if (::chown(m_dir.path().toLocal8Bit().constData(), account->pw_uid, account->pw_gid) != 0) {
                error = QStringLiteral("cannot give %1 to %2").arg(m_dir.path(), user);
                m_bin.clear();
                return false;
            }
            m_runAs = user;
        }
        m_superuser = m_runAs.isEmpty() ? QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name) : m_runAs;
        if (!Run(QStringLiteral("initdb"),
                 {QStringLiteral("-D"), DataDir(), QStringLiteral("-U"), m_superuser, QStringLiteral("-A"),
                  QStringLiteral("trust"), QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--locale=C"),
                  QStringLiteral("--no-sync")},
                 60000, error)) {
            m_bin.clear();
            return false;
        }
        return true;
    }

    QString DataDir() const { return m_dir.filePath(QStringLiteral("data")); }
    QString SocketDir() const { return m_dir.path(); }
    QString Superuser() const { return m_superuser; }

    // Settings for a login over the socket, which never leaves the machine: no TLS to check there.
    TeamStoreSettings Settings(const QString& user, const QString& database) const {
        TeamStoreSettings settings;
        settings.host = SocketDir();
        settings.database = database;
        settings.user = user;
        settings.sslMode = QStringLiteral("disable");
        settings.connectTimeoutSeconds = 5;
        return settings;
    }

    // Runs statements as the cluster's superuser in `database`; false with the server's message in `error`.
    bool Execute(const QString& database, const QString& sql, QString& error) const {
        try {
            TeamStore store(Settings(m_superuser, database));
            QSqlQuery query(store.Database());
            if (!query.exec(sql)) {
                error = query.lastError().text();
                return false;
            }
            return true;
        } catch (const NabrixError& e) {
            error = e.message();
            return false;
        }
    }

private:
    QString LogFile() const { return m_dir.filePath(QStringLiteral("server.log")); }

    QString LogTail() const {
        QFile log(LogFile());
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll().right(2000)) : QStringLiteral("(none)");
    }

    // A shell that waits for its stdin to close, which happens when this process ends however it ends, a crash
    // included, and then stops the server and removes the folder. The destructor closes it, so every run tries it.
    void StartWatchdog() {
        if (m_watchdog.state() != QProcess::NotRunning) {
            return;
        }
        QStringList stop{m_bin + QStringLiteral("/pg_ctl")};
        if (!m_runAs.isEmpty()) {
            stop = QStringList{QStringLiteral("runuser"), QStringLiteral("-u"), m_runAs, QStringLiteral("--")} + stop;
        }
        m_watchdog.setStandardOutputFile(QProcess::nullDevice());
        m_watchdog.setStandardErrorFile(QProcess::nullDevice());
        m_watchdog.start(QStringLiteral("sh"),
                         QStringList{QStringLiteral("-c"),
                                     QStringLiteral("cat >/dev/null; d=$1; shift; \"$@\" -D \"$d/data\" -m immediate "
                                                    "-w stop; rm -rf \"$d\""),
                                     QStringLiteral("sh"), m_dir.path()} +
                             stop);
        m_watchdog.waitForStarted(5000);
    }

    bool Run(const QString& tool, const QStringList& arguments, int timeoutMs, QString& error) const {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setWorkingDirectory(m_dir.path());
        const QString program = m_bin + QLatin1Char('/') + tool;
        if (m_runAs.isEmpty()) {
            process.start(program, arguments);
        } else {
            process.start(QStringLiteral("runuser"),
                          QStringList{QStringLiteral("-u"), m_runAs, QStringLiteral("--"), program} + arguments);
        }
        if (!process.waitForStarted(5000)) {
            error = QStringLiteral("%1 cannot be started: %2").arg(tool, process.errorString());
            return false;
        }
        if (!process.waitForFinished(timeoutMs)) {
            process.kill();
            process.waitForFinished(2000);
            error = QStringLiteral("%1 did not finish within %2 s: %3")
                        .arg(tool)
                        .arg(timeoutMs / 1000)
                        .arg(process.errorString() + QLatin1Char('\n') + QString::fromLocal8Bit(process.readAll()));
            return false;
        }
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            error = QStringLiteral("%1 failed: %2").arg(tool, QString::fromLocal8Bit(process.readAll()));
            return false;
        }
        return true;
    }

    QTemporaryDir m_dir;
    QString m_bin;
    QString m_runAs;
    QString m_superuser;
    bool m_running = false;
    QProcess m_watchdog; // after m_dir: ended before the folder goes
};
