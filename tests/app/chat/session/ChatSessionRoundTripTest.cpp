#include "attachments/ChatAttachmentError.h"
#include "attachments/ChatAttachmentStore.h"
#include "chat/ChatServicesFixture.h"

#include <fstream>

namespace kelvor::testing {
namespace {

using app::ChatMessage;
using app::ChatSessionModel;
using app::ChatStore;
using Chunk = AgentTurnChunk;

void scriptTurn(FakeLLMBackend& backend, std::vector<AgentTurnChunk> chunks) {
    backend.scriptAgentTurn(FakeAgentTurnScript{std::move(chunks), nullptr});
}

// The chat end to end on a temporary store: the real registry and chat
// services with the agent over the scripted fake backend, the attachment
// indexer, all reached through the coordinator.
class ChatSessionRoundTripTest : public ChatServicesFixture {
protected:
    ~ChatSessionRoundTripTest() override { stores.clear(); }

    void start() { attachChatBackend(); }

    ChatStore& openStore() {
        stores.push_back(loadedChatStore());
        return *stores.back();
    }

    QUrl file(const std::string& name, const std::string& text) const {
        const auto path = files.path() / "picked" / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << text;
        return QUrl::fromLocalFile(QString::fromStdString(path.string()));
    }

    std::int64_t storedMessages(const std::string& sessionID) {
        return db->scalar("SELECT COUNT(*) FROM chat_messages WHERE session_id = ?", {sessionID})
            ->asInteger()
            .value_or(-1);
    }

    struct Shown {
        ChatMessage::Role role;
        std::string content;
        std::vector<ChatMessage::ToolStep> steps;
        std::size_t attachments;
        friend bool operator==(const Shown&, const Shown&) = default;
        friend void PrintTo(const Shown& shown, std::ostream* out) {
            *out << (shown.role == ChatMessage::Role::user ? "user: " : "assistant: ") << shown.content
                 << " [" << shown.steps.size() << " steps, " << shown.attachments << " attachments]";
        }
    };
    static std::vector<Shown> shown(const ChatSessionModel& model) {
        std::vector<Shown> all;
        for (const ChatMessage& message : model.messages()) {
            all.push_back({message.role, message.content, message.toolSteps, message.attachments.size()});
        }
        return all;
    }

