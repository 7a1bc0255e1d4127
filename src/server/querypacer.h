#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>

// Milliseconds as the network code counts them, and a way to act after a wait. Tests give a clock of their own that
// jumps over the wait, so pacing a thousand packets takes no real minutes.
class PacketClock {
public:
    virtual ~PacketClock() = default;
    virtual qint64 NowMs() const = 0;
    // Calls `action` on `context`'s thread once `ms` have passed (at once for 0).
    virtual void After(qint64 ms, QObject* context, std::function<void()> action) = 0;

    // The steady clock of the process.
    static PacketClock& System();
};

// The game server answers a sender's connectionless packets (a challenge and every rcon command alike) only while
// fewer than 180 arrived since the first one of a 60-second window that it restarts once the window is over; the
// rest of the window is dropped without a word. The pacer keeps every sliding window of `WindowMs` to `Budget`
// packets, which no placing of the server's window can push over its limit, and leaves room for other commands.
class QueryPacer final {
public:
    static constexpr int Budget = 150;
    static constexpr qint64 WindowMs = 63000;

    // How long the next packet must wait.
    qint64 DelayMs(qint64 nowMs);
    void Sent(qint64 nowMs);
    // About how long `packets` more take from now, waits included.
    qint64 EstimateMs(int packets, qint64 nowMs);

    // The one pacer of this process for a server: the players window's polls and a push share it.
    static QueryPacer& For(const QHostAddress& host, quint16 port);

private:
    void Forget(qint64 nowMs);
    std::deque<qint64> m_sent;
};
