#include "toolkit/models/DecoderCommon.h"

#include "runtime/CancelledError.h"
#include "toolkit/ToolkitError.h"

#include <string>

namespace kelvor::toolkit {

std::vector<float> shifted(std::vector<float> weights, float shift) {
    for (float& w : weights) {
        w += shift;
    }
    return weights;
}

std::shared_ptr<ThreadPool> poolFor(const LoadOptions& options) {
    if (!isaSupported(options.isa)) {
        throw ToolkitError(std::string("this processor lacks the ") + isaName(options.isa) + " instructions");
    }
    // One pool per process: a model loaded without one shares the process pool.
    return options.pool ? options.pool : ThreadPool::processPool();
}

std::unique_ptr<DecodeTileBuild> useDecodeTiles(const std::vector<Linear*>& products,
                                                const LoadOptions& options, ThreadPool& pool) {
    // The int8 kernels need AVX2 at least; a model asked to run narrower keeps the fp32 products.
    if (!options.int8Decode || int8KernelsFor(options.isa) == Int8Kernels::none) {
        return nullptr;
    }
    std::uint64_t tileBytes = 0;
    for (const auto* product : products) {
        tileBytes += product->weightBytes();
    }
    if (options.decodeTileLimitBytes != 0 && tileBytes > options.decodeTileLimitBytes) {
        // Tiles would hold too much memory: int8 from the file's layout costs none.
        useInPlaceInt8Decode(products, options);
        return nullptr;
    }
    if (options.backgroundTilesFromBytes != 0 && tileBytes >= options.backgroundTilesFromBytes) {
        useInPlaceInt8Decode(products, options);
        std::vector<Linear*> tiled;
        for (auto* product : products) {
            if (product->takesDecodeTiles(options.isa)) {
                tiled.push_back(product);
            }
        }
        return std::make_unique<DecodeTileBuild>(std::move(tiled), options.isa);
    }
    for (auto* product : products) {
        product->setInt8Decode(true, pool, options.isa);
    }
    return nullptr;
}

void useInPlaceInt8Decode(const std::vector<Linear*>& products, const LoadOptions& options) {
    if (!options.int8Decode || int8KernelsFor(options.isa) == Int8Kernels::none) {
        return;
    }
    for (auto* product : products) {
        product->setInt8DecodeInPlace(true, options.isa);
    }
}

std::string textModelPrefix(const WeightStore& weights) {
    for (const char* prefix : {"language_model.model.", "model.language_model.", "model.", ""}) {
        if (weights.find(std::string(prefix) + "embed_tokens.weight") != nullptr) {
            return prefix;
        }
    }
    throw ToolkitError("weights lack the token embedding (model.embed_tokens)");
}

std::string outputHeadModule(const WeightStore& weights) {
    for (const char* module : {"language_model.lm_head", "lm_head"}) {
        if (weights.find(std::string(module) + ".weight") != nullptr) {
            return module;
        }
    }
    return {};
}

void throwIfStopped(const ForwardOptions& options) {
    if (options.stop.stop_requested()) {
        throw CancelledError();
    }
}

void checkForwardInput(std::span<const std::int32_t> tokens, std::size_t vocab, bool hasHead,
                       const ForwardOptions& options) {
    if (tokens.empty()) {
        throw ToolkitError("forward needs at least one token");
    }
    if (options.logits && !hasHead) {
        throw ToolkitError("this model has no output head");
    }
    for (const auto token : tokens) {
        if (token < 0 || static_cast<std::size_t>(token) >= vocab) {
            throw ToolkitError("token id " + std::to_string(token) + " is outside the vocabulary");
        }
    }
}

void finishForward(const float* x, std::size_t m, std::size_t hidden, const std::vector<float>& finalNorm,
                   float eps, const Linear* head, const ForwardOptions& options, std::vector<float>& normed,
                   ForwardResult& result, ThreadPool& pool, Isa isa) {
    const std::size_t firstOut = options.allLogits || options.allHidden ? 0 : m - 1;
    const std::size_t outRows = m - firstOut;
    normed.resize(std::max(normed.size(), outRows * hidden));
    for (std::size_t t = firstOut; t < m; ++t) {
        rmsNorm(x + t * hidden, finalNorm.data(), normed.data() + (t - firstOut) * hidden, hidden, eps);
    }
    if (options.lastHidden) {
        const float* last = normed.data() + (outRows - 1) * hidden;
        result.lastHidden.assign(last, last + hidden);
    } else {
        result.lastHidden.clear();
    }
    if (options.allHidden) {
        result.hidden.assign(normed.begin(), normed.begin() + static_cast<std::ptrdiff_t>(outRows * hidden));
    } else {
        result.hidden.clear();
    }
    if (options.logits) {
        // Only the last row's logits unless every position's were asked for.
        const std::size_t logitRows = options.allLogits ? outRows : 1;
        result.logits.resize(logitRows * head->outFeatures());
        head->matMul(normed.data() + (outRows - logitRows) * hidden, logitRows, result.logits.data(), pool,
                     isa);
    } else {
        result.logits.clear();
    }
}

} // namespace kelvor::toolkit
