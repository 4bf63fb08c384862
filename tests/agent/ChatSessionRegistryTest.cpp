#include "agent/ChatSessionRegistry.h"

#include "AgentFixtures.h"
#include "support/TempDirectory.h"

#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <latch>
#include <mutex>
#include <set>
#include <thread>

namespace kelvor::testing {
namespace {

using Kind = FakeLLMCall::Kind;

const std::string idA = "11111111-1111-4111-8111-111111111111";
const std::string idB = "22222222-2222-4222-8222-222222222222";

class ChatSessionRegistryTest : public ::testing::Test, protected ChatStore {
protected:
    void turn(const std::shared_ptr<ChatService>& service) {
        scriptTurn(*backend, {AgentTurnChunk::prose("ok")});
        ASSERT_FALSE(collect(service->send("hello", {})).error);
    }

    std::size_t resets() const { return backend->calls(Kind::resetSession).size(); }

    TempDirectory attachments;
    std::shared_ptr<ChatSessionRegistry> registry = ChatSessionRegistry::make(parts(), attachments.path());
};

TEST_F(ChatSessionRegistryTest, OneServicePerSessionAndOneActive) {
    const auto a = registry->service(idA);
    EXPECT_EQ(registry->service(idA), a);
    EXPECT_TRUE(a->isActiveSlot());
    EXPECT_TRUE(repository->chatSession(idA));
    EXPECT_TRUE(a->transcript().empty());

    turn(a);
    EXPECT_TRUE(a->hasKVSession());
    const auto b = registry->service(idB);
    EXPECT_FALSE(a->isActiveSlot());
    EXPECT_TRUE(b->isActiveSlot());
    EXPECT_FALSE(a->hasKVSession());
    EXPECT_EQ(registry->liveState(), (ChatSessionRegistry::LiveState{{idA, idB}, idB}));

    registry->closeSession(idB);
    EXPECT_EQ(registry->liveState(), (ChatSessionRegistry::LiveState{{idA}, std::nullopt}));
    EXPECT_FALSE(b->isActiveSlot());
}

TEST_F(ChatSessionRegistryTest, SwitchingAwayFromARunningTurnKeepsItsSessionUntilTheEnd) {
    const auto a = registry->service(idA);
    backend->blockCalls();
    Stream<ChatEvent> stream = a->send("question", {});
    backend->awaitBlockedCalls(1);
    registry->service(idB);
    EXPECT_EQ(resets(), 0U);
    backend->releaseCalls();
    EXPECT_FALSE(collect(std::move(stream)).error);
    EXPECT_EQ(resets(), 1U);
    EXPECT_FALSE(a->hasKVSession());
    EXPECT_EQ(timers->pendingCount(), 0U);
}

TEST_F(ChatSessionRegistryTest, IdsMustBeUuids) {
    for (const std::string id : {"../../etc", "", "not-a-uuid", "11111111-1111-4111-8111-11111111111"}) {
        EXPECT_THROW(registry->service(id), ChatSessionIDError) << id;
    }
    EXPECT_TRUE(repository->listChatSessions(10).size() == 1U); // only the fixture's own thread
}

TEST_F(ChatSessionRegistryTest, ThreadOperations) {
    const auto created = registry->createSession("Plans");
    const std::string id = created->sessionID();
    EXPECT_TRUE(Uuid::isCanonical(id));
    EXPECT_EQ(registry->liveState().activeSessionID, id);
    EXPECT_EQ(registry->renameSession(id, "Renamed")->title, "Renamed");
    EXPECT_EQ(registry->updateTitle(idA, "Nobody"), std::nullopt);
    EXPECT_TRUE(registry->setPinned(id, true)->pinnedAt);
    EXPECT_EQ(registry->listSessions(10).front().id, id);
    EXPECT_FALSE(registry->setPinned(id, false)->pinnedAt);

    EXPECT_TRUE(registry->deleteSession(id));
    EXPECT_FALSE(registry->liveState().liveSessionIDs.contains(id));
    EXPECT_FALSE(registry->deleteSession(id));
}

TEST_F(ChatSessionRegistryTest, AutoTitles) {
    const auto service = registry->service(idA);
    backend->scriptReply(std::string("Title: \"Garden Planning.\""));
    EXPECT_EQ(registry->autoTitle(idA, "how do I plan a garden", "Start small."), "Garden Planning");
    EXPECT_EQ(repository->chatSession(idA)->title, "Garden Planning");
    backend->scriptReply(std::string("   "));
    EXPECT_EQ(registry->autoTitle(idA, "again", "again"), std::nullopt);
    EXPECT_EQ(repository->chatSession(idA)->title, "Garden Planning");
    EXPECT_EQ(backend->calls(Kind::unloadHeavyModel).size(), 2U);
}

TEST_F(ChatSessionRegistryTest, ReleaseAllForgetsEverything) {
    const auto a = registry->service(idA);
    turn(a);
    registry->service(idB);
    const auto b = registry->service(idB);
    turn(b);
    registry->releaseAll();
    EXPECT_EQ(registry->liveState(), (ChatSessionRegistry::LiveState{}));
    EXPECT_FALSE(a->hasKVSession());
    EXPECT_FALSE(b->hasKVSession());
    EXPECT_FALSE(b->isActiveSlot());
    EXPECT_TRUE(backend->calls(Kind::unloadHeavyModel).empty());
    EXPECT_NE(registry->service(idA), a);
}

TEST_F(ChatSessionRegistryTest, AConfirmedWipeReleasesServicesAndRemovesCopies) {
    const auto a = registry->service(idA);
    const auto folder = attachments.path() / idA / "F";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "copy.txt") << "secret";
    const auto outcome = collect(a->send("/cleardb yes", {}));
    ASSERT_FALSE(outcome.error);
    EXPECT_EQ(registry->liveState(), (ChatSessionRegistry::LiveState{}));
    EXPECT_FALSE(std::filesystem::exists(attachments.path() / idA));
    EXPECT_TRUE(std::filesystem::exists(attachments.path()));
    EXPECT_FALSE(repository->chatSession(idA));
    // The released service cannot write into the deleted thread.
    EXPECT_TRUE(collect(a->send("after the wipe", {})).error);
    EXPECT_TRUE(repository->chatMessages(idA).empty());
    EXPECT_FALSE(turnGate->isHeld());
}

TEST_F(ChatSessionRegistryTest, ConcurrentOpensShareOneService) {
    constexpr int threads = 8;
    std::vector<std::shared_ptr<ChatService>> opened(threads);
    std::latch start(threads);
    {
        std::vector<std::jthread> workers;
        for (int i = 0; i < threads; ++i) {
            workers.emplace_back([&, i] {
                start.arrive_and_wait();
                opened[static_cast<std::size_t>(i)] = registry->service(i % 2 == 0 ? idA : idB);
                if (i == 3) {
                    registry->closeSession(idB);
                }
            });
        }
    }
    const auto live = registry->liveState();
    EXPECT_TRUE(live.liveSessionIDs.contains(idA));
    for (int i = 0; i < threads; i += 2) {
        EXPECT_EQ(opened[static_cast<std::size_t>(i)], opened[0]);
    }
    // At most one service carries the active mark, and it is the active id's.
    std::set<ChatService*> distinct;
    for (const auto& service : opened) {
        distinct.insert(service.get());
    }
    std::size_t marked = 0;
    for (ChatService* service : distinct) {
        if (service->isActiveSlot()) {
            ++marked;
            EXPECT_EQ(live.activeSessionID, service->sessionID());
        }
    }
    EXPECT_LE(marked, 1U);
    EXPECT_EQ(repository->listChatSessions(10).size(), 3U);
}

TEST_F(ChatSessionRegistryTest, OpeningSwitchingAndReleasingAtOnceKeepOneMark) {
    constexpr int threads = 6;
    std::latch start(threads);
    std::mutex mutex;
    std::set<std::shared_ptr<ChatService>> seen;
    {
        std::vector<std::jthread> workers;
        for (int i = 0; i < threads; ++i) {
            workers.emplace_back([&, i] {
                start.arrive_and_wait();
                for (int round = 0; round < 5; ++round) {
                    std::shared_ptr<ChatService> opened;
                    switch ((i + round) % 4) {
                    case 0:
                        opened = registry->service(idA);
                        break;
                    case 1:
                        opened = registry->service(idB);
                        break;
                    case 2:
                        registry->activate(idA);
                        break;
                    default:
                        registry->releaseAll();
                        break;
                    }
                    if (opened) {
                        const std::lock_guard lock(mutex);
                        seen.insert(opened);
                    }
                }
            });
        }
    }
    const auto live = registry->liveState();
    for (const auto& service : seen) {
        const auto current = registry->liveService(service->sessionID());
        const bool isLive = current == service;
        EXPECT_EQ(service->isActiveSlot(), isLive && live.activeSessionID == service->sessionID());
    }
}

} // namespace
} // namespace kelvor::testing
