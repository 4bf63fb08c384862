#include "store/RepositoryError.h"

#include <gtest/gtest.h>
#include <vector>

namespace kelvor {
namespace {

struct MessageCase {
    RepositoryError error;
    RepositoryError::Case expectedCase;
    std::string message;
};

TEST(RepositoryErrorTest, EveryCaseHasItsMessage) {
    using C = RepositoryError::Case;
    const std::vector<MessageCase> cases = {
        {RepositoryError::inboxEventNotFound(42), C::inboxEventNotFound, "inbox event not found: 42"},
        {RepositoryError::inboxEventNotClaimed(7), C::inboxEventNotClaimed, "inbox event is not claimed: 7"},
        {RepositoryError::inboxEventNotFullyPrepared(9), C::inboxEventNotFullyPrepared,
         "inbox event is not fully prepared: 9"},
        {RepositoryError::invalidMeetingPipelineStatus("done"), C::invalidMeetingPipelineStatus,
         "invalid meeting pipeline status: done"},
        {RepositoryError::invalidBatchAction("Skip"), C::invalidBatchAction, "invalid action: Skip"},
        {RepositoryError::invalidBatchAction(""), C::invalidBatchAction, "invalid action: "},
        {RepositoryError::meetingPipelineNotFound("M-1"), C::meetingPipelineNotFound,
         "meeting pipeline not found: M-1"},
        {RepositoryError::invalidHybridSearchMode("semantic"), C::invalidHybridSearchMode,
         "mode must be one of hybrid/vector/lexical, got semantic"},
        {RepositoryError::chatSessionNotFound("s1"), C::chatSessionNotFound, "chat session not found: s1"},
        {RepositoryError::chatMessageNotFound(-1), C::chatMessageNotFound, "chat message not found: -1"},
        {RepositoryError::invalidChatRole(" admin "), C::invalidChatRole, "invalid chat role:  admin "},
        {RepositoryError::chatAttachmentNotFound("a1"), C::chatAttachmentNotFound,
         "chat attachment not found: a1"},
        {RepositoryError::invalidChatAttachmentStatus("gone"), C::invalidChatAttachmentStatus,
         "invalid chat attachment status: gone"},
        {RepositoryError::notAllInboxEventsProjected(), C::notAllInboxEventsProjected,
         "not all inbox events are projected"},
        {RepositoryError::notAllEntityIntentsProjected(), C::notAllEntityIntentsProjected,
         "not all entity intents are projected"},
        {RepositoryError::meetingNotFinalizableWithPendingAudio(), C::meetingNotFinalizableWithPendingAudio,
         "meeting cannot be finalized while pending audio chunks remain"},
        {RepositoryError::inboxEventNotFound(-9223372036854775807LL - 1), C::inboxEventNotFound,
         "inbox event not found: -9223372036854775808"},
        {RepositoryError::chatMessageNotFound(1234567), C::chatMessageNotFound,
         "chat message not found: 1234567"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.what(), c.message);
        EXPECT_EQ(c.error.which(), c.expectedCase) << c.message;
    }
}

TEST(RepositoryErrorTest, EqualityComparesCaseAndValue) {
    EXPECT_EQ(RepositoryError::inboxEventNotFound(1), RepositoryError::inboxEventNotFound(1));
    EXPECT_FALSE(RepositoryError::inboxEventNotFound(1) == RepositoryError::inboxEventNotFound(2));
    EXPECT_FALSE(RepositoryError::inboxEventNotFound(1) == RepositoryError::inboxEventNotClaimed(1));
    EXPECT_FALSE(RepositoryError::chatSessionNotFound("x") == RepositoryError::chatAttachmentNotFound("x"));
    EXPECT_EQ(RepositoryError::notAllInboxEventsProjected(), RepositoryError::notAllInboxEventsProjected());
}

TEST(RepositoryErrorTest, IsCaughtAsTheBackendError) {
    try {
        throw RepositoryError::chatSessionNotFound("abc");
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "chat session not found: abc");
    }
}

} // namespace
} // namespace kelvor
