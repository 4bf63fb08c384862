#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace kelvor {

// Mixes sources that deliver audio on their own schedule (each at its
// device's pace, in bursts) into buffers taken at a steady pace. Every source
// waits in a queue of its own: once it holds `primeFrames` it plays, as much
// as each pull asks; a source that runs dry plays what it has, then waits
// until primed again. A source whose queue never fell to `maxFrames` or below
// in the pulls since the last trim() (the puller calls it now and then, once
// it has taken all that is due) runs ahead for good (a faster device clock):
// its oldest audio goes, down to `primeFrames` at the low point. A burst
// (a device that delivers seconds at once) drains between trims and is kept
// whole. While the puller is held up, audio waits for it up to `holdFrames`
// per source (at least `maxFrames`); beyond that the oldest goes down to
// `primeFrames`, so the mixer never holds more than `holdFrames` per source.
// The sum is clipped to ±1. All audio is interleaved float in one channel
// count. Thread-safe: sources push from their threads, one consumer pulls.
class AudioMixer {
public:
    using SourceID = std::uint64_t;

    AudioMixer(int channelCount, std::size_t primeFrames, std::size_t maxFrames, std::size_t holdFrames = 0);

    // Adds audio of `source` (a new source begins with its first push).
    void push(SourceID source, std::span<const float> interleaved);
    void remove(SourceID source);
    void clear();
    // `frames` frames of the mix: silence where no source plays.
    [[nodiscard]] std::vector<float> pull(std::size_t frames);
    // Drops what has run more than maxFrames ahead since the last trim (see above).
    void trim();
    // Everything still queued, mixed, primed or not; the sources stay, empty.
    [[nodiscard]] std::vector<float> drain();

    [[nodiscard]] std::size_t sourceCount() const;
    [[nodiscard]] std::size_t queuedFrames(SourceID source) const;
    // Frames dropped because a source ran too far ahead, since creation.
    [[nodiscard]] std::uint64_t droppedFrames() const;

private:
    // Drops the oldest `frames`, under mutex_.
    void dropOldest(std::deque<float>& samples, std::size_t frames);

    struct Source {
        std::deque<float> samples;
        bool primed = false;
        std::optional<std::size_t> lowWater; // fewest frames left by a pull since the last trim
    };

    const std::size_t channels_;
    const std::size_t primeFrames_;
    const std::size_t maxFrames_;
    const std::size_t holdFrames_;
    mutable std::mutex mutex_;
    std::map<SourceID, Source> sources_; // guarded by mutex_
    std::uint64_t dropped_ = 0;          // guarded by mutex_
};

} // namespace kelvor
