#include "toolkit/whisper/WhisperPipeline.h"

#include "toolkit/ToolkitError.h"
#include "toolkit/whisper/LogMel.h"

namespace kelvor::toolkit::whisper {

namespace {

class ModelWindowDecoder final : public WindowDecoder {
public:
    ModelWindowDecoder(const WhisperModel& model, DecoderState state)
        : model_(model), state_(std::move(state)) {}
    void restart() override { state_.restart(); }
    const std::vector<float>& feed(std::span<const std::int32_t> tokens) override {
        model_.decode(state_, tokens, logits_);
        return logits_;
    }

private:
    const WhisperModel& model_;
    DecoderState state_;
    std::vector<float> logits_;
};

class ModelWindowEncoder final : public WindowEncoder {
public:
    explicit ModelWindowEncoder(const WhisperModel& model) : model_(model) {}
    [[nodiscard]] std::size_t melCount() const override { return model_.config().melCount; }
    std::unique_ptr<WindowDecoder> encode(std::span<const float> melWindow) override {
        const auto features = model_.encode(melWindow);
        return std::make_unique<ModelWindowDecoder>(model_, model_.startDecoding(features));
    }

private:
    const WhisperModel& model_;
};

} // namespace

std::unique_ptr<WindowEncoder> makeWindowEncoder(const WhisperModel& model) {
    return std::make_unique<ModelWindowEncoder>(model);
}

std::vector<std::pair<std::size_t, std::size_t>> chunkByVoiceActivity(std::span<const float> samples,
                                                                      const EnergyVad& detector) {
    std::vector<std::pair<std::size_t, std::size_t>> chunks;
    const std::size_t frame = detector.frameSamples();
    std::size_t start = 0;
    while (samples.size() - start > kWindowSamples) {
        const auto flags = detector.voiceActivity(samples.subspan(start, kWindowSamples));
        const std::size_t firstSearched = flags.size() / 2;
        std::size_t bestStart = 0, bestLength = 0;
        for (std::size_t i = firstSearched; i < flags.size();) {
            if (flags[i]) {
                ++i;
                continue;
            }
            std::size_t j = i;
            while (j < flags.size() && !flags[j]) {
                ++j;
            }
            if (j - i > bestLength) {
                bestStart = i;
                bestLength = j - i;
            }
            i = j;
        }
        std::size_t cut = kWindowSamples;
        if (bestLength > 0) {
            cut = std::min(kWindowSamples, (bestStart * frame) + (bestLength * frame) / 2);
        }
        cut = std::max<std::size_t>(cut, frame);
        chunks.emplace_back(start, start + cut);
        start += cut;
    }
    if (start < samples.size() || chunks.empty()) {
        chunks.emplace_back(start, samples.size());
    }
    return chunks;
}

WhisperPipeline::WhisperPipeline(std::shared_ptr<const WhisperModel> model, WhisperVocabulary vocabulary)
    : model_(std::move(model)), vocabulary_(std::move(vocabulary)) {
    if (model_->config().audioContext * 2 != kWindowFrames) {
        throw ToolkitError("the whisper encoder must take 30 s windows (n_audio_ctx 1500)");
    }
    if (static_cast<std::size_t>(vocabulary_.special().timestampBegin) >= model_->config().vocabularySize) {
        throw ToolkitError("the whisper vocabulary does not fit the model's output");
    }
}

std::unique_ptr<WhisperPipeline> WhisperPipeline::loadFolder(const std::filesystem::path& folder,
                                                             const WhisperLoadOptions& options) {
    auto vocabulary = WhisperVocabulary::fromFolder(folder);
    return std::make_unique<WhisperPipeline>(WhisperModel::loadFolder(folder, options),
                                             std::move(vocabulary));
}

std::vector<TranscriptionResult> WhisperPipeline::transcribe(std::span<const float> samples,
                                                             const DecodingOptions& options,
                                                             const EnergyVad* detector) const {
    std::vector<std::pair<std::size_t, std::size_t>> chunks{{0, samples.size()}};
    if (detector != nullptr) {
        chunks = chunkByVoiceActivity(samples, *detector);
    }
    std::vector<TranscriptionResult> results;
    ModelWindowEncoder encoder(*model_);
    for (const auto& [begin, end] : chunks) {
        auto result = whisper::transcribe(encoder, vocabulary_, samples.subspan(begin, end - begin), options);
        const double offset = static_cast<double>(begin) / kSampleRate;
        for (auto& segment : result.segments) {
            segment.start += offset;
            segment.end += offset;
        }
        results.push_back(std::move(result));
    }
    return results;
}

} // namespace kelvor::toolkit::whisper
