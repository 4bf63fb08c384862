#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace kelvor {

// A recognised piece of an audio chunk, already on the caller's time line.
struct SpeechTranscriptionSegment {
    std::string lane;
    std::int64_t startMS = 0;
    std::int64_t endMS = 0;
    std::string text;
    std::string modelID;
    std::optional<double> energyDBFS;

    friend bool operator==(const SpeechTranscriptionSegment&, const SpeechTranscriptionSegment&) = default;
};

struct SpeechTranscriptionResult {
    std::string modelID;
    std::vector<SpeechTranscriptionSegment> segments;
    std::string text;

    friend bool operator==(const SpeechTranscriptionResult&, const SpeechTranscriptionResult&) = default;
};

// Whole-file transcription. Implementations are safe to call from several threads at once; the
// calls block until done. A fired stop token ends a wait for the model with CancelledError.
class SpeechToTextBackend {
public:
    virtual ~SpeechToTextBackend() = default;

    [[nodiscard]] virtual std::string modelID() const = 0;
    // Prepares the model ahead of the first transcription.
    virtual void warmUp() = 0;
    // Every produced time is shifted by startMS.
    virtual SpeechTranscriptionResult transcribe(const std::string& audioPath, const std::string& lane,
                                                 std::int64_t startMS, std::stop_token stop = {}) = 0;
    // Releases the model's memory; whether a model was resident. Never fails.
    virtual bool unloadModel() = 0;
    // Releases everything the backend holds. Never fails.
    virtual void close() = 0;
};

// Short in-memory dictation segments: mono, 16000 samples per second, full scale +-1.
class ChatSpeechSegmentTranscriber {
public:
    virtual ~ChatSpeechSegmentTranscriber() = default;
    virtual std::string transcribeSegment(std::span<const float> samples, std::stop_token stop = {}) = 0;
};

} // namespace kelvor
