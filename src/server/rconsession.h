#pragma once

#include "server/listip.h"

#include <QDateTime>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <deque>
#include <functional>

class BanPush;
class BanStore;
class RconClient;

// The remote console of one chosen server, for the players window and the command line alike: the server and the
// password given for it, the lookup of its IPv4 address, one conversation at a time with the others waiting their
// turn, and the latch that keeps a refused password from going out again. Choosing another server drops all of it,
// so nothing meant for one server reaches another.
class RconSession final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RconSession)

public:
    using Done = std::function<void(const QStringList& answers)>;
    enum class Outcome { Started, Queued, Skipped, NoPassword, BadAddress, Latched };

    explicit RconSession(QObject* parent = nullptr);
    ~RconSession() override;

    // "host", "host:port" or "[v6]:port"; drops what is under way or waiting, and the password.
    void SetServer(const QString& server);
    const QString& server() const { return m_server; }
    // The password for the chosen server, typed or read from the key store; a new one lifts the latch.
    void SetPassword(const QString& password);
    const QString& password() const { return m_password; }
    bool badPassword() const { return m_badPassword; }
    bool busy() const;
    void SetAnswerTimeout(int milliseconds) { m_answerMs = milliseconds; }

    // Runs the commands on the chosen server; while a conversation is under way they wait their turn (queue) or are
    // left out. `done` hears the answers only if the server is still the chosen one.
    Outcome Talk(const QStringList& commands, const Done& done, bool queue = true);
    // Starts a push of the store's running bans once the server's address is known: `started` gets it to connect to
    // and start. The session is busy until the push ends.
    Outcome Push(BanStore& store, const QDateTime& now, ListIpEngine engine,
                 const std::function<void(BanPush*)>& started);

signals:
    // A conversation failed; `failure` is an RconClient::Failure and `where` names the server.
    void failed(int failure, const QString& where, const QString& message);
    // The server ran a command with this password: worth keeping in the key store.
    void accepted(const QString& server, const QString& password);
    void lookupFailed(const QString& host, const QString& error);

private:
    Outcome Ready() const;
    void Resolve(const std::function<void(const QHostAddress&, quint16)>& then);
    void Start(const QHostAddress& host, quint16 port, const QStringList& commands, const Done& done);
    void Next();
    void Drop();

    QString m_server;
    QString m_password;
    bool m_badPassword = false;
    bool m_resolving = false;
    int m_answerMs = 3000;
    quint64 m_generation = 0; // changes with the server: what answers late for an older one is dropped
    QPointer<RconClient> m_client;
    QPointer<BanPush> m_push;
    std::deque<std::pair<QStringList, Done>> m_queue;
};
