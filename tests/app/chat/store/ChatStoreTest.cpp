#include "chat/store/ChatStore.h"

#include "coordinator/CoordinatorFixture.h"
#include "store/ChatRecords.h"

#include <QSignalSpy>

namespace kelvor::testing {
namespace {

using app::ChatSelection;
using app::ChatStore;
using app::ChatThreadSummary;

class ChatStoreTest : public CoordinatorFixture {
protected:
    static std::string idOf(int n) {
        char text[40];
        std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
        return text;
    }
    static QString qid(int n) { return QString::fromStdString(idOf(n)); }

    void addThread(int n, std::optional<std::string> title,
                   std::optional<std::string> pinnedAt = std::nullopt,
                   std::string updatedAt = "2024-05-06 09:00:00") {
        db->run(
            "INSERT INTO chat_sessions (id, title, pinned_at, created_at, updated_at) VALUES (?, ?, ?, ?, ?)",
            {idOf(n), title ? SQLValue(*title) : SQLValue::null(),
             pinnedAt ? SQLValue(*pinnedAt) : SQLValue::null(), std::string("2024-05-01 09:00:00"),
             std::move(updatedAt)});
    }

    // Runs an async store operation to its end.
    template <class Operation> void run(Operation&& operation) {
        bool done = false;
        operation([&] { done = true; });
        ASSERT_TRUE(waitUntil([&] { return done; }));
        settle();
    }

    ChatStore& attachedStore() {
        attached();
        store.attachCoordinator(*coordinator);
        run([&](auto done) { store.reload(done); });
        return store;
    }

    std::vector<QString> titles() const {
        std::vector<QString> all;
        for (const ChatThreadSummary& thread : store.sessions()) {
            all.push_back(thread.title);
        }
        return all;
    }

