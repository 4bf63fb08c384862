#pragma once

#include "inference/ForegroundModelLeasing.h"
#include "inference/ImageDescribing.h"
#include "inference/InferenceLock.h"
#include "inference/LLMBackend.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kelvor::testing {

// One call the fake received, with the task settings it ran under.
struct FakeLLMCall {
    enum class Kind {
        generate,
        streamGenerate,
        streamAgentTurn,
        embed,
        describeImage,
        makeSession,
        resetSession,
        warmUp,
        unloadLightModel,
        unloadEmbeddingModel,
        unloadHeavyModel,
        unloadVisionModel,
        unloadIdleModels,
        leaseChatModel
    };

    Kind kind;
    std::optional<GenerationOptions> options; // generation calls
    // The call's own priority, else the task's, read when the call was made.
    InferencePriority priority = InferencePriority::background;
    std::optional<double> modelKeepAliveOverride;
    std::string text;                               // embed: the text; describeImage: the prompt
    std::optional<std::filesystem::path> imageFile; // describeImage of a file
    std::optional<std::pair<int, int>> imageSize;   // describeImage of a decoded image: width, height
    std::int64_t maxTokens = 0;                     // describeImage
    std::optional<bool> heavy;                      // leaseChatModel
    std::optional<Clock::Duration> modelTime;       // describeImage
};

// A scripted stream: its pieces in order, then completion or `error`.
struct FakeStreamScript {
    std::vector<std::string> pieces;
    std::exception_ptr error;
};

// A scripted agent turn: its items in order, then completion or `error`.
struct FakeAgentTurnScript {
    std::vector<AgentTurnChunk> chunks;
    std::exception_ptr error;
};

// A language-model backend for tests. It replays scripted replies and streams
// in order (an unscripted generate gives defaultReply, an unscripted stream
// ends at once, an unscripted agent turn is the protocol's text-only default),
// records every call with the priority and keep-alive it saw, can fail every
// model call, can hold every model call until released, and returns
// deterministic unit-length embeddings derived from the text. With an
// InferenceLock it takes the lock around each model call as the real backend
// does. Thread-safe.
class FakeLLMBackend : public LLMBackend, public ImageDescribing, public ForegroundModelLeasing {
public:
    static constexpr std::size_t embeddingDimension = 2560;

    explicit FakeLLMBackend(std::shared_ptr<InferenceLock> lock = nullptr);

    // Scripts.
    void scriptReply(LLMResponse reply);
    void scriptReply(std::string content);
    void scriptStream(FakeStreamScript script);
    void scriptStream(std::vector<std::string> pieces);
    void scriptAgentTurn(FakeAgentTurnScript script);
    void scriptImageDescription(std::string description);
    void setDefaultReply(LLMResponse reply);
    // Replaces the derived embedding of one text.
    void setEmbedding(const std::string& text, std::vector<float> vector);
    void setUnloadResult(FakeLLMCall::Kind unloadKind, bool result);

    // Every later model call (generate, streams, embed, describeImage) fails
    // with `error` until cleared; streams end with it.
    void failCalls(std::exception_ptr error);
    void clearFailure();

    // Every later model call waits, after it is recorded (and holds the lock,
    // when there is one), until releaseCalls() or its stop token fires;
    // `ignoringStop`: until releaseCalls() alone, as a step that does not
    // honour its stop.
    void blockCalls(bool ignoringStop = false);
    void releaseCalls();
    // Blocks until at least `count` calls are waiting to be released.
    void awaitBlockedCalls(std::size_t count) const;
    // Calls waiting to be released now.
    [[nodiscard]] std::size_t blockedCalls() const;

    // What was received.
    [[nodiscard]] std::vector<FakeLLMCall> calls() const;
    [[nodiscard]] std::vector<FakeLLMCall> calls(FakeLLMCall::Kind kind) const;
    [[nodiscard]] std::size_t activeLeases() const;

    // The embedding the fake derives from a text, without recording a call.
    [[nodiscard]] static std::vector<float> derivedEmbedding(const std::string& text);

    // LLMBackend
    LLMResponse generate(const GenerationOptions& options, std::stop_token stop) override;
    Stream<std::string> streamGenerate(const GenerationOptions& options) override;
    Stream<AgentTurnChunk> streamAgentTurn(const GenerationOptions& options) override;
    std::vector<float> embed(const std::string& text, std::optional<InferencePriority> priority,
                             std::stop_token stop) override;
    std::shared_ptr<SessionHandle> makeSession() override;
    void resetSession(const std::shared_ptr<SessionHandle>& session) override;
    void warmUp(std::stop_token stop) override;
    bool unloadLightModel() override;
    bool unloadEmbeddingModel() override;
    bool unloadHeavyModel() override;
    bool unloadVisionModel() override;
    void unloadIdleModels() override;

    // ImageDescribing
    std::string describeImage(const std::filesystem::path& imageFile, const std::string& prompt,
                              std::int64_t maxTokens, std::optional<InferencePriority> priority,
                              std::stop_token stop, std::optional<Clock::Duration> modelTime) override;
    std::string describeImage(const ImageFrame& image, const std::string& prompt, std::int64_t maxTokens,
                              std::optional<InferencePriority> priority, std::stop_token stop,
                              std::optional<Clock::Duration> modelTime) override;

protected:
    void runWithLeasedChatModel(bool heavy, const std::function<void()>& body) override;

private:
    // The recorded call of a generation, resolved on the caller's thread.
    FakeLLMCall record(FakeLLMCall::Kind kind, std::optional<GenerationOptions> options,
                       std::optional<InferencePriority> priority);
    void append(FakeLLMCall call);
    std::string describeRecorded(std::optional<std::filesystem::path> imageFile,
                                 std::optional<std::pair<int, int>> imageSize, const std::string& prompt,
                                 std::int64_t maxTokens, std::optional<InferencePriority> priority,
                                 std::stop_token stop, std::optional<Clock::Duration> modelTime);
    // Runs `work` the way a model run goes: under the lock, after the gate,
    // failing when told to.
    template <class F> auto modelRun(InferencePriority priority, const std::stop_token& stop, F&& work);
    void passGate(const std::stop_token& stop);
    void throwIfFailing();
    bool unload(FakeLLMCall::Kind kind);

    const std::shared_ptr<InferenceLock> lock_;
    mutable std::mutex mutex_;
    mutable std::condition_variable_any changed_;
    std::vector<FakeLLMCall> calls_;
    std::deque<LLMResponse> replies_;
    std::deque<FakeStreamScript> streams_;
    std::deque<FakeAgentTurnScript> agentTurns_;
    std::deque<std::string> imageDescriptions_;
    LLMResponse defaultReply_;
    std::map<std::string, std::vector<float>> embeddings_;
    std::map<FakeLLMCall::Kind, bool> unloadResults_;
    std::exception_ptr failure_;
    bool blocking_ = false;
    bool blockingIgnoresStop_ = false;
    std::size_t blocked_ = 0;
    std::size_t activeLeases_ = 0;
};

} // namespace kelvor::testing
