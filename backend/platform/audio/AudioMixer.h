#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <span>
#include <vector>

namespace kelvor {

// Mixes sources that deliver audio on their own schedule (each at its
// device's pace, in bursts) into buffers taken at a steady pace. Every source
// waits in a queue of its own: once it holds `primeFrames` it plays, as much
// as each pull asks; a source that runs dry plays what it has, then waits
// until primed again; one more than `maxFrames` ahead (a puller held up, a
// faster device clock) loses its oldest audio down to `primeFrames`, so the
// mixer never holds more than `maxFrames` per source. The sum is clipped to
// ±1. All audio is interleaved float in one channel count. Thread-safe:
// sources push from their threads, one consumer pulls.
class AudioMixer {
public:
    using SourceID = std::uint64_t;

    AudioMixer(int channelCount, std::size_t primeFrames, std::size_t maxFrames);

    // Adds audio of `source` (a new source begins with its first push).
    void push(SourceID source, std::span<const float> interleaved);
    void remove(SourceID source);
    void clear();
    // `frames` frames of the mix: silence where no source plays.
    [[nodiscard]] std::vector<float> pull(std::size_t frames);

    [[nodiscard]] std::size_t sourceCount() const;
    [[nodiscard]] std::size_t queuedFrames(SourceID source) const;
    // Frames dropped because a source ran too far ahead, since creation.
    [[nodiscard]] std::uint64_t droppedFrames() const;

private:
    struct Source {
        std::deque<float> samples;
        bool primed = false;
    };

    const std::size_t channels_;
    const std::size_t primeFrames_;
    const std::size_t maxFrames_;
    mutable std::mutex mutex_;
    std::map<SourceID, Source> sources_; // guarded by mutex_
    std::uint64_t dropped_ = 0;          // guarded by mutex_
};

} // namespace kelvor
