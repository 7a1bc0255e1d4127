/*
 * Test helper that runs a disposable PostgreSQL server for the test binary. Create finds the
 * server's tools and runs initdb. An optional EnableTls must come next, before the first Start.
 * Start then launches the watchdog and the server. Every tool runs through Run, which goes through
 * runuser whenever the cluster belongs to another account. Settings and Execute reach the server
 * over its socket through TeamStore. An empty m_bin means the cluster is not made yet, so each
 * failed Create clears it and a later Start tries again.
 */
#pragma once

#include "data/nabrixerror.h"
#include "team/teamstore.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// A private PostgreSQL cluster for one test binary: made in a temporary folder by Debian's own server, reached
// through a Unix socket in that folder (and, with EnableTls, on 127.0.0.1 only), removed at the end. initdb refuses
// root, so as root the cluster belongs to `postgres` (another account with NABRIX_PG_USER). Every step is bounded: a
// server that cannot start fails the test with its log within seconds, and a crash of the test stops the server all the
// same.
class PgCluster final {
public:
    PgCluster() = default;
    // Closing the watchdog's stdin makes it stop the server immediately and delete the folder; the
    // wait of up to 30 s lets that finish before m_dir goes. Stop is the fallback only when no
    // watchdog is running.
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
        // QTemporaryDir makes its folder on construction; an invalid one means that failed, and
        // nothing can be placed anywhere.
        if (!m_dir.isValid()) {
            error = QStringLiteral("no temporary folder");
            return false;
        }
        // m_bin is set only by a Create that got past initdb, so a second Start skips Create and
        // only restarts the server.
        if (m_bin.isEmpty() && !Create(error)) {
            return false;
        }
        // The watchdog starts before the server, so a crash at any later point still takes the
        // server down; a watchdog already running is kept.
        StartWatchdog();
        // The socket goes in the private folder, so port 5432 cannot clash with a system server
        // there. fsync and full-page writes are off because the data dies with the folder anyway.
        QString options = QStringLiteral("-c unix_socket_directories='%1' -c port=%2 -c fsync=off "
                                         "-c full_page_writes=off")
                              .arg(m_dir.path())
                              .arg(m_port);
        // An empty listen_addresses turns TCP off completely, leaving only the socket. With TLS
        // the server listens on the loopback address only, using the certificate and key EnableTls
        // made.
        options += m_tls ? QStringLiteral(" -c listen_addresses=127.0.0.1 -c ssl=on -c ssl_cert_file='%1' "
                                          "-c ssl_key_file='%2'")
                               .arg(TlsFile(QStringLiteral("server.crt")), TlsFile(QStringLiteral("server.key")))
                         : QStringLiteral(" -c listen_addresses=''");
        // -w -t 20 makes pg_ctl wait up to 20 s for the server to accept connections; Run's 30 s
        // bound also covers pg_ctl hanging.
        if (!Run(QStringLiteral("pg_ctl"),
                 {QStringLiteral("-D"), DataDir(), QStringLiteral("-l"), LogFile(), QStringLiteral("-o"), options,
                  QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("20"), QStringLiteral("start")},
                 30000, error)) {
            // The server's own reasons for not starting are in its log, not in pg_ctl's output.
            error += QStringLiteral("\nserver log:\n") + LogTail();
            return false;
        }
        m_running = true;
        return true;
    }

    // `mode` is pg_ctl's: "immediate" stops as a crash or a pulled cable would.
    bool Stop(QString& error, const QString& mode = QStringLiteral("fast")) {
        // Cleared before stopping, so a failed stop is not retried by the destructor.
        m_running = false;
        return Run(QStringLiteral("pg_ctl"),
                   {QStringLiteral("-D"), DataDir(), QStringLiteral("-m"), mode, QStringLiteral("-w"),
                    QStringLiteral("-t"), QStringLiteral("20"), QStringLiteral("stop")},
                   30000, error);
    }

    // Makes the cluster's files without starting it; Start does this on its first call.
    bool Create(QString& error) {
        // NABRIX_PG_BIN skips the search. Otherwise every version folder is checked, and the last
        // one in name order that has initdb wins.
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
        // Also catches a NABRIX_PG_BIN that points at a folder without initdb.
        if (bin.isEmpty() || !QFile::exists(bin + QStringLiteral("/initdb"))) {
            error = QStringLiteral("no PostgreSQL server found (install the package postgresql, or set NABRIX_PG_BIN)");
            return false;
        }
        m_bin = bin;
        // As root, the folder is handed to the other account so initdb, run through runuser, can
        // make the data folder inside it. uid and gid are kept so EnableTls can hand that account
        // the key.
        if (::geteuid() == 0) {
            const QString user = qEnvironmentVariable("NABRIX_PG_USER", QStringLiteral("postgres"));
            const passwd* account = ::getpwnam(user.toLocal8Bit().constData());
            // An account with uid 0 would be root again, which initdb refuses.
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
            m_uid = static_cast<int>(account->pw_uid);
            m_gid = static_cast<int>(account->pw_gid);
        }
        // The superuser role is named after the account that runs initdb: the current user, or
        // m_runAs when running as root.
        m_superuser = m_runAs.isEmpty() ? QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name) : m_runAs;
        // trust lets every local login in without a password; UTF8 with the C locale keeps sorting
        // and encoding the same on every machine.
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

    // After Create, before the first Start: the server also listens on 127.0.0.1 at a free port, with TLS only and a
    // password, under a certificate for 127.0.0.1 from a CA of its own (CaFile); OtherCaFile is a CA it does not use.
    bool EnableTls(QString& error) {
        // Listening on port 0 asks the system for a free port; the probe closes at once so the
        // server can take that port in Start.
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost)) {
            error = QStringLiteral("no free port on 127.0.0.1: ") + probe.errorString();
            return false;
        }
        m_port = probe.serverPort();
        probe.close();
        // An empty name gives the tls folder itself; every openssl step runs there, so the
        // relative file names below land in it.
        if (!QDir().mkpath(TlsFile(QString()))) {
            error = QStringLiteral("cannot make ") + TlsFile(QString());
            return false;
        }
        // The extension puts the loopback IP into the server certificate's subject alternative
        // name, which a client checking the host name compares against.
        QFile ext(TlsFile(QStringLiteral("server.ext")));
        if (!ext.open(QIODevice::WriteOnly) || ext.write("subjectAltName=IP:127.0.0.1\n") < 0) {
            error = QStringLiteral("cannot write ") + ext.fileName();
            return false;
        }
        ext.close();
        // Each key is a P-256 key; -nodes leaves it without a passphrase, so the server can read
        // it unattended.
        const QStringList ec{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                             QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
        const QStringList ca{QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                             QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")};
        // The order matters: the last step signs server.csr with ca.key and ca.crt, which the
        // first and third steps make. The second CA has the same subject name as the first but its
        // own key, so a client trusting it must be refused by the name-alike server. Certificates
        // last two days.
        const QStringList steps[] = {
            QStringList{QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-days"), QStringLiteral("2"),
                        QStringLiteral("-subj"), QStringLiteral("/CN=Nabrix test CA"), QStringLiteral("-keyout"),
                        QStringLiteral("ca.key"), QStringLiteral("-out"), QStringLiteral("ca.crt")} +
                ec + ca,
            QStringList{QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-days"), QStringLiteral("2"),
                        QStringLiteral("-subj"), QStringLiteral("/CN=Nabrix test CA"), QStringLiteral("-keyout"),
                        QStringLiteral("other.key"), QStringLiteral("-out"), QStringLiteral("other-ca.crt")} +
                ec + ca,
            QStringList{QStringLiteral("req"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                        QStringLiteral("-keyout"), QStringLiteral("server.key"), QStringLiteral("-out"),
                        QStringLiteral("server.csr")} +
                ec,
            QStringList{QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                        QStringLiteral("server.csr"), QStringLiteral("-CA"), QStringLiteral("ca.crt"),
                        QStringLiteral("-CAkey"), QStringLiteral("ca.key"), QStringLiteral("-CAcreateserial"),
                        QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"),
                        QStringLiteral("server.ext"), QStringLiteral("-out"), QStringLiteral("server.crt")},
        };
        for (const QStringList& step : steps) {
            QProcess openssl;
            openssl.setProcessChannelMode(QProcess::MergedChannels);
            openssl.setWorkingDirectory(TlsFile(QString()));
            openssl.start(QStringLiteral("openssl"), step);
            // waitForFinished is false both when openssl cannot be started and when it runs past
            // 20 s; a nonzero exit covers openssl's own failures, and its merged output goes into
            // the message.
            if (!openssl.waitForFinished(20000) || openssl.exitCode() != 0) {
                error = QStringLiteral("openssl %1 failed: %2 %3")
                            .arg(step.join(QLatin1Char(' ')), openssl.errorString(),
                                 QString::fromLocal8Bit(openssl.readAll()));
                return false;
            }
        }
        // The server refuses a key others can read, and reads it as its own account.
        const QByteArray key = TlsFile(QStringLiteral("server.key")).toLocal8Bit();
        // m_uid stays -1 unless Create ran as root, so the chown happens only when the server runs
        // under another account.
        if (::chmod(key.constData(), 0600) != 0 || (m_uid >= 0 && ::chown(key.constData(), m_uid, m_gid) != 0)) {
            error = QStringLiteral("cannot hand the server its key");
            return false;
        }
        // The file is replaced as a whole: socket logins stay trusted, and TCP logins must use TLS
        // and a SCRAM password. A plain TCP connection is refused because only hostssl lines
        // exist.
        QFile hba(DataDir() + QStringLiteral("/pg_hba.conf"));
        if (!hba.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            hba.write("local all all trust\nhostssl all all 127.0.0.1/32 scram-sha-256\n") < 0) {
            error = QStringLiteral("cannot write ") + hba.fileName();
            return false;
        }
        // Start reads this on every call to add the TLS options.
        m_tls = true;
        return true;
    }
    QString CaFile() const { return TlsFile(QStringLiteral("ca.crt")); }
    QString OtherCaFile() const { return TlsFile(QStringLiteral("other-ca.crt")); }
    int Port() const { return m_port; }

    // initdb makes this folder; every pg_ctl call and the watchdog use the same path.
    QString DataDir() const { return m_dir.filePath(QStringLiteral("data")); }
    bool Running() const { return m_running; }
    QString SocketDir() const { return m_dir.path(); }
    // Empty until Create has run.
    QString Superuser() const { return m_superuser; }

    // Settings for a login over the socket, which never leaves the machine: no TLS to check there.
    TeamStoreSettings Settings(const QString& user, const QString& database) const {
        TeamStoreSettings settings;
        settings.host = SocketDir();
        settings.port = m_port;
        settings.database = database;
        settings.user = user;
        settings.sslMode = QStringLiteral("disable");
        settings.connectTimeoutSeconds = 5;
        return settings;
    }

    // Runs statements as the cluster's superuser in `database`; false with the server's message in `error`.
    bool Execute(const QString& database, const QString& sql, QString& error) const {
        // Each call opens its own connection. A NabrixError from opening it becomes false, with
        // its message in error, just as a failed statement does.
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
    QString TlsFile(const QString& name) const { return m_dir.filePath(QStringLiteral("tls/") + name); }
    QString LogFile() const { return m_dir.filePath(QStringLiteral("server.log")); }

    // Only the last 2000 bytes, where the reason for a failed start usually is; "(none)" when the
    // server never wrote a log.
    QString LogTail() const {
        QFile log(LogFile());
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll().right(2000)) : QStringLiteral("(none)");
    }

    // A shell that waits for its stdin to close, which happens when this process ends however it ends, a crash
    // included, and then stops the server and removes the folder. The destructor closes it, so every run tries it.
    void StartWatchdog() {
        // The watchdog is started once per object. A later Start after Stop reuses it.
        if (m_watchdog.state() != QProcess::NotRunning) {
            return;
        }
        // The stop runs as the cluster's account, because pg_ctl refuses root just as initdb does.
        QStringList stop{m_bin + QStringLiteral("/pg_ctl")};
        if (!m_runAs.isEmpty()) {
            stop = QStringList{QStringLiteral("runuser"), QStringLiteral("-u"), m_runAs, QStringLiteral("--")} + stop;
        }
        m_watchdog.setStandardOutputFile(QProcess::nullDevice());
        m_watchdog.setStandardErrorFile(QProcess::nullDevice());
        // cat blocks until stdin closes. Then $1 is taken as the folder, and the remaining
        // arguments form the pg_ctl command (with runuser in front when needed). The stop uses
        // immediate mode because a crashed test has nothing to flush. Output goes to the null
        // device so nothing waits on a full pipe.
        m_watchdog.start(QStringLiteral("sh"),
                         QStringList{QStringLiteral("-c"),
                                     QStringLiteral("cat >/dev/null; d=$1; shift; \"$@\" -D \"$d/data\" -m immediate "
                                                    "-w stop; rm -rf \"$d\""),
                                     QStringLiteral("sh"), m_dir.path()} +
                             stop);
        m_watchdog.waitForStarted(5000);
    }

    // Stdout and stderr are merged so every error message carries both. A run past timeoutMs is
    // killed and reported in whole seconds, e.g. 30000 ms gives "within 30 s".
    bool Run(const QString& tool, const QStringList& arguments, int timeoutMs, QString& error) const {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setWorkingDirectory(m_dir.path());
        // Every tool comes from the version folder Create chose, never from PATH.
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
    // Empty unless the process is root; when set, every tool and the watchdog's stop run through
    // runuser as this account.
    QString m_runAs;
    QString m_superuser;
    // True only between a successful Start and the next Stop.
    bool m_running = false;
    bool m_tls = false;
    // Stays 5432 unless EnableTls picks a free port; the socket lives in the private folder, so
    // this default is not shared.
    int m_port = 5432;
    // -1 means no chown of the key is needed.
    int m_uid = -1;
    int m_gid = -1;
    QProcess m_watchdog; // after m_dir: ended before the folder goes
};
