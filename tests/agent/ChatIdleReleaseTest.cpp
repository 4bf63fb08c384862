#include "AgentFixtures.h"

#include <gtest/gtest.h>

namespace kelvor::testing {
namespace {

using Kind = FakeLLMCall::Kind;

class ChatIdleReleaseTest : public ::testing::Test, protected ChatStore {
protected:
    void turn(const std::string& text) {
        scriptTurn(*backend, {AgentTurnChunk::prose("ok")});
        ASSERT_FALSE(collect(service->send(text, {})).error);
    }

    void advance(std::chrono::seconds by) {
        clock->advance(by);
        timers->runDue();
    }

    std::vector<Kind> releases() const {
        std::vector<Kind> kinds;
        for (const FakeLLMCall& call : backend->calls()) {
            if (call.kind == Kind::resetSession || call.kind == Kind::unloadHeavyModel ||
                call.kind == Kind::unloadEmbeddingModel || call.kind == Kind::unloadVisionModel) {
                kinds.push_back(call.kind);
            }
        }
        return kinds;
    }

    std::shared_ptr<ChatService> service = makeService();
};

TEST_F(ChatIdleReleaseTest, TheActiveSessionReleasesAfterItsDelays) {
    service->setActiveSlot(true);
    turn("hello");
    EXPECT_TRUE(service->hasKVSession());
    advance(std::chrono::seconds(59));
    EXPECT_TRUE(releases().empty());
    advance(std::chrono::seconds(1));
    EXPECT_EQ(releases(), std::vector<Kind>{Kind::resetSession});
    EXPECT_FALSE(service->hasKVSession());
    advance(std::chrono::seconds(60));
    EXPECT_EQ(releases(), (std::vector<Kind>{Kind::resetSession, Kind::unloadHeavyModel,
                                             Kind::unloadEmbeddingModel, Kind::unloadVisionModel}));
}

TEST_F(ChatIdleReleaseTest, ANewTurnRestartsTheTimers) {
    service->setActiveSlot(true);
    turn("first");
    advance(std::chrono::seconds(30));
    turn("second");
    advance(std::chrono::seconds(59));
    EXPECT_TRUE(releases().empty());
    EXPECT_TRUE(service->hasKVSession());
    advance(std::chrono::seconds(1));
    EXPECT_EQ(releases(), std::vector<Kind>{Kind::resetSession});
}

TEST_F(ChatIdleReleaseTest, AnInactiveSessionReleasesAtOnce) {
    turn("hello");
    EXPECT_FALSE(service->hasKVSession());
    EXPECT_EQ(releases(), std::vector<Kind>{Kind::resetSession});
    EXPECT_EQ(timers->pendingCount(), 0U);
    // Becoming active schedules nothing by itself.
    service->setActiveSlot(true);
    EXPECT_EQ(timers->pendingCount(), 0U);
}

TEST_F(ChatIdleReleaseTest, SupersededTimersDoNothing) {
    service->setActiveSlot(true);
    turn("hello");
    service->cancelIdleRelease();
    service->setActiveSlot(true);
    advance(std::chrono::seconds(300));
    EXPECT_TRUE(releases().empty());
    EXPECT_TRUE(service->hasKVSession());
}

TEST_F(ChatIdleReleaseTest, ASessionInUseIsNeverResetUnderItsGeneration) {
    service->setActiveSlot(true);
    backend->blockCalls();
    Stream<ChatEvent> stream = service->send("question", {});
    backend->awaitBlockedCalls(1);
    service->releaseKVSession();
    service->cancelTurn();
    EXPECT_TRUE(releases().empty());
    backend->releaseCalls();
    EXPECT_FALSE(collect(std::move(stream)).error);
    EXPECT_EQ(releases(), std::vector<Kind>{Kind::resetSession});
    EXPECT_FALSE(service->hasKVSession());
}

TEST_F(ChatIdleReleaseTest, ReleasesOnTheTimerThreadLeaveTurnsAlone) {
    auto realTimers = std::make_shared<TimerQueue>();
    realTimers->start();
    ChatServiceParts p = parts();
    p.timers = realTimers;
    p.idlePolicy = ChatIdlePolicy{0, 0};
    service = ChatService::make(sessionID, p, {}, std::nullopt);
    service->setActiveSlot(true);
    for (int i = 0; i < 5; ++i) {
        turn("turn " + std::to_string(i));
    }
    realTimers->stop();
    for (const FakeLLMCall& call : backend->calls(Kind::streamAgentTurn)) {
        EXPECT_NE(call.options->session, nullptr);
    }
    EXPECT_LE(backend->calls(Kind::resetSession).size(), backend->calls(Kind::makeSession).size());
    EXPECT_EQ(service->transcript().size(), 10U);
}

} // namespace
} // namespace kelvor::testing
