#pragma once

#include "platform/audio/AudioDevices.h"
#include "runtime/Clock.h"
#include "runtime/TimerQueue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kelvor {

// A known call application capturing audio input.
struct DetectedCall {
    std::string bundleID; // the CallApps identifier
    std::string appName;

    friend bool operator==(const DetectedCall&, const DetectedCall&) = default;
};

// Notices when a known call application starts or stops using the microphone:
// it polls the sound server's recording streams on the backend's timer queue
// (the first poll at once, then every pollInterval) and reports each change of
// the detected call through onChange, on the timer queue's thread (the
// application hops to its UI thread itself). A process counts when it owns an
// uncorked recording stream on a real input device; its Linux application id
// is matched against CallApps. A failed query counts as no call for that poll.
// Create with make_shared (the polls hold the detector weakly). Thread-safe.
class CallDetector : public std::enable_shared_from_this<CallDetector> {
public:
    using ChangeHandler = std::function<void(const std::optional<DetectedCall>&)>;
    using ApplicationIDLookup = std::function<std::optional<std::string>(std::int32_t processID)>;

    // `applicationID` defaults to linuxApplicationID.
    CallDetector(std::shared_ptr<AudioDevices> devices, std::shared_ptr<TimerQueue> timers,
                 Clock::Duration pollInterval, ApplicationIDLookup applicationID = {});
    ~CallDetector();
    CallDetector(const CallDetector&) = delete;
    CallDetector& operator=(const CallDetector&) = delete;

    void setOnChange(ChangeHandler handler);
    // Starts polling; does nothing while polling.
    void start();
    // Stops polling; start may resume it. The last reported state is kept, so
    // only differences from it are reported afterwards.
    void stop();

    // The first capturing process that is a known call application.
    [[nodiscard]] std::optional<DetectedCall> detectActiveCall();
    // One poll: reports the detected call when it differs from the last one reported.
    void pollOnce();

    [[nodiscard]] Clock::Duration pollInterval() const noexcept { return pollInterval_; }

private:
    const std::shared_ptr<AudioDevices> devices_;
    const std::shared_ptr<TimerQueue> timers_;
    const Clock::Duration pollInterval_;
    const ApplicationIDLookup applicationID_;

    std::mutex pollMutex_; // one poll at a time
    mutable std::mutex mutex_;
    ChangeHandler onChange_;                           // guarded by mutex_
    std::optional<TimerQueue::TimerID> firstPoll_;     // guarded by mutex_
    std::optional<TimerQueue::TimerID> repeatingPoll_; // guarded by mutex_
    std::optional<DetectedCall> current_;              // guarded by pollMutex_
};

} // namespace kelvor
