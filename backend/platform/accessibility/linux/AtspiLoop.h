#pragma once

#include "platform/accessibility/AccessibilityAPI.h"

#include <functional>
#include <glib.h>
#include <mutex>
#include <thread>

namespace kelvor {

// The accessibility thread's GLib main context as a serial queue. Shared with
// every element, so that references are always released on the thread that
// owns libatspi. Thread-safe. Work posted before the thread has started waits
// for it; work posted after the loop has ended is not run.
class AtspiLoop final : public AccessibilityQueue {
public:
    AtspiLoop();
    ~AtspiLoop() override;
    AtspiLoop(const AtspiLoop&) = delete;
    AtspiLoop& operator=(const AtspiLoop&) = delete;

    [[nodiscard]] GMainContext* context() const noexcept { return context_; }
    [[nodiscard]] GMainLoop* mainLoop() const noexcept { return mainLoop_; }

    // Called by the thread when it starts (it becomes the queue's thread) and
    // when it ends its loop (nothing is queued after that).
    void setRunning(bool running);
    [[nodiscard]] bool onThread() const;

    // False when the loop no longer runs (the work was not queued).
    bool tryPost(std::function<void()> work);

    void post(std::function<void()> work) override { tryPost(std::move(work)); }
    // Runs inline on the thread itself, and inline once the thread has ended.
    void runSync(const std::function<void()>& work) override;

private:
    GMainContext* context_;
    GMainLoop* mainLoop_;
    mutable std::mutex mutex_;
    bool running_ = true;
    std::thread::id threadID_;
};

} // namespace kelvor
