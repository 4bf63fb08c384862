#include "toolkit/vision/VisionLanguageModel.h"

#include "runtime/CancelledError.h"
#include "toolkit/ToolkitError.h"
#include "toolkit/models/DecoderCommon.h"
#include "toolkit/vision/MultimodalPositions.h"

#include <algorithm>

namespace kelvor::toolkit {

namespace {

// The text model and the tower share one pool.
LoadOptions withPool(LoadOptions options, std::shared_ptr<ThreadPool> pool) {
    options.pool = std::move(pool);
    return options;
}

} // namespace

std::shared_ptr<const VisionLanguageModel> VisionLanguageModel::load(const std::filesystem::path& folder,
                                                                     const LoadOptions& options) {
    auto config = ModelConfig::loadFolder(folder);
    if (config.modelType != "qwen3_vl") {
        throw ToolkitError("model type '" + config.modelType + "' is not a supported vision-language model");
    }
    auto vision = VisionConfig::loadFolder(folder);
    return std::make_shared<const VisionLanguageModel>(std::move(config), std::move(vision),
                                                       WeightStore::loadFolder(folder), options);
}

VisionLanguageModel::VisionLanguageModel(ModelConfig textConfig, VisionConfig visionConfig,
                                         WeightStore weights, const LoadOptions& options)
    : pool_(poolFor(options)),
      text_(Qwen3Model::create(textConfig, weights, withPool(options, pool_))),
      tower_(std::move(visionConfig), std::move(weights), textConfig.quantization, pool_, options.isa) {
    const auto& vision = tower_.config();
    if (vision.outHiddenSize != textConfig.hiddenSize) {
        throw ToolkitError("the vision tower's output width differs from the text model's");
    }
    if (vision.deepstackIndexes.size() > textConfig.layerCount) {
        throw ToolkitError("more deepstack blocks than text layers");
    }
    for (const std::int32_t id : {vision.imageTokenId, vision.visionStartTokenId, vision.visionEndTokenId}) {
        if (static_cast<std::size_t>(id) >= textConfig.vocabSize) {
            throw ToolkitError("an image token id lies outside the vocabulary");
        }
    }
}

ImageFeatures VisionLanguageModel::encodeImage(const RgbImage& image) const {
    return tower_.forward(preprocessImage(image, tower_.config().preprocessing));
}

std::optional<ImageFeatures> VisionLanguageModel::encodeImage(const RgbImage& image, std::int64_t maxPixels,
                                                              const std::stop_token& stop) const {
    ImagePreprocessing preprocessing = tower_.config().preprocessing;
    preprocessing.maxPixels = std::min(preprocessing.maxPixels, maxPixels);
    // A cap below the preprocessor's minimum lowers the minimum with it, so the two agree.
    preprocessing.minPixels = std::min(preprocessing.minPixels, preprocessing.maxPixels);
    return tower_.forward(preprocessImage(image, preprocessing), stop);
}

std::optional<std::int64_t> VisionLanguageModel::prefill(std::span<const std::int32_t> prompt,
                                                         const ImageFeatures* image, KVCache& cache,
                                                         const ForwardOptions& options, ForwardResult& result,
                                                         std::size_t step,
                                                         const std::stop_token& stop) const {
    if (prompt.empty()) {
        throw ToolkitError("nothing to feed");
    }
    if (cache.length() != 0) {
        throw ToolkitError("a multimodal prompt starts in an empty cache");
    }
    const std::int32_t imageToken = tower_.config().imageTokenId;
    const std::size_t imageTokens =
        static_cast<std::size_t>(std::count(prompt.begin(), prompt.end(), imageToken));
    const std::size_t expected = image != nullptr ? image->tokens() : 0;
    if (imageTokens != expected) {
        throw ToolkitError("the prompt holds " + std::to_string(imageTokens) +
                           " image tokens for an image of " + std::to_string(expected) + " merged patches");
    }
    const auto positions = multimodalPositions(prompt, imageToken, image != nullptr ? image->gridRows : 0,
                                               image != nullptr ? image->gridColumns : 0);
    const std::size_t width = text_->config().hiddenSize;
    const std::size_t n = prompt.size();
    step = std::max<std::size_t>(1, step);
    std::size_t ordinal = 0; // image tokens fed so far
    std::vector<std::size_t> rows;
    std::vector<std::int64_t> stepPositions;
    for (std::size_t offset = 0; offset < n; offset += step) {
        if (stop.stop_requested()) {
            return std::nullopt;
        }
        const std::size_t m = std::min(step, n - offset);
        const auto piece = prompt.subspan(offset, m);
        rows.clear();
        for (std::size_t t = 0; t < m; ++t) {
            if (piece[t] == imageToken) {
                rows.push_back(t);
            }
        }
        stepPositions.resize(3 * m);
        for (std::size_t axis = 0; axis < 3; ++axis) {
            std::copy_n(positions.positions.begin() + static_cast<std::ptrdiff_t>(axis * n + offset), m,
                        stepPositions.begin() + static_cast<std::ptrdiff_t>(axis * m));
        }
        MultimodalForward extra;
        extra.rows = rows;
        extra.positions = stepPositions;
        if (!rows.empty()) {
            extra.embeddings = image->embeddings.data() + ordinal * width;
            for (const auto& vectors : image->deepstack) {
                extra.deepstack.push_back(vectors.data() + ordinal * width);
            }
        }
        ForwardOptions stepOptions = options;
        if (offset + m < n) {
            stepOptions = ForwardOptions{};
            stepOptions.logits = false;
        }
        stepOptions.stop = stop;
        try {
            text_->forwardMultimodal(piece, cache, extra, stepOptions, result);
        } catch (const CancelledError&) {
            if (stop.stop_requested()) {
                return std::nullopt; // between two layers of the step
            }
            throw;
        }
        ordinal += rows.size();
    }
    return positions.delta;
}

void VisionLanguageModel::decodeStep(std::int32_t token, std::int64_t delta, KVCache& cache,
                                     ForwardResult& result) const {
    const std::int64_t position = static_cast<std::int64_t>(cache.length()) + delta;
    const std::int64_t positions[] = {position, position, position};
    const std::int32_t tokens[] = {token};
    MultimodalForward extra;
    extra.positions = positions;
    text_->forwardMultimodal(tokens, cache, extra, ForwardOptions{}, result);
}

GenerationResult VisionLanguageModel::generate(std::span<const std::int32_t> prompt,
                                               const ImageFeatures& image, const GenerationSettings& settings,
                                               const TokenCallback& onToken,
                                               const std::stop_token& stop) const {
    const auto& config = text_->config();
    const auto stopTokens = settings.stopTokens.value_or(config.eosTokenIds);
    GenerationResult result;
    result.prefilledTokens = prompt.size();
    KVCache cache = text_->makeCache();
    ForwardResult forward;
    const auto delta = prefill(prompt, &image, cache, ForwardOptions{}, forward, settings.prefillStep, stop);
    if (!delta) {
        result.finish = FinishReason::cancelled;
        return result;
    }
    Sampler sampler(settings.sampling);
    std::vector<std::int32_t> recent(prompt.begin(), prompt.end());
    while (result.tokens.size() < settings.maxTokens) {
        if (stop.stop_requested()) {
            result.finish = FinishReason::cancelled;
            return result;
        }
        const auto token = sampler.sample(forward.logits, recent);
        result.tokens.push_back(token);
        if (std::find(stopTokens.begin(), stopTokens.end(), token) != stopTokens.end()) {
            result.finish = FinishReason::stopToken;
            return result;
        }
        if (onToken && !onToken(token)) {
            result.finish = FinishReason::rejected;
            return result;
        }
        if (result.tokens.size() == settings.maxTokens) {
            break;
        }
        // A full context ends the answer as a token budget does.
        if (config.maxPositionEmbeddings > 0 && cache.length() >= config.maxPositionEmbeddings) {
            break;
        }
        decodeStep(token, *delta, cache, forward);
        recent.push_back(token);
    }
    result.finish = FinishReason::maxTokens;
    return result;
}

} // namespace kelvor::toolkit
