#include "inference/ForegroundModelLeasing.h"
#include "inference/LLMBackend.h"
#include "runtime/CancelledError.h"
#include "runtime/TaskContext.h"

#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <latch>
#include <mutex>
#include <stdexcept>

namespace kelvor {
namespace {

// Implements only what the protocol has no default for, and streams a fixed
// reply (optionally failing after it, or waiting for a stop first).
class OnlyStreams final : public LLMBackend {
public:
    std::vector<std::string> pieces{"Hel", "lo", "", " <tool_call>x</tool_call>", " world"};
    std::exception_ptr endError;
    std::exception_ptr refuseError; // thrown by streamGenerate itself
    bool waitForStop = false;
    std::atomic<bool> producerStopped = false;
    std::latch producing{1};
    std::mutex mutex;
    std::optional<InferencePriority> producerPriority;
    std::vector<std::optional<InferencePriority>> embedPriorities;

    LLMResponse generate(const GenerationOptions&, std::stop_token) override {
        throw std::logic_error("unused");
    }

    std::vector<float> embed(const std::string&, std::optional<InferencePriority> priority,
                             std::stop_token) override {
        const std::lock_guard guard(mutex);
        embedPriorities.push_back(priority);
        return {1.0F};
    }

    Stream<std::string> streamGenerate(const GenerationOptions& options) override {
        if (refuseError) {
            std::rethrow_exception(refuseError);
        }
        return Stream<std::string>::create([this, options](Stream<std::string>::Sink& sink) {
            {
                const std::lock_guard guard(mutex);
                producerPriority = resolvedInferencePriority(options.priority);
            }
            for (const auto& piece : pieces) {
                sink.yield(piece);
            }
            producing.count_down();
            if (waitForStop) {
                std::mutex local;
                std::condition_variable_any condition;
                std::unique_lock lock(local);
                condition.wait(lock, sink.stopToken(), [] { return false; });
                producerStopped = true;
                throw CancelledError();
            }
            if (endError) {
                std::rethrow_exception(endError);
            }
        });
    }
};

GenerationOptions someOptions() {
    GenerationOptions options;
    options.messages = {ChatMessage::user("hi")};
    options.maxTokens = 64;
    options.useHeavy = true;
    return options;
}

TEST(LLMBackendDefaultsTest, AgentTurnFromTextYieldsEveryPieceAsOneProseItem) {
    OnlyStreams backend;
    auto turn = backend.streamAgentTurn(someOptions());
    std::vector<AgentTurnChunk> chunks;
    while (auto chunk = turn.next()) {
        chunks.push_back(std::move(*chunk));
    }
    ASSERT_EQ(chunks.size(), backend.pieces.size());
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].kind(), AgentTurnChunk::Kind::prose);
        EXPECT_EQ(chunks[i].text(), backend.pieces[i]); // markup is not parsed
    }
}

TEST(LLMBackendDefaultsTest, AgentTurnFromTextEndsWithTheTextStreamsError) {
    OnlyStreams backend;
    backend.endError = std::make_exception_ptr(std::runtime_error("model failed"));
    auto turn = backend.streamAgentTurn(someOptions());
    std::size_t prose = 0;
    EXPECT_THROW(
        {
            while (auto chunk = turn.next()) {
                ++prose;
            }
        },
        std::runtime_error);
    EXPECT_EQ(prose, backend.pieces.size());
}

TEST(LLMBackendDefaultsTest, AgentTurnFromTextReportsARefusedStreamThroughTheStream) {
    OnlyStreams backend;
    backend.refuseError = std::make_exception_ptr(std::invalid_argument("no model"));
    auto turn = backend.streamAgentTurn(someOptions());
    EXPECT_THROW(turn.next(), std::invalid_argument);
    EXPECT_EQ(turn.next(), std::nullopt);
}

TEST(LLMBackendDefaultsTest, StoppingTheAgentTurnStopsTheTextStream) {
    OnlyStreams backend;
    backend.waitForStop = true;
    {
        auto turn = backend.streamAgentTurn(someOptions());
        EXPECT_TRUE(turn.next().has_value());
        backend.producing.wait();
        turn.cancel();
    }
    EXPECT_TRUE(backend.producerStopped);
}

TEST(LLMBackendDefaultsTest, AgentTurnKeepsTheCallersPriority) {
    OnlyStreams backend;
    auto turn = withInferencePriority(InferencePriority::interactive,
                                      [&] { return backend.streamAgentTurn(someOptions()); });
    while (turn.next()) {
    }
    EXPECT_EQ(backend.producerPriority, InferencePriority::interactive);

    auto plain = backend.streamAgentTurn(someOptions());
    while (plain.next()) {
    }
    EXPECT_EQ(backend.producerPriority, InferencePriority::background);
}

TEST(LLMBackendDefaultsTest, RemainingDefaults) {
    OnlyStreams backend;
    EXPECT_EQ(backend.modelDescription(), "OnlyStreams");
    EXPECT_EQ(backend.makeSession(), nullptr);
    EXPECT_NO_THROW(backend.resetSession(nullptr));
    EXPECT_NO_THROW(backend.warmUp({}));
    EXPECT_NO_THROW(backend.unloadIdleModels());
    EXPECT_FALSE(backend.unloadLightModel());
    EXPECT_FALSE(backend.unloadEmbeddingModel());
    EXPECT_FALSE(backend.unloadHeavyModel());
    EXPECT_FALSE(backend.unloadVisionModel());
}

TEST(LLMBackendDefaultsTest, EmbedWithTheTextAloneMeansAnAbsentPriority) {
    OnlyStreams backend;
    (void)withInferencePriority(InferencePriority::interactive,
                                [&] { return backend.embedDefaultPriority("text", {}); });
    ASSERT_EQ(backend.embedPriorities.size(), 1U);
    EXPECT_EQ(backend.embedPriorities[0], std::nullopt);
}

class NoLeases final : public ForegroundModelLeasing {};

TEST(LLMBackendDefaultsTest, LeasingDefaultRunsTheBodyDirectly) {
    NoLeases leasing;
    EXPECT_EQ(leasing.withLeasedChatModel(true, [] { return std::string("answer"); }), "answer");
    int runs = 0;
    leasing.withLeasedChatModel(false, [&] { ++runs; });
    EXPECT_EQ(runs, 1);
    EXPECT_THROW(leasing.withLeasedChatModel(true, []() -> int { throw std::runtime_error("body failed"); }),
                 std::runtime_error);
}

} // namespace
} // namespace kelvor
