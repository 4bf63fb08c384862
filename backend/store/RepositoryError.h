#pragma once

#include "util/Error.h"

#include <cstdint>
#include <string>
#include <variant>

namespace kelvor {

// Every refusal the memory repository makes on its own account; failures of
// SQLite travel as DatabaseError instead.
class RepositoryError : public Error {
public:
    enum class Case {
        inboxEventNotFound,
        inboxEventNotClaimed,
        inboxEventNotFullyPrepared,
        invalidMeetingPipelineStatus,
        invalidBatchAction,
        meetingPipelineNotFound,
        invalidHybridSearchMode,
        chatSessionNotFound,
        chatMessageNotFound,
        invalidChatRole,
        chatAttachmentNotFound,
        invalidChatAttachmentStatus,
        notAllInboxEventsProjected,
        notAllEntityIntentsProjected,
        meetingNotFinalizableWithPendingAudio,
    };

    // The case's associated value: none, an id or a text.
    using Value = std::variant<std::monostate, std::int64_t, std::string>;

    static RepositoryError inboxEventNotFound(std::int64_t inboxID);
    static RepositoryError inboxEventNotClaimed(std::int64_t inboxID);
    static RepositoryError inboxEventNotFullyPrepared(std::int64_t inboxID);
    static RepositoryError invalidMeetingPipelineStatus(std::string status);
    static RepositoryError invalidBatchAction(std::string action);
    static RepositoryError meetingPipelineNotFound(std::string pipelineID);
    static RepositoryError invalidHybridSearchMode(std::string mode);
    static RepositoryError chatSessionNotFound(std::string sessionID);
    static RepositoryError chatMessageNotFound(std::int64_t messageID);
    static RepositoryError invalidChatRole(std::string role);
    static RepositoryError chatAttachmentNotFound(std::string attachmentID);
    static RepositoryError invalidChatAttachmentStatus(std::string status);
    static RepositoryError notAllInboxEventsProjected();
    static RepositoryError notAllEntityIntentsProjected();
    static RepositoryError meetingNotFinalizableWithPendingAudio();

    [[nodiscard]] Case which() const noexcept { return case_; }
    [[nodiscard]] const Value& value() const noexcept { return value_; }

    // The message of a case with its value.
    static std::string message(Case which, const Value& value);

    friend bool operator==(const RepositoryError& a, const RepositoryError& b) {
        return a.case_ == b.case_ && a.value_ == b.value_;
    }

private:
    RepositoryError(Case which, Value value);

    Case case_;
    Value value_;
};

} // namespace kelvor
