#include "models/speech/ChatDictationSession.h"

#include "runtime/Log.h"
#include "toolkit/audio/EnergyVad.h"
#include "util/Text.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

namespace kelvor {

namespace {

std::int64_t atLeastOne(float value) {
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(value));
}

} // namespace

struct ChatDictationSession::State {
    State(std::shared_ptr<ChatSpeechSegmentTranscriber> t, const Options& o)
        : transcriber(std::move(t)),
          vad(static_cast<std::size_t>(std::max<std::int64_t>(o.sampleRate, 1)), o.frameLength, 0.0f,
              o.energyThreshold),
          frameSamples(atLeastOne(o.frameLength * static_cast<float>(o.sampleRate))),
          endpointSilenceFrames(atLeastOne(std::round(o.endpointSilenceSeconds / o.frameLength))),
          maxSegmentSamples(
              static_cast<std::int64_t>(o.maxSegmentSeconds * static_cast<float>(o.sampleRate))),
          minSpeechSamples(static_cast<std::int64_t>(o.minSpeechSeconds * static_cast<float>(o.sampleRate))) {
    }

    const std::shared_ptr<ChatSpeechSegmentTranscriber> transcriber;
    const toolkit::EnergyVad vad;
    const std::int64_t frameSamples;
    const std::int64_t endpointSilenceFrames;
    const std::int64_t maxSegmentSamples;
    const std::int64_t minSpeechSamples;

    mutable std::mutex mutex;
    std::condition_variable_any changed;
    std::vector<float> buffer;
    std::deque<std::vector<float>> pendingSegments;
    std::size_t queued = 0;
    bool finishing = false;
    bool failed = false;

    void processBufferLocked() {
        const auto flags = vad.voiceActivity(buffer);
        const auto lastVoiced = std::find(flags.rbegin(), flags.rend(), true);
        if (lastVoiced == flags.rend()) {
            // Nobody speaks: keep between one and two frames of lead-in.
            const auto frame = static_cast<std::size_t>(frameSamples);
            if (buffer.size() > 2 * frame) {
                buffer.erase(buffer.begin(), buffer.end() - static_cast<std::ptrdiff_t>(frame));
            }
            return;
        }
        const auto trailingSilence = static_cast<std::int64_t>(lastVoiced - flags.rbegin());
        if (static_cast<std::int64_t>(buffer.size()) >= maxSegmentSamples ||
            trailingSilence >= endpointSilenceFrames) {
            emitSegmentLocked(flags);
        }
    }

    void emitSegmentLocked(const std::vector<bool>& flags) {
        const auto lastVoiced = std::find(flags.rbegin(), flags.rend(), true);
        if (lastVoiced == flags.rend()) {
            buffer.clear();
            return;
        }
        const auto index = static_cast<std::size_t>(flags.rend() - lastVoiced - 1);
        const std::size_t length =
            std::min(buffer.size(), (index + 1) * static_cast<std::size_t>(frameSamples));
        std::vector<float> utterance(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length));
        buffer.clear(); // the trailing silence goes; the storage stays
        enqueueSegmentLocked(std::move(utterance));
    }

    void enqueueSegmentLocked(std::vector<float> utterance) {
        if (failed || static_cast<std::int64_t>(utterance.size()) < minSpeechSamples) {
            return;
        }
        pendingSegments.push_back(std::move(utterance));
        ++queued;
        changed.notify_all();
    }

    // The transcription loop: one utterance at a time, oldest first.
    void drainPendingSegments(Stream<std::string>::Sink& sink) {
        const auto& stop = sink.stopToken();
        for (;;) {
            std::vector<float> utterance;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, stop, [&] { return !pendingSegments.empty() || finishing || failed; });
                if (stop.stop_requested() || failed) {
                    return;
                }
                if (pendingSegments.empty()) {
                    return; // finishing with nothing left: the stream ends
                }
                utterance = std::move(pendingSegments.front());
                pendingSegments.pop_front();
            }
            std::string text;
            try {
                text = transcriber->transcribeSegment(utterance, stop);
            } catch (...) {
                Log::category("chat.dictation")->error("dictation transcription failed");
                {
                    const std::lock_guard lock(mutex);
                    failed = true;
                    pendingSegments.clear();
                }
                throw;
            }
            if (auto trimmedText = trimmed(text); !trimmedText.empty()) {
                sink.yield(std::move(trimmedText));
            }
        }
    }
};

ChatDictationSession::ChatDictationSession(std::shared_ptr<ChatSpeechSegmentTranscriber> transcriber,
                                           const Options& options)
    : state_(std::make_shared<State>(std::move(transcriber), options)) {
    stream_ = Stream<std::string>::create(
        [state = state_](Stream<std::string>::Sink& sink) { state->drainPendingSegments(sink); });
}

ChatDictationSession::~ChatDictationSession() {
    finish();
}

Stream<std::string> ChatDictationSession::textSegments() {
    if (!stream_) {
        return Stream<std::string>::create([](Stream<std::string>::Sink&) {});
    }
    return std::exchange(stream_, std::nullopt).value();
}

void ChatDictationSession::appendSamples(std::span<const float> samples) {
    const std::lock_guard lock(state_->mutex);
    if (state_->finishing || state_->failed || samples.empty()) {
        return;
    }
    state_->buffer.insert(state_->buffer.end(), samples.begin(), samples.end());
    state_->processBufferLocked();
}

void ChatDictationSession::finish() {
    const std::lock_guard lock(state_->mutex);
    if (state_->finishing || state_->failed) {
        return;
    }
    state_->finishing = true;
    const auto flags = state_->vad.voiceActivity(state_->buffer);
    if (std::find(flags.begin(), flags.end(), true) != flags.end()) {
        state_->emitSegmentLocked(flags);
    }
    state_->buffer.clear();
    state_->changed.notify_all();
}

std::size_t ChatDictationSession::bufferedSamples() const {
    const std::lock_guard lock(state_->mutex);
    return state_->buffer.size();
}

std::size_t ChatDictationSession::queuedUtterances() const {
    const std::lock_guard lock(state_->mutex);
    return state_->queued;
}

} // namespace kelvor
