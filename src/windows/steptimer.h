#pragma once

#include <QTimer>

#include <functional>

// What paces a stepped animation such as a fade: a precise timer in the program, a hand-driven one in a test, so no
// test waits for real time or measures it.
class StepTimer {
public:
    StepTimer() = default;
    virtual ~StepTimer() = default;
    Q_DISABLE_COPY_MOVE(StepTimer)

    // Calls step every intervalMs milliseconds, the first time one interval after the start, until Stop.
    virtual void Start(int intervalMs, std::function<void()> step) = 0;
    virtual void Stop() = 0;
    virtual bool IsActive() const = 0;
};

// A Qt::PreciseTimer: a coarse timer may stretch a 20 ms step by a twentieth of the interval or more.
class PreciseStepTimer final : public StepTimer {
public:
    PreciseStepTimer();

    void Start(int intervalMs, std::function<void()> step) override;
    void Stop() override;
    bool IsActive() const override;

private:
    QTimer m_timer;
    std::function<void()> m_step;
};
