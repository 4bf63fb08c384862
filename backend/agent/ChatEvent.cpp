#include "agent/ChatEvent.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace kelvor {

ChatError::ChatError(Case which, std::vector<std::string> payload)
    : Error(text(which, payload)), case_(which), payload_(std::move(payload)) {}

std::string ChatError::text(Case which, const std::vector<std::string>& payload) {
    const std::string first = payload.empty() ? std::string() : payload.front();
    switch (which) {
    case Case::invalidCommand:
        return first;
    case Case::attachmentsNotReady:
        return "attachments not ready: " + fmt::format("{}", fmt::join(payload, ", "));
    case Case::attachmentNotFound:
        return "attachment not found: " + first;
    case Case::attachmentSessionMismatch:
        return "attachment does not belong to this chat session: " + first;
    case Case::turnInProgress:
        return "a chat turn is already in progress";
    }
    return {};
}

ChatError ChatError::invalidCommand(std::string reply) {
    return {Case::invalidCommand, {std::move(reply)}};
}
ChatError ChatError::attachmentsNotReady(std::vector<std::string> attachmentIDs) {
    return {Case::attachmentsNotReady, std::move(attachmentIDs)};
}
ChatError ChatError::attachmentNotFound(std::string attachmentID) {
    return {Case::attachmentNotFound, {std::move(attachmentID)}};
}
ChatError ChatError::attachmentSessionMismatch(std::string attachmentID) {
    return {Case::attachmentSessionMismatch, {std::move(attachmentID)}};
}
ChatError ChatError::turnInProgress() {
    return {Case::turnInProgress, {}};
}

} // namespace kelvor
