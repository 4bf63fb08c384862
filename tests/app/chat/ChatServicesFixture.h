#pragma once

#include "agent/AgentRunner.h"
#include "agent/IndexerTurnAttachments.h"
#include "attachments/ChatAttachmentIndexer.h"
#include "chat/session/ChatSessionModel.h"
#include "chat/store/ChatStore.h"
#include "coordinator/CoordinatorFixture.h"
#include "platform/ocr/fake/FakeOCR.h"
#include "platform/paths/AppDirectories.h"

#include <memory>

namespace kelvor::testing {

// The chat on a temporary store: the real registry and chat services with the
// agent over the scripted fake backend and the attachment indexer, all reached
// through the coordinator.
class ChatServicesFixture : public CoordinatorFixture {
protected:
    ChatServicesFixture() {
        AppDirectories::setAppDataDirectoryOverride(files.path() / "data");
        indexer = std::make_shared<ChatAttachmentIndexer>(repository, nullptr, std::make_shared<FakeOCR>());
        ChatServiceParts parts;
        parts.memory = memory;
        parts.repository = repository;
        parts.backend = backend;
        parts.dateProvider = wallClock;
        parts.calendar = localCalendar();
        parts.agent = std::make_shared<AgentRunner>();
        parts.attachmentIndexer = std::make_shared<IndexerTurnAttachments>(indexer);
        registry = ChatSessionRegistry::make(parts, files.path() / "data" / "chat_attachments");
    }

    // Subclasses drop their stores and views first, in their own destructors.
    ~ChatServicesFixture() override {
        indexer->shutdown();
        AppDirectories::setAppDataDirectoryOverride(std::nullopt);
    }

    // Starts the backend with the indexer and attaches the coordinator.
    void attachChatBackend() {
        KelvorBootstrap::Handle h = handle();
        h.chatAttachmentIndexer = indexer;
        make().attach(h);
        settle();
    }

    // A chat store on the coordinator, its first reload done.
    std::unique_ptr<app::ChatStore> loadedChatStore() {
        auto store = std::make_unique<app::ChatStore>();
        store->attachCoordinator(*coordinator);
        bool done = false;
        store->reload([&] { done = true; });
        EXPECT_TRUE(waitUntil([&] { return done; }));
        return store;
    }

    // Waits until the model's turn has fully ended.
    static bool waitForTurnEnd(const app::ChatSessionModel& model) {
        return waitUntil([&] { return !model.hasStreamTask() && !model.isStreaming(); });
    }

    std::shared_ptr<ChatAttachmentIndexer> indexer;
};

} // namespace kelvor::testing
