#pragma once

#include "util/Uuid.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

namespace kelvor {

// Background jobs of the memory engine.
enum class JobKind { eventPipeline, daily, weekly, weeklyForgetting, incubationReaper };
std::string jobKindText(JobKind kind); // "event_pipeline", "daily_batch", …

// Why a long job stopped between its stages (busy: another run of the same
// job was still going, so this one did not start).
enum class BatchAbortSource { criticalPressure, foregroundActive, meetingActive, cancelled, busy };
std::string batchAbortSourceText(BatchAbortSource source); // the case name

// Keeps background work out of the user's way: one slot for one background
// job at a time, refused while foreground work runs or a meeting is active.
// A monitor: every member is thread-safe and none throws. The meeting probe
// and the pressure reading run outside the lock.
class SchedulerGate {
public:
    struct JobToken {
        Uuid id;
        JobKind kind;
        friend bool operator==(const JobToken&, const JobToken&) = default;
    };

    struct DenialReason {
        enum class Case { occupiedByEqualPriority, foregroundActive, meetingActive };
        Case which;
        JobKind holder = JobKind::eventPipeline; // with occupiedByEqualPriority
        friend bool operator==(const DenialReason& a, const DenialReason& b) {
            return a.which == b.which && (a.which != Case::occupiedByEqualPriority || a.holder == b.holder);
        }
        // "foregroundActive", "occupiedByEqualPriority(event_pipeline)", …
        [[nodiscard]] std::string text() const;
    };

    // Either the token of the acquired slot or why it was refused.
    using AcquireResult = std::variant<JobToken, DenialReason>;

    using MeetingActiveProbe = std::function<bool()>;
    using PressureLevel = std::function<std::int64_t()>;

    // Without a probe the gate never reports a meeting. The pressure reading
    // defaults to Pressure::level.
    explicit SchedulerGate(MeetingActiveProbe meetingActiveProbe = {}, PressureLevel pressureLevel = {});
    SchedulerGate(const SchedulerGate&) = delete;
    SchedulerGate& operator=(const SchedulerGate&) = delete;

    // Foreground work first (the probe is then not asked), then the probe,
    // then the slot; a refused job is not remembered.
    AcquireResult acquire(JobKind kind);
    // Frees the slot when the token's id is the holder's; otherwise nothing.
    void release(const JobToken& token);
    // Foreground work, then an active meeting, then critical pressure.
    std::optional<BatchAbortSource> abortSource();
    // The check long jobs make between stages: cancellation first, then the
    // gate's sources; without a gate only critical pressure counts.
    static std::optional<BatchAbortSource> checkAbort(SchedulerGate* gate, std::stop_token stop);

    void beginForegroundWork();
    // Absorbs an end without a begin (the count never drops below 0).
    void endForegroundWork();

    [[nodiscard]] std::optional<JobKind> activeJobKind() const;
    [[nodiscard]] bool isForegroundActive() const;

private:
    bool meetingActive() const;

    const MeetingActiveProbe meetingActiveProbe_;
    const PressureLevel pressureLevel_;

    mutable std::mutex mutex_;
    std::optional<JobToken> activeToken_; // guarded by mutex_
    std::int64_t foregroundCount_ = 0;    // guarded by mutex_
};

} // namespace kelvor
