/*
 * A half-second timer calls Tick, which renders the clock's time with colons or with spaces by
 * turns and flips the flag; Hour and Minute read the clock itself, not the shown text.
 */
#include "digitalclock.h"

#include "data/clock.h"

DigitalClock::DigitalClock(const Clock& clock, QWidget* parent) : QLCDNumber(8, parent), m_clock(clock) {
    setSegmentStyle(QLCDNumber::Flat);
    setFrameShape(QFrame::NoFrame);
    // Half a second: the separators are lit for one half of every second.
    m_timer.setInterval(500);
    connect(&m_timer, &QTimer::timeout, this, &DigitalClock::Tick);
    m_timer.start();
    // Fills the display at once, not half a second later; this first call shows colons.
    Tick();
}

int DigitalClock::Hour() const {
    return m_clock.Now().time().hour();
}

int DigitalClock::Minute() const {
    return m_clock.Now().time().minute();
}

void DigitalClock::Tick() {
    const QTime now = m_clock.Now().time();
    m_shown = now.toString(m_separators ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH mm ss"));
    m_separators = !m_separators;
    display(m_shown);
}
