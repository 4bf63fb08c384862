#pragma once

#include "toolkit/audio/EnergyVad.h"
#include "toolkit/whisper/WhisperDecoding.h"
#include "toolkit/whisper/WhisperModel.h"
#include "toolkit/whisper/WhisperVocabulary.h"

#include <filesystem>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace kelvor::toolkit::whisper {

// Start and end sample of each chunk when audio longer than one window is cut at pauses: each
// chunk holds at most one window, and ends in the middle of the longest unvoiced stretch of its
// second half (or at the window's end when there is none).
[[nodiscard]] std::vector<std::pair<std::size_t, std::size_t>>
chunkByVoiceActivity(std::span<const float> samples, const EnergyVad& detector);

// The model as a window encoder for transcribe(); the model must outlive it.
[[nodiscard]] std::unique_ptr<WindowEncoder> makeWindowEncoder(const WhisperModel& model);

// A loaded model with its vocabulary: samples in, one result per chunk out. Immutable; several
// threads may transcribe at once (each run keeps its own decoder state).
class WhisperPipeline {
public:
    WhisperPipeline(std::shared_ptr<const WhisperModel> model, WhisperVocabulary vocabulary);

    // Reads config.json, the safetensors weights and tokenizer.json of the folder.
    static std::unique_ptr<WhisperPipeline> loadFolder(const std::filesystem::path& folder,
                                                       const WhisperLoadOptions& options = {});

    [[nodiscard]] const WhisperModel& model() const noexcept { return *model_; }
    [[nodiscard]] const WhisperVocabulary& vocabulary() const noexcept { return vocabulary_; }

    // With a detector, audio longer than a window is cut into chunks at pauses first; segment
    // times count from the start of `samples`.
    [[nodiscard]] std::vector<TranscriptionResult> transcribe(std::span<const float> samples,
                                                              const DecodingOptions& options,
                                                              const EnergyVad* detector = nullptr) const;

private:
    std::shared_ptr<const WhisperModel> model_;
    WhisperVocabulary vocabulary_;
};

} // namespace kelvor::toolkit::whisper
