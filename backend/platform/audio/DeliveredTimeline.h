#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace kelvor {

// The timeline of a lane handed over as its source delivers (not paced): it
// begins with the first audio heard and keeps the source's own timing, but
// when a source is taken up (another device, a server back, a device woken
// from suspension) the time in which nothing was heard, by the lane's steady
// clock, becomes silence. The lane thus stays beside a lane paced by that
// clock whatever its devices lost. Audio that is merely late (held up on the
// way, then delivered) adds no silence: only a take-up is looked at. Not
// thread-safe: one thread places the audio.
class DeliveredTimeline {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    explicit DeliveredTimeline(int sampleRate) : sampleRate_(sampleRate) {}

    // Places `arrived` frames that came at `now`; `takenUp` when they are the
    // first a source delivers since it was taken up. Returns the frames of
    // silence that go before them (none when the lane is not behind its clock).
    std::int64_t place(TimePoint now, std::int64_t arrived, bool takenUp);
    // Frames on the timeline so far, silence included.
    [[nodiscard]] std::int64_t frames() const noexcept { return frames_; }

private:
    const int sampleRate_;
    std::optional<TimePoint> origin_; // where the first audio began
    std::int64_t frames_ = 0;
};

} // namespace kelvor
