#include "platform/audio/AudioMixer.h"

#include <algorithm>

namespace kelvor {

namespace {

void clip(std::vector<float>& mix) {
    for (float& sample : mix) {
        sample = std::clamp(sample, -1.0f, 1.0f);
    }
}

} // namespace

AudioMixer::AudioMixer(int channelCount, std::size_t primeFrames, std::size_t maxFrames,
                       std::size_t holdFrames)
    : channels_(static_cast<std::size_t>(std::max(channelCount, 1))),
      primeFrames_(primeFrames),
      maxFrames_(std::max(maxFrames, primeFrames)),
      holdFrames_(std::max(holdFrames, maxFrames_)) {}

void AudioMixer::dropOldest(std::deque<float>& samples, std::size_t frames) {
    const std::size_t excess = std::min(frames * channels_, samples.size());
    samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(excess));
    dropped_ += excess / channels_;
}

void AudioMixer::push(SourceID source, std::span<const float> interleaved) {
    const std::size_t whole = interleaved.size() / channels_ * channels_;
    const std::lock_guard lock(mutex_);
    std::deque<float>& queue = sources_[source].samples;
    queue.insert(queue.end(), interleaved.begin(), interleaved.begin() + static_cast<std::ptrdiff_t>(whole));
    if (queue.size() > holdFrames_ * channels_) {
        dropOldest(queue, queue.size() / channels_ - primeFrames_);
    }
}

void AudioMixer::trim() {
    const std::lock_guard lock(mutex_);
    for (auto& [id, source] : sources_) {
        if (source.lowWater && *source.lowWater > maxFrames_) {
            dropOldest(source.samples, *source.lowWater - primeFrames_);
        }
        source.lowWater.reset();
    }
}

std::vector<float> AudioMixer::drain() {
    const std::lock_guard lock(mutex_);
    std::size_t longest = 0;
    for (const auto& [id, source] : sources_) {
        longest = std::max(longest, source.samples.size());
    }
    std::vector<float> mix(longest, 0.0f);
    for (auto& [id, source] : sources_) {
        std::transform(source.samples.begin(), source.samples.end(), mix.begin(), mix.begin(),
                       [](float a, float b) { return a + b; });
        source.samples.clear();
        source.primed = false;
    }
    clip(mix);
    return mix;
}

void AudioMixer::remove(SourceID source) {
    const std::lock_guard lock(mutex_);
    sources_.erase(source);
}

void AudioMixer::clear() {
    const std::lock_guard lock(mutex_);
    sources_.clear();
}

std::vector<float> AudioMixer::pull(std::size_t frames) {
    std::vector<float> mix(frames * channels_, 0.0f);
    const std::lock_guard lock(mutex_);
    for (auto& [id, source] : sources_) {
        const std::size_t queued = source.samples.size() / channels_;
        if (!source.primed && queued >= std::max<std::size_t>(primeFrames_, 1)) {
            source.primed = true;
        }
        if (!source.primed) {
            continue;
        }
        const std::size_t taken = std::min(queued, frames) * channels_;
        std::transform(mix.begin(), mix.begin() + static_cast<std::ptrdiff_t>(taken), source.samples.begin(),
                       mix.begin(), [](float a, float b) { return a + b; });
        source.samples.erase(source.samples.begin(),
                             source.samples.begin() + static_cast<std::ptrdiff_t>(taken));
        const std::size_t left = source.samples.size() / channels_;
        source.lowWater = std::min(source.lowWater.value_or(left), left);
        if (queued < frames) {
            source.primed = false; // ran dry: gather a little again before playing on
        }
    }
    clip(mix);
    return mix;
}

std::size_t AudioMixer::sourceCount() const {
    const std::lock_guard lock(mutex_);
    return sources_.size();
}

std::size_t AudioMixer::queuedFrames(SourceID source) const {
    const std::lock_guard lock(mutex_);
    const auto found = sources_.find(source);
    return found == sources_.end() ? 0 : found->second.samples.size() / channels_;
}

std::uint64_t AudioMixer::droppedFrames() const {
    const std::lock_guard lock(mutex_);
    return dropped_;
}

} // namespace kelvor
