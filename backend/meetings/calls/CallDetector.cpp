#include "meetings/calls/CallDetector.h"

#include "meetings/calls/CallApps.h"
#include "platform/accessibility/linux/ApplicationID.h"

#include <utility>

namespace kelvor {

CallDetector::CallDetector(std::shared_ptr<AudioDevices> devices, std::shared_ptr<TimerQueue> timers,
                           Clock::Duration pollInterval, ApplicationIDLookup applicationID)
    : devices_(std::move(devices)),
      timers_(std::move(timers)),
      pollInterval_(pollInterval),
      applicationID_(applicationID ? std::move(applicationID) : ApplicationIDLookup([](std::int32_t id) {
          return linuxApplicationID(id);
      })) {}

CallDetector::~CallDetector() {
    stop();
}

void CallDetector::setOnChange(ChangeHandler handler) {
    const std::lock_guard lock(mutex_);
    onChange_ = std::move(handler);
}

void CallDetector::start() {
    const std::lock_guard lock(mutex_);
    if (repeatingPoll_) {
        return;
    }
    const std::weak_ptr<CallDetector> weak = weak_from_this();
    const auto poll = [weak] {
        if (const auto detector = weak.lock()) {
            detector->pollOnce();
        }
    };
    firstPoll_ = timers_->schedule(Clock::Duration::zero(), poll);
    repeatingPoll_ = timers_->scheduleRepeating(pollInterval_, poll);
}

void CallDetector::stop() {
    const std::lock_guard lock(mutex_);
    if (firstPoll_) {
        timers_->cancel(*firstPoll_);
        firstPoll_.reset();
    }
    if (repeatingPoll_) {
        timers_->cancel(*repeatingPoll_);
        repeatingPoll_.reset();
    }
}

std::optional<DetectedCall> CallDetector::detectActiveCall() {
    std::vector<std::int32_t> processes;
    try {
        processes = devices_->processesCapturingInput();
    } catch (const AudioDeviceError&) {
        return std::nullopt;
    }
    for (const std::int32_t processID : processes) {
        if (processID < 0) {
            continue;
        }
        const auto applicationID = applicationID_(processID);
        if (!applicationID) {
            continue;
        }
        if (const auto identifier = CallApps::identifierForLinuxApplicationID(*applicationID)) {
            return DetectedCall{*identifier, CallApps::appName(*identifier).value_or(*identifier)};
        }
    }
    return std::nullopt;
}

void CallDetector::pollOnce() {
    const std::lock_guard poll(pollMutex_);
    std::optional<DetectedCall> detected = detectActiveCall();
    if (detected == current_) {
        return;
    }
    current_ = detected;
    ChangeHandler handler;
    {
        const std::lock_guard lock(mutex_);
        handler = onChange_;
    }
    if (handler) {
        handler(detected);
    }
}

} // namespace kelvor
