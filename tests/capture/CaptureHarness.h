#pragma once

#include "capture/recorder/MemoryEventQueue.h"
#include "capture/walk/CapturePayload.h"
#include "platform/accessibility/fake/FakeAccessibility.h"
#include "runtime/TimerQueue.h"
#include "util/WallClock.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvor::testing {

// Fake accessibility, manual clocks and a timer queue that the test drives:
// advance() moves both clocks timer by timer, firing each due timer and then
// running the work it posted to the accessibility queue.
struct CaptureHarness {
    static WallClock::TimePoint epochStart() {
        return WallClock::TimePoint(std::chrono::seconds(1'772'355'600)); // 2026-03-01T09:00:00Z
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<ManualWallClock> wallClock = std::make_shared<ManualWallClock>(epochStart());
    std::shared_ptr<FakeAccessibility> api = std::make_shared<FakeAccessibility>();
    std::shared_ptr<TimerQueue> timers = std::make_shared<TimerQueue>(clock);

    void drain() { api->manualQueue().drain(); }

    void advance(double seconds) {
        const auto target = clock->now() + std::chrono::duration_cast<Clock::Duration>(
                                               std::chrono::duration<double>(seconds));
        drain();
        for (;;) {
            const auto next = timers->nextDeadline();
            if (!next || *next > target) {
                break;
            }
            moveTo(*next);
            timers->runDue();
            drain();
        }
        moveTo(target);
        drain();
    }

    void moveTo(Clock::TimePoint time) {
        if (time <= clock->now()) {
            return;
        }
        const auto delta = time - clock->now();
        clock->advance(delta);
        wallClock->advance(std::chrono::duration_cast<std::chrono::system_clock::duration>(delta));
    }

    [[nodiscard]] double wallSeconds() const {
        return std::chrono::duration<double>(wallClock->now().time_since_epoch()).count();
    }
};

// Records what it is given; fails on request.
class RecordingEventQueue final : public MemoryEventQueue {
public:
    void queueEvent(const EventCreateRequest& request) override {
        const std::lock_guard lock(mutex_);
        if (failWith_) {
            throw std::runtime_error(*failWith_);
        }
        requests_.push_back(request);
    }
    void failWith(std::optional<std::string> message) {
        const std::lock_guard lock(mutex_);
        failWith_ = std::move(message);
    }
    [[nodiscard]] std::vector<EventCreateRequest> requests() const {
        const std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<EventCreateRequest> requests_;
    std::optional<std::string> failWith_;
};

// An element tree in a few lines: node("AXStaticText", {{"AXValue", "text"}}, {children}).
inline AccessibilityElement fakeNode(FakeAccessibility& api, ProcessID processID, const std::string& role,
                                     std::map<std::string, AccessibilityValue, std::less<>> attributes = {},
                                     std::vector<AccessibilityElement> children = {}) {
    attributes.emplace("AXRole", role);
    if (!children.empty()) {
        attributes.emplace("AXChildren", std::move(children));
    }
    return api.makeElement(processID, std::move(attributes));
}

} // namespace kelvor::testing
