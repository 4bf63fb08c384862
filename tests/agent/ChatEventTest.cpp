#include "agent/ChatEvent.h"

#include <gtest/gtest.h>

namespace kelvor {
namespace {

TEST(ChatErrorTest, MessagesAndEquality) {
    EXPECT_STREQ(ChatError::attachmentsNotReady({"a", "b"}).what(), "attachments not ready: a, b");
    EXPECT_STREQ(ChatError::attachmentNotFound("x").what(), "attachment not found: x");
    EXPECT_STREQ(ChatError::attachmentSessionMismatch("x").what(),
                 "attachment does not belong to this chat session: x");
    EXPECT_STREQ(ChatError::turnInProgress().what(), "a chat turn is already in progress");
    EXPECT_STREQ(ChatError::invalidCommand("Usage: /delete <id>").what(), "Usage: /delete <id>");
    EXPECT_NE(ChatError::attachmentNotFound("a"), ChatError::attachmentNotFound("b"));
    EXPECT_EQ(ChatError::attachmentNotFound("a"), ChatError::attachmentNotFound("a"));
    EXPECT_NE(ChatError::attachmentNotFound("a"), ChatError::attachmentSessionMismatch("a"));
}

TEST(ChatEventTest, EventsCompareByCaseAndPayload) {
    EXPECT_EQ((ChatEvent{ChatEvent::Token{"hi"}}), (ChatEvent{ChatEvent::Token{"hi"}}));
    EXPECT_NE((ChatEvent{ChatEvent::Token{"hi"}}), (ChatEvent{ChatEvent::Final{"hi"}}));
    EXPECT_EQ((ChatEvent{ChatEvent::ToolStarted{"web_search", {{"query", "x"}}}}),
              (ChatEvent{ChatEvent::ToolStarted{"web_search", {{"query", "x"}}}}));
}

} // namespace
} // namespace kelvor
