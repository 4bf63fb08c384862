#pragma once

// Pieces shared by the backend's source files; not for use elsewhere.

#include "models/MLXBackend.h"
#include "runtime/Signposter.h"

namespace kelvor {

// One generation's options with the backend's defaults applied.
struct MLXBackend::Resolved {
    double temperature = 0;
    double topP = 0;
    double repetitionPenalty = 0;
    bool thinking = false;
    InferencePriority priority = InferencePriority::background;
    std::string hubID;
    std::string modelID;
    toolkit::GenerationSettings settings;
};

// Owns the inference lock from acquire to release (or scope end).
class MLXBackend::LockHold {
public:
    LockHold(InferenceLock& lock, InferencePriority priority, std::stop_token stop) : lock_(lock) {
        lock_.acquire(priority, std::move(stop));
    }
    LockHold(const LockHold&) = delete;
    LockHold& operator=(const LockHold&) = delete;
    ~LockHold() { release(); }
    void release() {
        if (held_) {
            held_ = false;
            lock_.release();
        }
    }

private:
    InferenceLock& lock_;
    bool held_ = true;
};

namespace mlxdetail {

[[nodiscard]] MLXBackend::GenerateOverride generateOverride();
[[nodiscard]] MLXBackend::StreamOverride streamOverride();
[[nodiscard]] MLXBackend::CacheFactoryOverride cacheFactoryOverride();
[[nodiscard]] MLXBackend::EmbedOverride embedOverride();
[[nodiscard]] MLXBackend::DescribeImageOverride describeImageOverride();

// The signposts of model work ("perf.inference": decode intervals, an event per token).
[[nodiscard]] const Signposter& inferencePerf();

// The visible text of a whole reply: think sections stripped as a stream
// stripper of `format` would, then trimmed.
[[nodiscard]] std::string visibleReply(const ModelFormat& format, const std::string& text);

// The model's stop tokens: its config's and its tokenizer's end tokens.
[[nodiscard]] std::vector<TokenId> stopTokensOf(const ModelContainer& container);

// The engine settings of a generation (sampling, stop tokens from the model, 512-token prefill steps).
[[nodiscard]] toolkit::GenerationSettings generationSettings(std::int64_t maxTokens, double temperature,
                                                             double topP, double repetitionPenalty);

// Gives a session a cache for the model when it has none or one of another
// model: from the cache-factory hook, else an empty stand-in.
void prepareSessionCache(const std::shared_ptr<SessionHandle>& session, const std::string& modelID,
                         const toolkit::GenerationSettings& settings);

} // namespace mlxdetail

} // namespace kelvor