    std::vector<std::unique_ptr<ChatStore>> stores;
};

TEST_F(ChatSessionRoundTripTest, ADraftsFirstSendStoresTheThreadStreamsAToolRoundAndReloads) {
    start();
    ChatStore& store = openStore();
    const auto draft = store.activeModel();
    std::optional<std::optional<std::string>> provisionalTitle;
    int created = 0;
    const auto storeCallback = draft->onSessionCreated;
    draft->onSessionCreated = [&](const QString& id) {
        ++created;
        provisionalTitle = repository->chatSession(id.toStdString())->title;
        storeCallback(id);
    };
    scriptTurn(*backend, {Chunk::toolCall({"search_events", {{"query", "budget"}}})});
    scriptTurn(*backend, {Chunk::prose("You read "), Chunk::prose("nothing about it.")});
    backend->scriptReply("Budget Reading");

    draft->sendMessage(QStringLiteral("What did I read about the budget?\nAnd when?"));
    ASSERT_TRUE(waitForTurnEnd(*draft));
    ASSERT_TRUE(draft->sessionID().has_value());
    const std::string id = draft->sessionID()->toStdString();
    EXPECT_EQ(created, 1);
    EXPECT_EQ(provisionalTitle, std::optional<std::string>("What did I read about the budget?"));
    EXPECT_EQ(store.selection(), app::ChatSelection::session(*draft->sessionID()));
    EXPECT_EQ(store.cachedModel(*draft->sessionID()), draft);
    const std::vector<Shown> expected{
        {ChatMessage::Role::user, "What did I read about the budget?\nAnd when?", {}, 0},
        {ChatMessage::Role::assistant,
         "You read nothing about it.",
         {{"search_events", "Searched your activity", "No results"}},
         0},
    };
    EXPECT_EQ(shown(*draft), expected);

    // The title is asked for once, and the list shows it.
    ASSERT_TRUE(waitUntil([&] {
        return !store.sessions().empty() &&
               store.sessions().front().title == QStringLiteral("Budget Reading");
    }));
    EXPECT_EQ(backend->calls(FakeLLMCall::Kind::generate).size(), 1U);
    EXPECT_TRUE(draft->didAutoTitle());

    // Opened afresh from storage, the thread shows the same messages and steps.
    bool released = false;
    coordinator->releaseIdleChat([&] { released = true; });
    ASSERT_TRUE(waitUntil([&] { return released; }));
    ChatStore& reopened = openStore();
    ASSERT_EQ(reopened.sessions().size(), 1U);
    reopened.select(QString::fromStdString(id));
    const auto loaded = reopened.activeModel();
    ASSERT_NE(loaded, draft);
    ASSERT_TRUE(waitUntil([&] { return loaded->didHydrate(); }));
    EXPECT_EQ(shown(*loaded), expected);
}

TEST_F(ChatSessionRoundTripTest, AFileOverTheLimitBecomesAFailedChipThatBlocksSendingUntilRemoved) {
    start();
    ChatStore& store = openStore();
    const auto draft = store.activeModel();
    int created = 0;
    const auto storeCallback = draft->onSessionCreated;
    draft->onSessionCreated = [&](const QString& id) {
        ++created;
        storeCallback(id);
    };
    const QUrl first = file("notes.txt", "Quarterly budget notes.");
    const QUrl big = file("recording.bin", "");
    std::filesystem::resize_file(big.toLocalFile().toStdString(), ChatAttachmentError::maximumFileSize + 1);
    const QUrl third = file("plan.md", "# Plan\nShip it.");

    bool imported = false;
    draft->addAttachments({first, big, third}, [&] { imported = true; });
    ASSERT_TRUE(waitUntil([&] { return imported; }));
    ASSERT_EQ(draft->attachments().size(), 3U);
    EXPECT_EQ(created, 1);
    ASSERT_TRUE(draft->sessionID().has_value());
    EXPECT_EQ(repository->chatSession(draft->sessionID()->toStdString())->title, std::nullopt);
    const auto& chips = draft->attachments();
    EXPECT_EQ(chips[0].fileName, "notes.txt");
    EXPECT_EQ(chips[0].mimeType, "text/plain");
    EXPECT_EQ(chips[1].fileName, "recording.bin");
    EXPECT_EQ(chips[1].status, "failed");
    EXPECT_EQ(chips[1].lastError, ChatAttachmentStore::userFacingMessage(ChatAttachmentError::fileTooLarge(
                                      ChatAttachmentError::maximumFileSize + 1)));
    EXPECT_EQ(chips[1].mimeType, std::nullopt);
    EXPECT_EQ(chips[2].fileName, "plan.md");
    EXPECT_FALSE(draft->canSend());

    // The poll follows the others to "ready"; the failed chip still blocks.
    ASSERT_TRUE(waitUntil([&] {
        const auto& items = draft->attachments();
        return items[0].status == "ready" && items[2].status == "ready";
    }));
    ASSERT_TRUE(waitUntil([&] { return !draft->isPollingAttachments(); }));
    EXPECT_FALSE(draft->canSend());
    draft->sendMessage(QStringLiteral("Summarise"));
    EXPECT_TRUE(draft->messages().empty());

    draft->removeAttachment(QString::fromStdString(draft->attachments()[1].id));
    ASSERT_EQ(draft->attachments().size(), 2U);
    EXPECT_TRUE(draft->canSend());

    // The two files go with the message; its session is the one the import stored.
    scriptTurn(*backend, {Chunk::prose("Two files.")});
    draft->sendMessage(QStringLiteral("Summarise"));
    EXPECT_TRUE(draft->attachments().empty());
    ASSERT_TRUE(waitForTurnEnd(*draft));
    EXPECT_EQ(created, 1);
    ASSERT_EQ(draft->messages().size(), 2U);
    EXPECT_EQ(draft->messages()[0].attachments.size(), 2U);
    EXPECT_EQ(draft->messages()[1].content, "Two files.");
}

TEST_F(ChatSessionRoundTripTest, AFirstSendAndAFirstImportThatOverlapShareOneNewThread) {
    start();
    ChatStore& store = openStore();
    const auto draft = store.activeModel();
    int created = 0;
    const auto storeCallback = draft->onSessionCreated;
    draft->onSessionCreated = [&](const QString& id) {
        ++created;
        storeCallback(id);
    };
    scriptTurn(*backend, {Chunk::prose("Hi.")});
    bool imported = false;
    draft->addAttachments({file("later.txt", "For the next message.")}, [&] { imported = true; });
    draft->sendMessage(QStringLiteral("Hello"));
    ASSERT_TRUE(waitUntil([&] { return imported; }));
    ASSERT_TRUE(waitForTurnEnd(*draft));
    EXPECT_EQ(created, 1);
    EXPECT_EQ(count("chat_sessions"), 1);
    ASSERT_EQ(draft->attachments().size(), 1U);
    const auto row = repository->chatAttachment(draft->attachments()[0].id);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->sessionID, draft->sessionID()->toStdString());
    EXPECT_EQ(draft->messages().back().content, "Hi.");
}

TEST_F(ChatSessionRoundTripTest, AFileOfUnknownTypeIsImportedAndRemovingTheLastChipStopsThePoll) {
    start();
    ChatStore& store = openStore();
    const auto draft = store.activeModel();
    backend->blockCalls(); // keeps the file from being ready while it is removed
    bool imported = false;
    draft->addAttachments({file("data.kelvorunknown", std::string(20000, 'x'))}, [&] { imported = true; });
    ASSERT_TRUE(waitUntil([&] { return imported; }));
    ASSERT_EQ(draft->attachments().size(), 1U);
    const app::ChatAttachmentItem item = draft->attachments()[0];
    EXPECT_NE(item.status, "failed");
    EXPECT_EQ(item.mimeType, std::nullopt);
    EXPECT_TRUE(draft->isPollingAttachments());
    bool removed = false;
    draft->removeAttachment(QString::fromStdString(item.id), [&] { removed = true; });
    EXPECT_TRUE(draft->attachments().empty());
    EXPECT_FALSE(draft->isPollingAttachments());
    ASSERT_TRUE(waitUntil([&] { return removed; }));
    backend->releaseCalls();
    indexer->waitForBackgroundWork();
    EXPECT_FALSE(repository->chatAttachment(item.id).has_value());
    EXPECT_FALSE(std::filesystem::exists(item.localPath));
}

TEST_F(ChatSessionRoundTripTest, StoppingMidAnswerRemovesTheQuestionAndItsStoredRows) {
    start();
    ChatStore& store = openStore();
    const auto draft = store.activeModel();
    scriptTurn(*backend, {Chunk::prose("Never shown")});
    backend->blockCalls();
    draft->sendMessage(QStringLiteral("  Tell me everything  "));
    // The agent's generation has started and waits.
    ASSERT_TRUE(waitUntil([&] { return backend->calls(FakeLLMCall::Kind::streamAgentTurn).size() == 1; }));
    ASSERT_TRUE(draft->sessionID().has_value());
    const std::string id = draft->sessionID()->toStdString();
    EXPECT_EQ(draft->cancelTurn(), QStringLiteral("Tell me everything"));
    EXPECT_TRUE(draft->messages().empty());
    ASSERT_TRUE(waitForTurnEnd(*draft));
    backend->releaseCalls();
    settle();
    EXPECT_EQ(storedMessages(id), 0);
    EXPECT_TRUE(draft->messages().empty());
    EXPECT_FALSE(draft->didAutoTitle());
}

// Before the backend has started the reply says so; once its start has failed
// (not tried again), it says why, as does an import's chip.
TEST_F(ChatSessionRoundTripTest, BeforeTheBackendStartsTheReplySaysSoAndAfterAFailedStartWhy) {
    const std::string missingKey =
        KelvorBootstrap::BootstrapError::keychainKeyMissing("/home/ada/.local/share/Kelvor/memory_store.db")
            .what();
    const std::vector<std::pair<KelvorBootstrap::Status, std::string>> cases = {
        {KelvorBootstrap::Status::starting(), "Kelvor backend is still starting up."},
        {KelvorBootstrap::Status::error(missingKey), missingKey},
    };
    app::BackendCoordinator& coordinator = make();
    for (const auto& [status, said] : cases) {
        SCOPED_TRACE(said);
        coordinator.setStatus(status);
        ChatStore store;
        store.attachCoordinator(coordinator);
        const auto draft = store.activeModel();
        draft->sendMessage(QStringLiteral("Hello"));
        ASSERT_TRUE(waitForTurnEnd(*draft));
        ASSERT_EQ(draft->messages().size(), 2U);
        EXPECT_EQ(draft->messages()[1].role, ChatMessage::Role::assistant);
        EXPECT_EQ(draft->messages()[1].content, "Sorry \u2014 Kelvor hit an error: " + said);
        EXPECT_FALSE(draft->sessionID().has_value());

        // An import fails the same way, as a chip.
        bool imported = false;
        draft->addAttachments({file("a.txt", "a")}, [&] { imported = true; });
        ASSERT_TRUE(waitUntil([&] { return imported; }));
        ASSERT_EQ(draft->attachments().size(), 1U);
        EXPECT_EQ(draft->attachments()[0].status, "failed");
        EXPECT_EQ(draft->attachments()[0].lastError, said);
    }
}

} // namespace
} // namespace kelvor::testing