    ChatStore store;
};

TEST_F(ChatStoreTest, ARowBecomesASummaryWithItsTitleTrimmedAndItsPinRead) {
    const auto now = std::chrono::system_clock::now();
    struct Case {
        std::optional<std::string> title;
        std::optional<std::string> pinnedAt;
        std::string updatedAt;
        QString expectedTitle;
        bool pinned;
        bool updatedIsNow;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, "2024-05-06 09:00:00", QStringLiteral("New Chat"), false, false},
        {"", "", "2024-05-06T09:00:00Z", QStringLiteral("New Chat"), false, false},
        {" \n\t ", " ", "yesterday", QStringLiteral("New Chat"), true, true},
        {"  Trip\n", "2024-05-06 08:00:00", "", QStringLiteral("Trip"), true, true},
        {"<img src=x>", std::nullopt, "2024-05-06 09:00:00", QStringLiteral("<img src=x>"), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expectedTitle.toStdString());
        const ChatSession row{"id", c.title, c.pinnedAt, "2024-05-01 09:00:00", c.updatedAt};
        const ChatThreadSummary summary = ChatStore::summaryOf(row, now);
        EXPECT_EQ(summary.id, QStringLiteral("id"));
        EXPECT_EQ(summary.title, c.expectedTitle);
        EXPECT_EQ(summary.isPinned, c.pinned);
        EXPECT_EQ(summary.updatedAt == now, c.updatedIsNow);
    }
}

TEST_F(ChatStoreTest, ReloadListsAtMostTwoHundredInTheBackendsOrder) {
    db->execute("BEGIN");
    for (int n = 0; n < 250; ++n) {
        addThread(n, "Thread " + std::to_string(n), std::nullopt,
                  "2024-05-06 09:" + std::to_string(10 + n / 60) + ":" + std::to_string(10 + n % 40));
    }
    db->execute("COMMIT");
    addThread(900, "Pinned", "2024-05-06 08:00:00", "2024-01-01 00:00:00");
    ChatStore& s = attachedStore();
    ASSERT_EQ(s.sessions().size(), 200U);
    EXPECT_EQ(s.sessions().front().title, QStringLiteral("Pinned"));
    EXPECT_TRUE(s.sessions().front().isPinned);
}

TEST_F(ChatStoreTest, WithoutACoordinatorNothingIsAskedAndAPendingDeleteStillClears) {
    addThread(1, "One");
    QSignalSpy changed(&store, &ChatStore::sessionsChanged);
    run([&](auto done) { store.reload(done); });
    run([&](auto done) { store.rename(qid(1), QStringLiteral("Two"), done); });
    run([&](auto done) { store.togglePin(qid(1), done); });
    store.setPendingDeleteChatID(qid(1));
    run([&](auto done) { store.confirmPendingDelete(done); });
    EXPECT_FALSE(store.pendingDeleteChatID().has_value());
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(count("chat_sessions"), 1);
    EXPECT_FALSE(store.activeModel()->sessionID().has_value());
}

TEST_F(ChatStoreTest, RenameTrimsAndABlankTitleChangesNothing) {
    addThread(1, "One");
    ChatStore& s = attachedStore();
    QSignalSpy changed(&s, &ChatStore::sessionsChanged);
    run([&](auto done) { s.rename(qid(1), QStringLiteral(" \n "), done); });
    EXPECT_EQ(changed.count(), 0);
    run([&](auto done) { s.rename(qid(1), QStringLiteral("\t Plans \n"), done); });
    EXPECT_EQ(titles(), std::vector<QString>{QStringLiteral("Plans")});
    EXPECT_EQ(db->scalar("SELECT title FROM chat_sessions")->asText(), "Plans");
}

TEST_F(ChatStoreTest, TogglePinFlipsTheListedStateAndPinsAnUnlistedThread) {
    addThread(1, "One");
    addThread(2, "Two", "2024-05-06 08:00:00");
    ChatStore& s = attachedStore();
    run([&](auto done) { s.togglePin(qid(2), done); });
    run([&](auto done) { s.togglePin(qid(1), done); });
    EXPECT_TRUE(s.sessions().front().isPinned);
    EXPECT_EQ(s.sessions().front().id, qid(1));
    EXPECT_FALSE(s.sessions().back().isPinned);

    // Stored after the last reload: not listed yet, so pinned.
    addThread(3, "Three");
    wallClock->advance(std::chrono::minutes(1));
    run([&](auto done) { s.togglePin(qid(3), done); });
    EXPECT_EQ(s.sessions().front().id, qid(3));
    EXPECT_TRUE(s.sessions().front().isPinned);
}

TEST_F(ChatStoreTest, DeletingTheSelectedThreadTearsItDownAndSelectsAFreshDraft) {
    addThread(1, "One");
    addThread(2, "Two");
    ChatStore& s = attachedStore();
    s.select(qid(1));
    const auto model = s.activeModel();
    settle();
    EXPECT_TRUE(model->didHydrate());
    s.setPendingDeleteChatID(qid(1));
    EXPECT_EQ(s.pendingDeleteTitle(), QStringLiteral("One"));
    run([&](auto done) { s.confirmPendingDelete(done); });
    EXPECT_FALSE(model->didHydrate()); // torn down
    EXPECT_EQ(s.cachedModel(qid(1)), nullptr);
    EXPECT_TRUE(s.selection().isDraft());
    EXPECT_NE(s.activeModel(), model);
    EXPECT_FALSE(s.activeModel()->sessionID().has_value());
    EXPECT_EQ(s.activeModel()->coordinator(), coordinator.get());
    ASSERT_EQ(s.sessions().size(), 1U);

    // Another thread's delete leaves the selection and the model alone.
    addThread(3, "Three");
    s.select(qid(2));
    const auto second = s.activeModel();
    run([&](auto done) { s.deleteChat(qid(3), done); });
    EXPECT_EQ(s.selection(), ChatSelection::session(qid(2)));
    EXPECT_EQ(s.activeModel(), second);
}

TEST_F(ChatStoreTest, AFailedDeleteStillForgetsTheModelAndListsTheThreadAgain) {
    // Ids that are no UUID are refused before anything is deleted.
    db->run("INSERT INTO chat_sessions (id, title) VALUES ('odd', 'Odd')");
    ChatStore& s = attachedStore();
    s.select(QStringLiteral("odd"));
    const auto model = s.activeModel();
    settle();
    EXPECT_FALSE(model->didHydrate()); // the session cannot be opened: the next selection retries
    run([&](auto done) { s.deleteChat(QStringLiteral("odd"), done); });
    EXPECT_EQ(s.cachedModel(QStringLiteral("odd")), nullptr);
    EXPECT_TRUE(s.selection().isDraft());
    ASSERT_EQ(s.sessions().size(), 1U);
    s.select(QStringLiteral("odd"));
    EXPECT_NE(s.activeModel(), model);
}

TEST_F(ChatStoreTest, SelectingTwiceGivesTheSameModelAndLoadsItsHistory) {
    addThread(1, "One");
    const auto addMessage = [&](const char* content) {
        db->run("INSERT INTO chat_messages (session_id, role, content) VALUES (?, 'user', ?)",
                {idOf(1), std::string(content)});
    };
    addMessage("What did I read about the budget?");
    ChatStore& s = attachedStore();
    s.select(qid(1));
    const auto model = s.activeModel();
    s.select(qid(1));
    EXPECT_EQ(s.activeModel(), model);
    EXPECT_EQ(model->sessionID(), qid(1));
    ASSERT_TRUE(waitUntil([&] { return model->didHydrate(); }));
    settle();
    ASSERT_EQ(model->messages().size(), 1U);
    EXPECT_EQ(model->messages().front().content, "What did I read about the budget?");
    // Loaded once: selecting the thread again keeps the model and its history
    // as loaded, without reading the store a second time.
    addMessage("written behind the model's back");
    s.select(qid(1));
    settle();
    EXPECT_EQ(s.activeModel(), model);
    EXPECT_EQ(model->messages().size(), 1U);
    EXPECT_EQ(s.pendingDeleteTitle(), std::nullopt);
    s.setPendingDeleteChatID(qid(7));
    EXPECT_EQ(s.pendingDeleteTitle(), std::nullopt); // not listed
}

TEST_F(ChatStoreTest, AttachingKeepsASelectedThreadsModelAndReplacesTheDraft) {
    const auto first = store.activeModel();
    EXPECT_EQ(first->coordinator(), nullptr);
    auto& c = make();
    store.attachCoordinator(c);
    EXPECT_NE(store.activeModel(), first);
    EXPECT_EQ(store.activeModel()->coordinator(), &c);

    store.select(qid(1));
    const auto opened = store.activeModel();
    store.attachCoordinator(c);
    EXPECT_EQ(store.activeModel(), opened);
}

TEST_F(ChatStoreTest, ADraftStoredAfterTheUserMovedOnIsCachedWithoutTakingTheSelection) {
    addThread(1, "One");
    ChatStore& s = attachedStore();
    const auto draft = s.activeModel();
    s.select(qid(1));
    addThread(2, "Draft");
    draft->onSessionCreated(qid(2));
    settle();
    EXPECT_EQ(s.cachedModel(qid(2)), draft);
    EXPECT_EQ(s.selection(), ChatSelection::session(qid(1)));
    EXPECT_EQ(s.sessions().size(), 2U); // the callback reloaded

    // The active draft's creation moves the selection to it.
    auto next = s.makeDraftModel();
    s.setSelection(ChatSelection::draft());
    s.setActiveModel(next);
    addThread(3, "Next");
    next->onSessionCreated(qid(3));
    EXPECT_EQ(s.selection(), ChatSelection::session(qid(3)));

    // A finished turn reloads the list.
    db->run("UPDATE chat_sessions SET title = 'Renamed' WHERE id = ?", {idOf(3)});
    next->onTurnDidComplete();
    settle();
    EXPECT_TRUE(std::ranges::any_of(s.sessions(), [](const auto& t) { return t.title == "Renamed"; }));
}

} // namespace
} // namespace kelvor::testing
