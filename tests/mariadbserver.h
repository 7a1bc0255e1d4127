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
        // One shell makes the files, then becomes the server; when its stdin closes it stops the server, or the
        // making, and removes the folder. The server refuses to run as root unless told to.
        const QString script = QStringLiteral(
            "d=$1; u=$2\n"
            "( trap 'kill $i 2>/dev/null; exit 1' TERM\n"
            "  mariadb-install-db --no-defaults --datadir=\"$d/data\" --auth-root-authentication-method=normal "
            "--skip-test-db $u >\"$d/install.log\" 2>&1 &\n"
            "  i=$!\n"
            "  wait $i || { touch \"$d/install.failed\"; exit 1; }\n"
            "  exec /usr/sbin/mariadbd --no-defaults --datadir=\"$d/data\" --socket=\"$d/server.sock\" "
            "--pid-file=\"$d/server.pid\" --log-error=\"$d/server.log\" --skip-networking "
            "--innodb-buffer-pool-size=16M --innodb-flush-log-at-trx-commit=0 $u ) &\n"
            "p=$!\n"
            "cat >/dev/null\n"
            "kill $p 2>/dev/null; wait $p; rm -rf \"$d\"\n");
        m_holder.setStandardOutputFile(QProcess::nullDevice());
        m_holder.setStandardErrorFile(QProcess::nullDevice());
        m_holder.start(QStringLiteral("sh"), {QStringLiteral("-c"), script, QStringLiteral("sh"), m_dir.path(),
                                              ::geteuid() == 0 ? QStringLiteral("--user=root") : QString()});
        if (!m_holder.waitForStarted(5000)) {
            error = QStringLiteral("cannot start a shell: ") + m_holder.errorString();
            return false;
        }
        const QDeadlineTimer deadline(30000);
        QString last;
        while (!Execute(QStringLiteral("SELECT 1"), last)) {
            if (QFile::exists(m_dir.filePath(QStringLiteral("install.failed")))) {
                error = QStringLiteral("mariadb-install-db failed (install the package mariadb-server-core):\n") +
                        Tail(QStringLiteral("install.log"));
                return false;
            }
            if (deadline.hasExpired()) {
                error = QStringLiteral("the server did not answer within 30 s: %1\nserver log:\n%2")
                            .arg(last, Tail(QStringLiteral("server.log")));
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
    QString Tail(const QString& name) const {
        QFile log(m_dir.filePath(name));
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
