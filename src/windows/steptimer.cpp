/*
 * Wraps a QTimer set to precise timing. Start stores the step before starting, and each timeout
 * calls the step stored last.
 */
#include "steptimer.h"

PreciseStepTimer::PreciseStepTimer() {
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { m_step(); });
}

void PreciseStepTimer::Start(int intervalMs, std::function<void()> step) {
    m_step = std::move(step);
    m_timer.start(intervalMs);
}

void PreciseStepTimer::Stop() {
    m_timer.stop();
}

bool PreciseStepTimer::IsActive() const {
    return m_timer.isActive();
}
