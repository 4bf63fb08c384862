#pragma once

#include "models/speech/SpeechToTextBackend.h"

#include <mutex>
#include <string>
#include <vector>

namespace kelvor {

// A speech backend without a model: every transcription returns the canned texts, one segment of
// segmentDurationMS each, laid end to end from the caller's startMS. The audio path is never read.
// Thread-safe (one mutex); calls never overlap.
class FakeSpeechBackend final : public SpeechToTextBackend {
public:
    // Throws UnsupportedSpeechModelID for an id outside the supported speech models.
    FakeSpeechBackend(std::string modelID, std::vector<std::string> texts, std::int64_t segmentDurationMS);

    [[nodiscard]] bool warmed() const;
    [[nodiscard]] bool closed() const;

    [[nodiscard]] std::string modelID() const override { return modelID_; }
    void warmUp() override;
    SpeechTranscriptionResult transcribe(const std::string& audioPath, const std::string& lane,
                                         std::int64_t startMS, std::stop_token stop = {}) override;
    bool unloadModel() override { return false; }
    void close() override;

private:
    const std::string modelID_;
    const std::vector<std::string> texts_;
    const std::int64_t segmentDurationMS_;
    mutable std::mutex mutex_;
    bool warmed_ = false;
    bool closed_ = false;
};

} // namespace kelvor
