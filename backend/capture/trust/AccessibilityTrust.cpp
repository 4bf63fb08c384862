#include "capture/trust/AccessibilityTrust.h"

#include "capture/recorder/AccessibilityCaptureError.h"
#include "runtime/Log.h"

namespace kelvor {

bool AccessibilityTrust::isTrusted(AccessibilityAPI& api) {
    return api.isProcessTrusted();
}

void AccessibilityTrust::requireTrust(AccessibilityAPI& api, bool prompt) {
    if (api.isProcessTrusted()) {
        return;
    }
    if (prompt) {
        api.isProcessTrustedWithPrompt();
    }
    throw AccessibilityCaptureError(AccessibilityCaptureError::Case::permissionNotGranted);
}

AccessibilityTrustMonitor::AccessibilityTrustMonitor(std::shared_ptr<AccessibilityAPI> api,
                                                     std::shared_ptr<TimerQueue> timers)
    : api_(std::move(api)), timers_(std::move(timers)), isTrusted_(api_->isProcessTrusted()) {}

std::shared_ptr<AccessibilityTrustMonitor>
AccessibilityTrustMonitor::create(std::shared_ptr<AccessibilityAPI> api, std::shared_ptr<TimerQueue> timers) {
    return std::shared_ptr<AccessibilityTrustMonitor>(
        new AccessibilityTrustMonitor(std::move(api), std::move(timers)));
}

AccessibilityTrustMonitor::~AccessibilityTrustMonitor() {
    stop();
}

void AccessibilityTrustMonitor::start() {
    {
        const std::lock_guard lock(mutex_);
        if (watchingActivation_) {
            return;
        }
        watchingActivation_ = true;
    }
    refresh();
}

void AccessibilityTrustMonitor::applicationDidBecomeActive() {
    {
        const std::lock_guard lock(mutex_);
        if (!watchingActivation_) {
            return;
        }
    }
    refresh();
}

void AccessibilityTrustMonitor::startGrantWatch() {
    const std::lock_guard lock(mutex_);
    grantWatchDeadline_ = timers_->clock()->now() + grantWatchLength;
    if (grantWatchTimer_) {
        return;
    }
    grantWatchTimer_ = timers_->scheduleRepeating(grantWatchInterval, [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->tick();
        }
    });
}

void AccessibilityTrustMonitor::tick() {
    refresh();
    const std::lock_guard lock(mutex_);
    if (isTrusted_ || !grantWatchDeadline_ || timers_->clock()->now() >= *grantWatchDeadline_) {
        stopGrantWatchLocked();
    }
}

void AccessibilityTrustMonitor::stop() {
    const std::lock_guard lock(mutex_);
    watchingActivation_ = false;
    stopGrantWatchLocked();
}

void AccessibilityTrustMonitor::stopGrantWatchLocked() {
    if (grantWatchTimer_) {
        timers_->cancel(*grantWatchTimer_);
    }
    grantWatchTimer_.reset();
    grantWatchDeadline_.reset();
}

void AccessibilityTrustMonitor::refresh() {
    const bool trusted = api_->isProcessTrusted();
    std::function<void(bool)> onChange;
    {
        const std::lock_guard lock(mutex_);
        if (trusted == isTrusted_) {
            return;
        }
        isTrusted_ = trusted;
        onChange = onChange_;
    }
    Log::category("accessibility.capture")->info("accessibility trust changed: {}", trusted ? 1 : 0);
    if (onChange) {
        onChange(trusted);
    }
}

bool AccessibilityTrustMonitor::isTrusted() const {
    const std::lock_guard lock(mutex_);
    return isTrusted_;
}

bool AccessibilityTrustMonitor::isWatchingActivation() const {
    const std::lock_guard lock(mutex_);
    return watchingActivation_;
}

bool AccessibilityTrustMonitor::isGrantWatchRunning() const {
    const std::lock_guard lock(mutex_);
    return grantWatchTimer_.has_value();
}

void AccessibilityTrustMonitor::setOnChange(std::function<void(bool)> onChange) {
    const std::lock_guard lock(mutex_);
    onChange_ = std::move(onChange);
}

} // namespace kelvor
