#include "models/MLXBackend.h"
#include "models/MLXBackendDetail.h"
#include "runtime/CancelledError.h"
#include "runtime/Log.h"
#include "toolkit/KVCache.h"

#include <cmath>

namespace kelvor {

namespace {

// Positions fed per forward step: the attention scores of one step are at
// most this many rows, however long the text.
constexpr std::size_t embeddingStep = 512;

// The mean of the final hidden states over every token, divided by its L2
// norm plus 1e-8.
// A stop ends it between two layers (CancelledError).
std::vector<float> meanPooledEmbedding(const toolkit::LanguageModel& model, std::span<const TokenId> tokens,
                                       const std::stop_token& stop) {
    const std::size_t width = model.config().hiddenSize;
    std::vector<double> sum(width, 0.0);
    toolkit::KVCache cache = model.makeCache();
    toolkit::ForwardOptions options;
    options.logits = false;
    options.allHidden = true;
    options.stop = stop;
    toolkit::ForwardResult result;
    for (std::size_t offset = 0; offset < tokens.size(); offset += embeddingStep) {
        if (stop.stop_requested()) {
            throw CancelledError();
        }
        const auto piece = tokens.subspan(offset, std::min(embeddingStep, tokens.size() - offset));
        model.forwardInto(piece, cache, options, result);
        if (result.hidden.size() != piece.size() * width) {
            throw MLXBackendError::generationProducedNoOutput();
        }
        for (std::size_t row = 0; row < piece.size(); ++row) {
            const float* values = result.hidden.data() + row * width;
            for (std::size_t i = 0; i < width; ++i) {
                sum[i] += values[i];
            }
        }
    }
    std::vector<float> mean(width);
    double squares = 0.0;
    for (std::size_t i = 0; i < width; ++i) {
        mean[i] = static_cast<float>(sum[i] / static_cast<double>(tokens.size()));
        squares += static_cast<double>(mean[i]) * mean[i];
    }
    const double scale = 1.0 / (std::sqrt(squares) + 1e-8);
    for (float& value : mean) {
        value = static_cast<float>(value * scale);
    }
    return mean;
}

} // namespace

std::vector<float> MLXBackend::embed(const std::string& text, std::optional<InferencePriority> priority,
                                     std::stop_token stop) {
    if (const auto hook = mlxdetail::embedOverride()) {
        return hook(text);
    }
    if (text.empty()) {
        throw MLXBackendError::emptyEmbeddingInput();
    }
    const InferencePriority resolved = resolvedInferencePriority(priority);
    auto lease = embeddingPool_->lease(embeddingHubID_, leaseKeepAlive(resolved), stop);
    const ModelContainer& container = *lease->payload();
    std::vector<float> vector;
    {
        LockHold hold(inferenceLock_, resolved, stop);
        // Outside text: whatever it spells, never a control token.
        std::vector<TokenId> tokens = container.tokenizer->tokenizer().encodePlain(text, true);
        if (tokens.empty()) {
            throw MLXBackendError::emptyEmbeddingInput();
        }
        const std::size_t limit = container.model->config().maxPositionEmbeddings;
        if (limit > 0 && tokens.size() > limit) {
            Log::category("ml.backends.mlx")
                ->info("embedding input cut from {} to {} tokens", tokens.size(), limit);
            tokens.resize(limit);
        }
        vector = meanPooledEmbedding(*container.model, tokens, stop);
    }
    lease->release();
    return vector;
}

} // namespace kelvor
