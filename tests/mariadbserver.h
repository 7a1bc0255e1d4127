#pragma once

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <unistd.h>

// A private MariaDB server for one test binary: made in a temporary folder by Debian's own server
// (mariadb-server-core), reached only through a Unix socket in that folder (no TCP), removed at the end. A shell
// holds the server and stops it when its stdin closes, which happens when this process ends however it ends, a crash
// included. Every step is bounded: a server that cannot start fails the test with its log within seconds.
class MariaDbServer final {
public:
    MariaDbServer() = default;
    ~MariaDbServer() {
        if (m_holder.state() != QProcess::NotRunning) {
            m_holder.closeWriteChannel();
            m_holder.waitForFinished(30000);
        }
    }
    MariaDbServer(const MariaDbServer&) = delete;
    MariaDbServer& operator=(const MariaDbServer&) = delete;

    // Makes the server's files and starts it; false with the reason in `error`.
    bool Start(QString& error) {
        if (!m_dir.isValid()) {
            error = QStringLiteral("no temporary folder");
            return false;
        }
        QStringList install{QStringLiteral("--no-defaults"), QStringLiteral("--datadir=") + DataDir(),
                            QStringLiteral("--auth-root-authentication-method=normal"),
                            QStringLiteral("--skip-test-db")};
        // The server refuses to run as root unless told to; anyone else runs it as themselves.
        if (::geteuid() == 0) {
            install << QStringLiteral("--user=root");
        }
        if (!Run(QStringLiteral("mariadb-install-db"), install, QByteArray(), 60000, error)) {
            error += QStringLiteral("\n(install the package mariadb-server-core)");
            return false;
        }
        QStringList server{QStringLiteral("--no-defaults"),
                           QStringLiteral("--datadir=") + DataDir(),
                           QStringLiteral("--socket=") + Socket(),
                           QStringLiteral("--pid-file=") + m_dir.filePath(QStringLiteral("server.pid")),
                           QStringLiteral("--log-error=") + LogFile(),
                           QStringLiteral("--skip-networking"),
                           QStringLiteral("--innodb-buffer-pool-size=16M"),
                           QStringLiteral("--innodb-flush-log-at-trx-commit=0")};
        if (::geteuid() == 0) {
            server << QStringLiteral("--user=root");
        }
        m_holder.setStandardOutputFile(QProcess::nullDevice());
        m_holder.setStandardErrorFile(QProcess::nullDevice());
        m_holder.start(QStringLiteral("sh"),
                       QStringList{QStringLiteral("-c"),
                                   QStringLiteral("d=$1; shift; \"$@\" & p=$!; cat >/dev/null; kill $p; wait $p; "
                                                  "rm -rf \"$d\""),
                                   QStringLiteral("sh"), m_dir.path(), QStringLiteral("/usr/sbin/mariadbd")} +
                           server);
        if (!m_holder.waitForStarted(5000)) {
            error = QStringLiteral("cannot start the server: ") + m_holder.errorString();
            return false;
        }
        const QDeadlineTimer deadline(30000);
        QString last;
        while (!Execute(QStringLiteral("SELECT 1"), last)) {
            if (deadline.hasExpired()) {
                error =
                    QStringLiteral("the server did not answer within 30 s: %1\nserver log:\n%2").arg(last, LogTail());
                return false;
            }
            QThread::msleep(100);
        }
        return true;
    }

    QString Socket() const { return m_dir.filePath(QStringLiteral("server.sock")); }

    // Runs statements as the server's root through its own client, never through the code under test; false with the
    // client's message in `error`.
    bool Execute(const QString& sql, QString& error) const {
        return Run(QStringLiteral("mariadb"),
                   {QStringLiteral("--no-defaults"), QStringLiteral("--socket=") + Socket(),
                    QStringLiteral("--user=root"), QStringLiteral("--default-character-set=utf8mb4"),
                    QStringLiteral("--batch"), QStringLiteral("--skip-column-names")},
                   sql.toUtf8(), 20000, error);
    }

    // The rows a query gives, tab-separated, as the client prints them.
    QString Query(const QString& sql, QString& error) const {
        m_output.clear();
        return Execute(sql, error) ? m_output : QString();
    }

private:
    QString DataDir() const { return m_dir.filePath(QStringLiteral("data")); }
    QString LogFile() const { return m_dir.filePath(QStringLiteral("server.log")); }

    QString LogTail() const {
        QFile log(LogFile());
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll().right(2000)) : QStringLiteral("(none)");
    }

    bool Run(const QString& program, const QStringList& arguments, const QByteArray& input, int timeoutMs,
             QString& error) const {
        QProcess process;
        process.setWorkingDirectory(m_dir.path());
        process.start(program, arguments);
        if (!process.waitForStarted(5000)) {
            error = QStringLiteral("%1 cannot be started: %2").arg(program, process.errorString());
            return false;
        }
        process.write(input);
        process.closeWriteChannel();
        if (!process.waitForFinished(timeoutMs)) {
            process.kill();
            process.waitForFinished(2000);
            error = QStringLiteral("%1 did not finish within %2 s").arg(program).arg(timeoutMs / 1000);
            return false;
        }
        m_output = QString::fromUtf8(process.readAllStandardOutput());
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            error = QStringLiteral("%1 failed: %2%3")
                        .arg(program, m_output, QString::fromUtf8(process.readAllStandardError()));
            return false;
        }
        return true;
    }

    QTemporaryDir m_dir;
    mutable QString m_output;
    QProcess m_holder; // after m_dir: ended before the folder goes
};
