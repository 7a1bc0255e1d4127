/*
 * Keeps one chosen server and its password, finds the server's IPv4 address (at once for a literal
 * address, otherwise by an asynchronous lookup), and runs one RconClient or BanPush at a time
 * while further command lists wait in a queue. A generation counter, bumped on each drop, makes a
 * lookup that answers for an older server do nothing. Success emits accepted and starts the next
 * queued list; any failure empties the queue, and a BadPassword failure sets the latch that Ready
 * reports until a new password arrives.
 */
#include "rconsession.h"

#include "server/banpush.h"
#include "server/liveserver.h"
#include "server/rcon.h"

#include <QHostInfo>

RconSession::RconSession(QObject* parent) : QObject(parent) {}

RconSession::~RconSession() = default;

// Disconnecting the client from this session keeps any signal it still emits from reaching the
// callers of a server no longer chosen; the bumped generation does the same for a lookup in
// flight.
void RconSession::Drop() {
    ++m_generation;
    m_queue.clear();
    m_resolving = false;
    if (m_client) {
        m_client->disconnect(this);
        m_client->deleteLater();
    }
    if (m_push) {
        m_push->Cancel();
        m_push->deleteLater();
    }
    m_client = nullptr;
    m_push = nullptr;
}

// Setting the same server again keeps the password, latch and queue; any other server starts from
// nothing.
void RconSession::SetServer(const QString& server) {
    if (server == m_server) {
        return;
    }
    Drop();
    m_server = server;
    m_password.clear();
    m_badPassword = false;
}

void RconSession::SetPassword(const QString& password) {
    if (password != m_password) {
        m_password = password;
        m_badPassword = false;
    }
}

bool RconSession::busy() const {
    return m_client || m_push || m_resolving;
}

// Checked in this order, so an unparsable address reports BadAddress even with no password, and
// the latch is reported only once both are present.
RconSession::Outcome RconSession::Ready() const {
    if (!ParseServerAddress(m_server)) {
        return Outcome::BadAddress;
    }
    if (m_password.isEmpty()) {
        return Outcome::NoPassword;
    }
    return m_badPassword ? Outcome::Latched : Outcome::Started;
}

RconSession::Outcome RconSession::Talk(const QStringList& commands, const Done& done, bool queue) {
    if (const Outcome ready = Ready(); ready != Outcome::Started) {
        return ready;
    }
    if (busy()) {
        if (!queue) {
            return Outcome::Skipped; // a refresh is simply left out; the next one comes soon
        }
        m_queue.push_back({commands, done});
        return Outcome::Queued;
    }
    Resolve([this, commands, done](const QHostAddress& host, quint16 port) { Start(host, port, commands, done); });
    return Outcome::Started;
}

void RconSession::Resolve(const std::function<void(const QHostAddress&, quint16)>& then) {
    const ServerAddress address = *ParseServerAddress(m_server);
    const QHostAddress host(address.host);
    if (!host.isNull()) {
        then(host, address.port);
        return;
    }
    // Looked up without waiting, for its IPv4 address: the game server speaks no other.
    m_resolving = true;
    const quint64 generation = m_generation;
    QHostInfo::lookupHost(address.host, this, [this, address, then, generation](const QHostInfo& info) {
        if (generation != m_generation) {
            return;
        }
        m_resolving = false;
        if (const std::optional<QHostAddress> found = FirstIpv4(info.addresses())) {
            then(*found, address.port);
            return;
        }
        // Nothing queued can start without an address, so it is dropped along with the failed
        // request.
        m_queue.clear();
        emit lookupFailed(address.host,
                          info.addresses().isEmpty() ? info.errorString() : QStringLiteral("it has no IPv4 address"));
    });
}

void RconSession::Start(const QHostAddress& host, quint16 port, const QStringList& commands, const Done& done) {
    auto* client = new RconClient(host, port, m_password, this);
    client->setTimeouts(m_answerMs, 250);
    m_client = client;
    // Copied now, so accepted names the server and password this conversation used even if
    // SetPassword changes them before it ends.
    const QString server = m_server;
    const QString password = m_password;
    connect(client, &RconClient::finished, this, [this, client, done, server, password](const QStringList& answers) {
        client->deleteLater();
        m_client = nullptr;
        emit accepted(server, password);
        done(answers);
        Next();
    });
    connect(client, &RconClient::failed, this, [this, client](RconClient::Failure failure, const QString& message) {
        client->deleteLater();
        m_client = nullptr;
        m_queue.clear(); // nothing more goes out after a failure, a wrong password least of all
        // Any failure other than BadPassword lifts the latch.
        m_badPassword = failure == RconClient::Failure::BadPassword;
        // The client is still alive here: deleteLater destroys it only once control returns to the
        // event loop.
        emit failed(int(failure), client->Where(), message);
    });
    client->Run(commands);
}

// The queued list goes back through Talk, so it is dropped if Ready no longer gives Started, for
// instance after the password was cleared.
void RconSession::Next() {
    if (!busy() && !m_queue.empty()) {
        const auto [commands, done] = m_queue.front();
        m_queue.pop_front();
        Talk(commands, done, true);
    }
}

RconSession::Outcome RconSession::Push(BanStore& store, const QDateTime& now, ListIpEngine engine,
                                       const std::function<void(BanPush*)>& started) {
    if (const Outcome ready = Ready(); ready != Outcome::Started) {
        return ready;
    }
    if (busy()) {
        return Outcome::Skipped;
    }
    m_resolving = true; // busy from here: nothing else starts while the name is looked up
    // The store is held by reference until the lookup ends, so the caller must keep it alive that
    // long.
    Resolve([this, &store, now, engine, started](const QHostAddress& host, quint16 port) {
        m_resolving = false;
        auto* push = new BanPush(store, now, engine, host, port, m_password, this);
        push->setTimeouts(m_answerMs, 250, 15000);
        m_push = push;
        const QString server = m_server;
        const QString password = m_password;
        connect(push, &BanPush::finished, this, [this, push, server, password] {
            push->deleteLater();
            m_push = nullptr;
            emit accepted(server, password);
            Next();
        });
        // A failed push raises no failed signal from the session; it only clears the queue and
        // sets or lifts the latch.
        connect(push, &BanPush::failed, this, [this, push](int failure, const QString&) {
            push->deleteLater();
            m_push = nullptr;
            m_queue.clear();
            m_badPassword = RconClient::Failure(failure) == RconClient::Failure::BadPassword;
        });
        started(push);
    });
    return Outcome::Started;
}
