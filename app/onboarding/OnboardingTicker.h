#pragma once

#include "runtime/TimerQueue.h"

#include <QObject>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kelvor::app {

// A repeating tick of the process's timer queue delivered on the main thread:
// every `interval` (the first one interval after start) it runs `onTick` there,
// as long as this ticker exists. Ends with destruction or stop(). Main thread only.
class OnboardingTicker final : public QObject {
    Q_OBJECT

public:
    OnboardingTicker(std::shared_ptr<TimerQueue> timers, Clock::Duration interval,
                     std::function<void()> onTick, QObject* parent = nullptr);
    ~OnboardingTicker() override;

    void start();
    void stop();
    [[nodiscard]] bool isRunning() const { return timer_.has_value(); }

private:
    std::shared_ptr<TimerQueue> timers_;
    Clock::Duration interval_;
    std::function<void()> onTick_;
    std::optional<TimerQueue::TimerID> timer_;
};

} // namespace kelvor::app
