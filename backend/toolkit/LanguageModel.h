#pragma once

#include "toolkit/KVCache.h"
#include "toolkit/ModelConfig.h"
#include "toolkit/ThreadPool.h"
#include "toolkit/kernels/Kernels.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <stop_token>
#include <vector>

namespace kelvor::toolkit {

struct ForwardOptions {
    // Logits of every fed position instead of the last one only.
    bool allLogits = false;
    // Skip the output head (embeddings only need the hidden state).
    bool logits = true;
    // Return the final normalised hidden state of the last position.
    bool lastHidden = false;
    // Return the final normalised hidden states of every fed position (pooled embeddings).
    bool allHidden = false;
    // Asked between layers: once requested the pass stops with CancelledError. The cache then
    // holds as many tokens as before, but a recurrent state is left part-way (start it over).
    std::stop_token stop;
};

struct ForwardResult {
    std::vector<float> logits; // vocab, or tokens x vocab with allLogits
    std::vector<float> lastHidden;
    std::vector<float> hidden; // tokens x hidden, with allHidden
};

// A loaded decoder-only language model. Immutable after loading, so many sessions may share it
// (each with its own cache) through shared_ptr ownership; forward calls run one at a time on the pool.
class LanguageModel {
public:
    virtual ~LanguageModel() = default;

    [[nodiscard]] virtual const ModelConfig& config() const noexcept = 0;
    // A cache in the storage the model was loaded with (LoadOptions::kvStorage), with the recurrent
    // state of hybrid models attached.
    [[nodiscard]] virtual KVCache makeCache() const = 0;
    // A cache in the given storage; models that support only one ignore the request.
    [[nodiscard]] virtual KVCache makeCache(KVCacheStorage) const { return makeCache(); }
    // Feeds tokens after those the cache holds, appending their keys and values to it.
    ForwardResult forward(std::span<const std::int32_t> tokens, KVCache& cache,
                          const ForwardOptions& options = {}) const {
        ForwardResult result;
        forwardInto(tokens, cache, options, result);
        return result;
    }
    // The same, reusing the storage of `result` (no large allocation per decoded token).
    virtual void forwardInto(std::span<const std::int32_t> tokens, KVCache& cache,
                             const ForwardOptions& options, ForwardResult& result) const = 0;
    [[nodiscard]] virtual bool hasOutputHead() const noexcept = 0;
    // Blocks until the decode tiles a model builds after its load (LoadOptions::
    // backgroundTilesFromBytes) are all in use, or their build has ended; at once for any other model.
    virtual void waitForDecodeTiles() const {}
    // Bytes of weights read per decoded token.
    [[nodiscard]] virtual std::size_t weightBytesPerToken() const noexcept = 0;
};

struct LoadOptions {
    std::shared_ptr<ThreadPool> pool; // absent: ThreadPool::processPool()
    Isa isa = bestIsa();
    // Prompt processing with int8 activations where the processor supports it (much faster; each
    // product within about 0.6 % of the exact one's RMS). Models that amplify that error (Qwen3.5)
    // give their dense products the input in two int8 passes, about 16 bits. false selects the
    // exact fp32 path.
    bool int8Prefill = true;
    // Decoding with the input of each 4-bit product rounded to int8 per block (AVX2 and up): about
    // twice the speed of fp32 at the same accuracy as the int8 prompt path. Dense products read
    // decode tiles, the routed experts of a mixture the file's layout. false: exact fp32.
    bool int8Decode = true;
    // Memory the int8 decode tiles may take (a copy of the 4-bit weights that, unlike the mapped
    // file, the system cannot page out); a model whose tiles would need more decodes in int8 from
    // the file's own layout (slower than the tiles, no copy). 0: no limit.
    std::uint64_t decodeTileLimitBytes = 0;
    // Decode tiles of at least this many bytes in all are built on a task of the model's own after
    // the load returns, each product decoding in int8 from the file's layout until its tiles are
    // ready: a large model answers at once instead of after seconds of copying. Smaller ones are
    // built during the load. 0: always during the load.
    std::uint64_t backgroundTilesFromBytes = std::uint64_t{256} << 20;
    // Storage of the caches makeCache() returns: bf16 halves the memory of exact fp32 at no
    // visible cost; q4 (4-bit, groups of 64) is the light model's compact cache.
    KVCacheStorage kvStorage = KVCacheStorage::bf16;
};

// Loads a model folder (config.json plus safetensors weights), choosing the architecture by model_type.
std::shared_ptr<const LanguageModel> loadLanguageModel(const std::filesystem::path& folder,
                                                       const LoadOptions& options = {});

} // namespace kelvor::toolkit
