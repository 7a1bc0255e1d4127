#pragma once

#include <QLCDNumber>
#include <QTimer>

class Clock;

// A 24-hour digital clock with seconds and blinking separators. It shows the time of the program's clock,
// so its hour and minute are the time of day the rest of the window works with.
class DigitalClock final : public QLCDNumber {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DigitalClock)

public:
    explicit DigitalClock(const Clock& clock, QWidget* parent = nullptr);

    int Hour() const;
    int Minute() const;
    // What the clock shows now, such as "14:05:09" or "14 05 09".
    QString shownText() const { return m_shown; }

private:
    void Tick();

    const Clock& m_clock;
    QTimer m_timer;
    QString m_shown;
    bool m_separators = true;
};
