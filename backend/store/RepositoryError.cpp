#include "store/RepositoryError.h"

namespace kelvor {

namespace {

std::string prefix(RepositoryError::Case which) {
    using C = RepositoryError::Case;
    switch (which) {
    case C::inboxEventNotFound:
        return "inbox event not found: ";
    case C::inboxEventNotClaimed:
        return "inbox event is not claimed: ";
    case C::inboxEventNotFullyPrepared:
        return "inbox event is not fully prepared: ";
    case C::invalidMeetingPipelineStatus:
        return "invalid meeting pipeline status: ";
    case C::invalidBatchAction:
        return "invalid action: ";
    case C::meetingPipelineNotFound:
        return "meeting pipeline not found: ";
    case C::invalidHybridSearchMode:
        return "mode must be one of hybrid/vector/lexical, got ";
    case C::chatSessionNotFound:
        return "chat session not found: ";
    case C::chatMessageNotFound:
        return "chat message not found: ";
    case C::invalidChatRole:
        return "invalid chat role: ";
    case C::chatAttachmentNotFound:
        return "chat attachment not found: ";
    case C::invalidChatAttachmentStatus:
        return "invalid chat attachment status: ";
    case C::notAllInboxEventsProjected:
        return "not all inbox events are projected";
    case C::notAllEntityIntentsProjected:
        return "not all entity intents are projected";
    case C::meetingNotFinalizableWithPendingAudio:
        return "meeting cannot be finalized while pending audio chunks remain";
    }
    return {};
}

struct ValueText {
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(std::int64_t id) const { return std::to_string(id); }
    std::string operator()(const std::string& text) const { return text; }
};

} // namespace

RepositoryError::RepositoryError(Case which, Value value)
    : Error(message(which, value)), case_(which), value_(std::move(value)) {}

std::string RepositoryError::message(Case which, const Value& value) {
    return prefix(which) + std::visit(ValueText{}, value);
}

RepositoryError RepositoryError::inboxEventNotFound(std::int64_t inboxID) {
    return {Case::inboxEventNotFound, inboxID};
}
RepositoryError RepositoryError::inboxEventNotClaimed(std::int64_t inboxID) {
    return {Case::inboxEventNotClaimed, inboxID};
}
RepositoryError RepositoryError::inboxEventNotFullyPrepared(std::int64_t inboxID) {
    return {Case::inboxEventNotFullyPrepared, inboxID};
}
RepositoryError RepositoryError::invalidMeetingPipelineStatus(std::string status) {
    return {Case::invalidMeetingPipelineStatus, std::move(status)};
}
RepositoryError RepositoryError::invalidBatchAction(std::string action) {
    return {Case::invalidBatchAction, std::move(action)};
}
RepositoryError RepositoryError::meetingPipelineNotFound(std::string pipelineID) {
    return {Case::meetingPipelineNotFound, std::move(pipelineID)};
}
RepositoryError RepositoryError::invalidHybridSearchMode(std::string mode) {
    return {Case::invalidHybridSearchMode, std::move(mode)};
}
RepositoryError RepositoryError::chatSessionNotFound(std::string sessionID) {
    return {Case::chatSessionNotFound, std::move(sessionID)};
}
RepositoryError RepositoryError::chatMessageNotFound(std::int64_t messageID) {
    return {Case::chatMessageNotFound, messageID};
}
RepositoryError RepositoryError::invalidChatRole(std::string role) {
    return {Case::invalidChatRole, std::move(role)};
}
RepositoryError RepositoryError::chatAttachmentNotFound(std::string attachmentID) {
    return {Case::chatAttachmentNotFound, std::move(attachmentID)};
}
RepositoryError RepositoryError::invalidChatAttachmentStatus(std::string status) {
    return {Case::invalidChatAttachmentStatus, std::move(status)};
}
RepositoryError RepositoryError::notAllInboxEventsProjected() {
    return {Case::notAllInboxEventsProjected, std::monostate{}};
}
RepositoryError RepositoryError::notAllEntityIntentsProjected() {
    return {Case::notAllEntityIntentsProjected, std::monostate{}};
}
RepositoryError RepositoryError::meetingNotFinalizableWithPendingAudio() {
    return {Case::meetingNotFinalizableWithPendingAudio, std::monostate{}};
}

} // namespace kelvor
