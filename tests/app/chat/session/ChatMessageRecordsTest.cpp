#include "chat/session/ChatMessageRecords.h"

#include "chat/session/ProvisionalChatTitle.h"
#include "inference/Vocabulary.h"
#include "store/ChatRecords.h"

#include <gtest/gtest.h>

namespace kelvor::app {
namespace {

using Role = ChatMessage::Role;

kelvor::ChatMessage row(const char* role, std::string content, std::optional<std::string> name = std::nullopt,
                        std::optional<std::string> createdAt = "2024-05-06 09:00:00") {
    kelvor::ChatMessage message;
    message.role = role;
    message.content = std::move(content);
    message.name = std::move(name);
    message.createdAt = std::move(createdAt);
    return message;
}

TEST(ChatMessageRecords, StatusesReadyAndFailedAreFinal) {
    for (const char* status : {"pending", "extracting", "chunking", "embedding", "Ready", "unknown", ""}) {
        EXPECT_FALSE(isFinalAttachmentStatus(status)) << status;
        EXPECT_FALSE(isReadyAttachmentStatus(status)) << status;
    }
    EXPECT_TRUE(isFinalAttachmentStatus("ready"));
    EXPECT_TRUE(isFinalAttachmentStatus("failed"));
    EXPECT_TRUE(isReadyAttachmentStatus("ready"));
    EXPECT_FALSE(isReadyAttachmentStatus("failed"));
}

TEST(ChatMessageRecords, ItemsAndSentAttachmentsCopyTheirFields) {
    ChatAttachment stored;
    stored.id = "a1";
    stored.fileName = "notes.pdf";
    stored.status = "embedding";
    stored.lastError = "slow";
    stored.localPath = "/data/a1/notes.pdf";
    stored.mimeType = "application/pdf";
    stored.byteSize = 1234;
    stored.indexComplete = false;
    const ChatAttachmentItem item = attachmentItem(stored);
    EXPECT_EQ(item, (ChatAttachmentItem{"a1", "notes.pdf", "embedding", "slow", "/data/a1/notes.pdf",
                                        "application/pdf", 1234, false}));
    const ChatMessageAttachment sent{"a1", "notes.pdf", "/data/a1/notes.pdf", "application/pdf", 1234};
    EXPECT_EQ(messageAttachment(item), sent);
    const ChatAttachmentRef reference = attachmentRef(item);
    EXPECT_EQ(reference,
              (ChatAttachmentRef{"a1", "notes.pdf", "/data/a1/notes.pdf", "application/pdf", 1234}));
    EXPECT_EQ(messageAttachment(reference), sent);

    // Failed imports get their own ids, so removing one removes only it.
    const ChatAttachmentItem one = failedAttachmentItem("big.bin", "Too large");
    const ChatAttachmentItem two = failedAttachmentItem("big.bin", "Too large");
    EXPECT_NE(one.id, two.id);
    EXPECT_EQ(one.status, "failed");
    EXPECT_EQ(one.lastError, "Too large");
    EXPECT_EQ(one.localPath, "");
    EXPECT_EQ(one.mimeType, std::nullopt);
    EXPECT_EQ(one.byteSize, 0);
    EXPECT_TRUE(one.indexComplete);

    const StreamingToolStep step{"id", "web_search", "Searched the web", "2 results"};
    EXPECT_EQ(toolStep(step), (ChatMessage::ToolStep{"web_search", "Searched the web", "2 results"}));
}

TEST(ChatMessageRecords, AHistoryFoldsToolRowsIntoTheAnswerAfterThem) {
    const auto now = std::chrono::system_clock::now();
    kelvor::ChatMessage question = row("user", "What did I read?");
    question.attachmentRefs.push_back({"a1", "notes.pdf", "/data/notes.pdf", std::nullopt, 10});
    const std::vector<kelvor::ChatMessage> rows = {
        row("system", "You are Kelvor."),
        row("tool", "Found 2 event(s):", "search_events"), // before any answer: dropped
        question,
        row("tool", "Found 1 event(s):", "search_events"),
        row("tool", "No results found.", "web_search"),
        row("assistant", "  \n"),
        row("assistant", "\nYou read two papers.\n", std::nullopt, "not a time"),
        row("user", "And then?"),
        row("assistant", "Lunch."),
        row("tool", "Page", std::nullopt), // after the last answer: joins it
    };
    const std::vector<ChatMessage> shown = hydrateMessages(rows, now);
    ASSERT_EQ(shown.size(), 4U);
    EXPECT_EQ(shown[0].role, Role::user);
    EXPECT_EQ(shown[0].content, "What did I read?");
    ASSERT_EQ(shown[0].attachments.size(), 1U);
    EXPECT_EQ(shown[0].attachments[0].fileName, "notes.pdf");
    EXPECT_EQ(shown[1].role, Role::assistant);
    EXPECT_EQ(shown[1].content, "\nYou read two papers.\n");
    EXPECT_EQ(shown[1].timestamp, now);
    EXPECT_EQ(shown[1].toolSteps,
              (std::vector<ChatMessage::ToolStep>{{"search_events", "Searched your activity", "1 result"},
                                                  {"web_search", "Searched the web", "No results"}}));
    EXPECT_NE(shown[0].timestamp, now);
    EXPECT_EQ(shown[3].toolSteps, (std::vector<ChatMessage::ToolStep>{{"", "Done", std::nullopt}}));

    // Loading again gives new ids.
    const std::vector<ChatMessage> again = hydrateMessages(rows, now);
    EXPECT_NE(again[0].id, shown[0].id);
    EXPECT_NE(again[0], shown[0]);
}

TEST(ChatMessageRecords, ProvisionalTitles) {
    struct Case {
        std::string text;
        std::string title;
    };
    // 60 characters whose 48th is a space.
    const std::string sixty = std::string(45, 'a') + "   " + std::string(12, 'b');
    const Case cases[] = {
        {"Plan the trip\nwith details", "Plan the trip"},
        {"\n\n  Second line first  \nthird", "Second line first"},
        {"\r\nWindows line\r\nnext", "Windows line"},
        {"Para\u2029graph", "Para"},
        {sixty, std::string(45, 'a') + "\u2026"},
        {std::string(47, 'e') + "\u00e9\u0301zz", std::string(47, 'e') + "\u00e9\u0301\u2026"},
        {std::string(48, 'x'), std::string(48, 'x')},
        {"   \n\t", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(provisionalChatTitle(c.text), c.title);
    }
}

} // namespace
} // namespace kelvor::app
