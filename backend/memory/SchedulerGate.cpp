#include "memory/SchedulerGate.h"

#include "memory/Pressure.h"
#include "platform/random/SecureRandom.h"

namespace kelvor {

std::string jobKindText(JobKind kind) {
    switch (kind) {
    case JobKind::eventPipeline:
        return "event_pipeline";
    case JobKind::daily:
        return "daily_batch";
    case JobKind::weekly:
        return "weekly_batch";
    case JobKind::weeklyForgetting:
        return "weekly_forgetting";
    case JobKind::incubationReaper:
        return "incubation_reaper";
    }
    return {};
}

std::string batchAbortSourceText(BatchAbortSource source) {
    switch (source) {
    case BatchAbortSource::criticalPressure:
        return "criticalPressure";
    case BatchAbortSource::foregroundActive:
        return "foregroundActive";
    case BatchAbortSource::meetingActive:
        return "meetingActive";
    case BatchAbortSource::cancelled:
        return "cancelled";
    case BatchAbortSource::busy:
        return "busy";
    }
    return {};
}

std::string SchedulerGate::DenialReason::text() const {
    switch (which) {
    case Case::occupiedByEqualPriority:
        return "occupiedByEqualPriority(" + jobKindText(holder) + ")";
    case Case::foregroundActive:
        return "foregroundActive";
    case Case::meetingActive:
        return "meetingActive";
    }
    return {};
}

SchedulerGate::SchedulerGate(MeetingActiveProbe meetingActiveProbe, PressureLevel pressureLevel)
    : meetingActiveProbe_(std::move(meetingActiveProbe)),
      pressureLevel_(pressureLevel ? std::move(pressureLevel)
                                   : PressureLevel([] { return Pressure::level(); })) {}

bool SchedulerGate::meetingActive() const {
    if (!meetingActiveProbe_) {
        return false;
    }
    try {
        return meetingActiveProbe_();
    } catch (...) {
        // A probe that cannot answer reports no meeting, as a failed count does.
        return false;
    }
}

SchedulerGate::AcquireResult SchedulerGate::acquire(JobKind kind) {
    {
        const std::lock_guard lock(mutex_);
        if (foregroundCount_ > 0) {
            return DenialReason{DenialReason::Case::foregroundActive};
        }
    }
    if (meetingActive()) {
        return DenialReason{DenialReason::Case::meetingActive};
    }
    // The slot is tested and taken in one step after the probe, so two jobs
    // suspended in their probes never both get a token.
    const Uuid id = randomUuid();
    const std::lock_guard lock(mutex_);
    if (activeToken_) {
        return DenialReason{DenialReason::Case::occupiedByEqualPriority, activeToken_->kind};
    }
    activeToken_ = JobToken{id, kind};
    return *activeToken_;
}

void SchedulerGate::release(const JobToken& token) {
    const std::lock_guard lock(mutex_);
    if (activeToken_ && activeToken_->id == token.id) {
        activeToken_.reset();
    }
}

std::optional<BatchAbortSource> SchedulerGate::abortSource() {
    if (isForegroundActive()) {
        return BatchAbortSource::foregroundActive;
    }
    if (meetingActive()) {
        return BatchAbortSource::meetingActive;
    }
    if (pressureLevel_() >= Pressure::critical) {
        return BatchAbortSource::criticalPressure;
    }
    return std::nullopt;
}

std::optional<BatchAbortSource> SchedulerGate::checkAbort(SchedulerGate* gate, std::stop_token stop) {
    if (stop.stop_requested()) {
        return BatchAbortSource::cancelled;
    }
    if (gate != nullptr) {
        return gate->abortSource();
    }
    if (Pressure::level() >= Pressure::critical) {
        return BatchAbortSource::criticalPressure;
    }
    return std::nullopt;
}

void SchedulerGate::beginForegroundWork() {
    const std::lock_guard lock(mutex_);
    ++foregroundCount_;
}

void SchedulerGate::endForegroundWork() {
    const std::lock_guard lock(mutex_);
    if (foregroundCount_ > 0) {
        --foregroundCount_;
    }
}

std::optional<JobKind> SchedulerGate::activeJobKind() const {
    const std::lock_guard lock(mutex_);
    if (!activeToken_) {
        return std::nullopt;
    }
    return activeToken_->kind;
}

bool SchedulerGate::isForegroundActive() const {
    const std::lock_guard lock(mutex_);
    return foregroundCount_ > 0;
}

} // namespace kelvor
