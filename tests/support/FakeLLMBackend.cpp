#include "support/FakeLLMBackend.h"

#include "runtime/CancelledError.h"
#include "runtime/TaskContext.h"

#include <cmath>

namespace kelvor::testing {

namespace {

std::uint64_t fnv1a(const std::string& text) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    return hash;
}

std::uint64_t splitMix(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

class FakeSession final : public SessionHandle {};

} // namespace

FakeLLMBackend::FakeLLMBackend(std::shared_ptr<InferenceLock> lock) : lock_(std::move(lock)) {}

void FakeLLMBackend::scriptReply(LLMResponse reply) {
    const std::lock_guard guard(mutex_);
    replies_.push_back(std::move(reply));
}

void FakeLLMBackend::scriptReply(std::string content) {
    LLMResponse reply;
    reply.content = std::move(content);
    scriptReply(std::move(reply));
}

void FakeLLMBackend::scriptStream(FakeStreamScript script) {
    const std::lock_guard guard(mutex_);
    streams_.push_back(std::move(script));
}

void FakeLLMBackend::scriptStream(std::vector<std::string> pieces) {
    scriptStream(FakeStreamScript{std::move(pieces), nullptr});
}

void FakeLLMBackend::scriptAgentTurn(FakeAgentTurnScript script) {
    const std::lock_guard guard(mutex_);
    agentTurns_.push_back(std::move(script));
}

void FakeLLMBackend::scriptImageDescription(std::string description) {
    const std::lock_guard guard(mutex_);
    imageDescriptions_.push_back(std::move(description));
}

void FakeLLMBackend::setDefaultReply(LLMResponse reply) {
    const std::lock_guard guard(mutex_);
    defaultReply_ = std::move(reply);
}

void FakeLLMBackend::setEmbedding(const std::string& text, std::vector<float> vector) {
    const std::lock_guard guard(mutex_);
    embeddings_[text] = std::move(vector);
}

void FakeLLMBackend::setUnloadResult(FakeLLMCall::Kind unloadKind, bool result) {
    const std::lock_guard guard(mutex_);
    unloadResults_[unloadKind] = result;
}

void FakeLLMBackend::failCalls(std::exception_ptr error) {
    const std::lock_guard guard(mutex_);
    failure_ = std::move(error);
}

void FakeLLMBackend::clearFailure() {
    failCalls(nullptr);
}

void FakeLLMBackend::blockCalls(bool ignoringStop) {
    const std::lock_guard guard(mutex_);
    blocking_ = true;
    blockingIgnoresStop_ = ignoringStop;
}

void FakeLLMBackend::releaseCalls() {
    const std::lock_guard guard(mutex_);
    blocking_ = false;
    changed_.notify_all();
}

void FakeLLMBackend::awaitBlockedCalls(std::size_t count) const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return blocked_ >= count; });
}

std::size_t FakeLLMBackend::blockedCalls() const {
    const std::lock_guard guard(mutex_);
    return blocked_;
}

std::vector<FakeLLMCall> FakeLLMBackend::calls() const {
    const std::lock_guard guard(mutex_);
    return calls_;
}

std::vector<FakeLLMCall> FakeLLMBackend::calls(FakeLLMCall::Kind kind) const {
    const std::lock_guard guard(mutex_);
    std::vector<FakeLLMCall> matching;
    for (const auto& call : calls_) {
        if (call.kind == kind) {
            matching.push_back(call);
        }
    }
    return matching;
}

std::size_t FakeLLMBackend::activeLeases() const {
    const std::lock_guard guard(mutex_);
    return activeLeases_;
}

std::vector<float> FakeLLMBackend::derivedEmbedding(const std::string& text) {
    std::uint64_t state = fnv1a(text);
    std::vector<float> vector(embeddingDimension);
    double squares = 0;
    for (float& value : vector) {
        // 24 random bits into [-1, 1).
        value = static_cast<float>(static_cast<double>(splitMix(state) >> 40) / 8388608.0 - 1.0);
        squares += static_cast<double>(value) * value;
    }
    const double norm = std::sqrt(squares);
    for (float& value : vector) {
        value = static_cast<float>(value / norm);
    }
    return vector;
}

