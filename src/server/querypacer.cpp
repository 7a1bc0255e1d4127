/*
 * Paces a sender's packets to one server. Each pacer keeps the send times that still fall inside
 * the window: DelayMs drops the expired ones and gives the wait before the next packet, Sent
 * records a send, and EstimateMs replays sends on a copy. System provides a process-wide steady
 * clock whose waits run as single-shot timers.
 */
#include "querypacer.h"

#include <QElapsedTimer>
#include <QHash>
#include <QTimer>

namespace {

class SteadyClock final : public PacketClock {
public:
    SteadyClock() { m_timer.start(); }
    qint64 NowMs() const override { return m_timer.elapsed(); }
    void After(qint64 ms, QObject* context, std::function<void()> action) override {
        QTimer::singleShot(std::chrono::milliseconds(std::max<qint64>(0, ms)), context, std::move(action));
    }

private:
    QElapsedTimer m_timer;
};

} // namespace

PacketClock& PacketClock::System() {
    static SteadyClock clock;
    return clock;
}

void QueryPacer::Forget(qint64 nowMs) {
    while (!m_sent.empty() && m_sent.front() <= nowMs - WindowMs) {
        m_sent.pop_front();
    }
}

qint64 QueryPacer::DelayMs(qint64 nowMs) {
    Forget(nowMs);
    if (int(m_sent.size()) < Budget) {
        return 0;
    }
    // With Budget or more sends still in the window, the next may go once the Budget-th newest
    // leaves it. With 150 kept and the oldest sent at 1,000 ms, a call at 30,000 ms waits 1,000 +
    // 63,000 − 30,000 = 34,000 ms.
    return m_sent[m_sent.size() - Budget] + WindowMs - nowMs;
}

void QueryPacer::Sent(qint64 nowMs) {
    m_sent.push_back(nowMs);
}

qint64 QueryPacer::EstimateMs(int packets, qint64 nowMs) {
    Forget(nowMs);
    // Replays the sending on a copy: each packet goes as soon as the budget lets it.
    QueryPacer copy = *this;
    qint64 at = nowMs;
    for (int i = 0; i < packets; ++i) {
        at += copy.DelayMs(at);
        copy.Sent(at);
    }
    return at - nowMs;
}

QueryPacer& QueryPacer::For(const QHostAddress& host, quint16 port) {
    static QHash<QString, QueryPacer> pacers;
    // The key is the address text and the port, so every client of one server gets the same pacer;
    // entries are created on first use and live for the process.
    return pacers[host.toString() + QLatin1Char('/') + QString::number(port)];
}
