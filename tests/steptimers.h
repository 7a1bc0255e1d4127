#pragma once

#include "windows/steptimer.h"

#include <functional>

// A step timer the test drives by hand: each Fire() is one step, whatever the clock says.
class HandStepTimer final : public StepTimer {
public:
    int interval = 0;

    void Start(int intervalMs, std::function<void()> step) override {
        interval = intervalMs;
        m_step = std::move(step);
        m_active = true;
    }
    void Stop() override { m_active = false; }
    bool IsActive() const override { return m_active; }
    void Fire() {
        if (m_active) {
            m_step();
        }
    }

private:
    std::function<void()> m_step;
    bool m_active = false;
};
