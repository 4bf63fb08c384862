#pragma once

#include <QTimer>
#include <chrono>
#include <functional>

namespace kelvor::app {

// A one-shot timer on the main thread: start() replaces any pending shot,
// cancel() drops it. The action runs on the main thread, at most once per
// start(). Tests substitute a timer driven by a manual clock.
class OneShotTimer {
public:
    virtual ~OneShotTimer() = default;
    virtual void start(std::chrono::milliseconds interval, std::function<void()> action) = 0;
    virtual void cancel() = 0;
    [[nodiscard]] virtual bool isActive() const = 0;
};

// The real timer, on the main thread's event loop.
class QtOneShotTimer final : public OneShotTimer {
public:
    QtOneShotTimer();
    void start(std::chrono::milliseconds interval, std::function<void()> action) override;
    void cancel() override;
    [[nodiscard]] bool isActive() const override { return timer_.isActive(); }

private:
    QTimer timer_;
    std::function<void()> action_;
};

} // namespace kelvor::app