FakeLLMCall FakeLLMBackend::record(FakeLLMCall::Kind kind, std::optional<GenerationOptions> options,
                                   std::optional<InferencePriority> priority) {
    FakeLLMCall call{kind,
                     std::move(options),
                     resolvedInferencePriority(priority),
                     modelKeepAliveOverride(),
                     {},
                     std::nullopt,
                     std::nullopt,
                     0,
                     std::nullopt,
                     std::nullopt};
    append(call);
    return call;
}

void FakeLLMBackend::append(FakeLLMCall call) {
    const std::lock_guard guard(mutex_);
    calls_.push_back(std::move(call));
}

void FakeLLMBackend::passGate(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    if (!blocking_) {
        return;
    }
    ++blocked_;
    changed_.notify_all();
    const bool released = blockingIgnoresStop_ ? (changed_.wait(lock, [&] { return !blocking_; }), true)
                                               : changed_.wait(lock, stop, [&] { return !blocking_; });
    --blocked_;
    if (!released) {
        throw CancelledError();
    }
}

void FakeLLMBackend::throwIfFailing() {
    std::exception_ptr failure;
    {
        const std::lock_guard guard(mutex_);
        failure = failure_;
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

template <class F>
auto FakeLLMBackend::modelRun(InferencePriority priority, const std::stop_token& stop, F&& work) {
    auto run = [&] {
        passGate(stop);
        throwIfFailing();
        return work();
    };
    if (lock_) {
        return lock_->withLock(priority, stop, run);
    }
    return run();
}

LLMResponse FakeLLMBackend::generate(const GenerationOptions& options, std::stop_token stop) {
    const FakeLLMCall call = record(FakeLLMCall::Kind::generate, options, options.priority);
    return modelRun(call.priority, stop, [&] {
        const std::lock_guard guard(mutex_);
        if (replies_.empty()) {
            return defaultReply_;
        }
        LLMResponse reply = std::move(replies_.front());
        replies_.pop_front();
        return reply;
    });
}

Stream<std::string> FakeLLMBackend::streamGenerate(const GenerationOptions& options) {
    const FakeLLMCall call = record(FakeLLMCall::Kind::streamGenerate, options, options.priority);
    FakeStreamScript script;
    {
        const std::lock_guard guard(mutex_);
        if (!streams_.empty()) {
            script = std::move(streams_.front());
            streams_.pop_front();
        }
    }
    return Stream<std::string>::create(
        [this, priority = call.priority, script = std::move(script)](Stream<std::string>::Sink& sink) {
            modelRun(priority, sink.stopToken(), [&] {
                for (const auto& piece : script.pieces) {
                    if (sink.isCancelled() || !sink.yield(piece)) {
                        throw CancelledError();
                    }
                }
                if (script.error) {
                    std::rethrow_exception(script.error);
                }
            });
        });
}

Stream<AgentTurnChunk> FakeLLMBackend::streamAgentTurn(const GenerationOptions& options) {
    const FakeLLMCall call = record(FakeLLMCall::Kind::streamAgentTurn, options, options.priority);
    std::optional<FakeAgentTurnScript> script;
    {
        const std::lock_guard guard(mutex_);
        if (!agentTurns_.empty()) {
            script = std::move(agentTurns_.front());
            agentTurns_.pop_front();
        }
    }
    if (!script) {
        return streamAgentTurnFromText(options);
    }
    return Stream<AgentTurnChunk>::create(
        [this, priority = call.priority, script = std::move(*script)](Stream<AgentTurnChunk>::Sink& sink) {
            modelRun(priority, sink.stopToken(), [&] {
                for (const auto& chunk : script.chunks) {
                    if (sink.isCancelled() || !sink.yield(chunk)) {
                        throw CancelledError();
                    }
                }
                if (script.error) {
                    std::rethrow_exception(script.error);
                }
            });
        });
}

std::vector<float> FakeLLMBackend::embed(const std::string& text, std::optional<InferencePriority> priority,
                                         std::stop_token stop) {
    FakeLLMCall call{FakeLLMCall::Kind::embed,
                     std::nullopt,
                     resolvedInferencePriority(priority),
                     modelKeepAliveOverride(),
                     text,
                     std::nullopt,
                     std::nullopt,
                     0,
                     std::nullopt,
                     std::nullopt};
    append(call);
    return modelRun(call.priority, stop, [&] {
        {
            const std::lock_guard guard(mutex_);
            if (const auto found = embeddings_.find(text); found != embeddings_.end()) {
                return found->second;
            }
        }
        return derivedEmbedding(text);
    });
}

std::string FakeLLMBackend::describeImage(const std::filesystem::path& imageFile, const std::string& prompt,
                                          std::int64_t maxTokens, std::optional<InferencePriority> priority,
                                          std::stop_token stop, std::optional<Clock::Duration> modelTime) {
    return describeRecorded(imageFile, std::nullopt, prompt, maxTokens, priority, std::move(stop), modelTime);
}

std::string FakeLLMBackend::describeImage(const ImageFrame& image, const std::string& prompt,
                                          std::int64_t maxTokens, std::optional<InferencePriority> priority,
                                          std::stop_token stop, std::optional<Clock::Duration> modelTime) {
    return describeRecorded(std::nullopt, std::pair{image.width(), image.height()}, prompt, maxTokens,
                            priority, std::move(stop), modelTime);
}

std::string FakeLLMBackend::describeRecorded(std::optional<std::filesystem::path> imageFile,
                                             std::optional<std::pair<int, int>> imageSize,
                                             const std::string& prompt, std::int64_t maxTokens,
                                             std::optional<InferencePriority> priority, std::stop_token stop,
                                             std::optional<Clock::Duration> modelTime) {
    FakeLLMCall call{FakeLLMCall::Kind::describeImage,
                     std::nullopt,
                     resolvedInferencePriority(priority),
                     modelKeepAliveOverride(),
                     prompt,
                     std::move(imageFile),
                     imageSize,
                     maxTokens,
                     std::nullopt,
                     modelTime};
    append(call);
    return modelRun(call.priority, stop, [&] {
        const std::lock_guard guard(mutex_);
        if (imageDescriptions_.empty()) {
            return std::string();
        }
        std::string description = std::move(imageDescriptions_.front());
        imageDescriptions_.pop_front();
        return description;
    });
}

std::shared_ptr<SessionHandle> FakeLLMBackend::makeSession() {
    record(FakeLLMCall::Kind::makeSession, std::nullopt, std::nullopt);
    return std::make_shared<FakeSession>();
}

void FakeLLMBackend::resetSession(const std::shared_ptr<SessionHandle>& /*session*/) {
    record(FakeLLMCall::Kind::resetSession, std::nullopt, std::nullopt);
}

void FakeLLMBackend::warmUp(std::stop_token /*stop*/) {
    record(FakeLLMCall::Kind::warmUp, std::nullopt, std::nullopt);
}

bool FakeLLMBackend::unload(FakeLLMCall::Kind kind) {
    record(kind, std::nullopt, std::nullopt);
    const std::lock_guard guard(mutex_);
    const auto found = unloadResults_.find(kind);
    return found != unloadResults_.end() && found->second;
}

bool FakeLLMBackend::unloadLightModel() {
    return unload(FakeLLMCall::Kind::unloadLightModel);
}
bool FakeLLMBackend::unloadEmbeddingModel() {
    return unload(FakeLLMCall::Kind::unloadEmbeddingModel);
}
bool FakeLLMBackend::unloadHeavyModel() {
    return unload(FakeLLMCall::Kind::unloadHeavyModel);
}
bool FakeLLMBackend::unloadVisionModel() {
    return unload(FakeLLMCall::Kind::unloadVisionModel);
}

void FakeLLMBackend::unloadIdleModels() {
    record(FakeLLMCall::Kind::unloadIdleModels, std::nullopt, std::nullopt);
}

void FakeLLMBackend::runWithLeasedChatModel(bool heavy, const std::function<void()>& body) {
    FakeLLMCall call{FakeLLMCall::Kind::leaseChatModel,
                     std::nullopt,
                     currentInferencePriority(),
                     modelKeepAliveOverride(),
                     {},
                     std::nullopt,
                     std::nullopt,
                     0,
                     heavy,
                     std::nullopt};
    append(std::move(call));
    {
        const std::lock_guard guard(mutex_);
        ++activeLeases_;
    }
    struct Lease {
        FakeLLMBackend& backend;
        ~Lease() {
            const std::lock_guard guard(backend.mutex_);
            --backend.activeLeases_;
        }
    } const lease{*this};
    body();
}

} // namespace kelvor::testing
