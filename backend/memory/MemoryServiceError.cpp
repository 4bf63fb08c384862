#include "memory/MemoryServiceError.h"

#include <utility>

namespace kelvor {

MemoryServiceError::MemoryServiceError(Case which, std::string first, std::string second)
    : Error(message(which, first, second)),
      case_(which),
      first_(std::move(first)),
      second_(std::move(second)) {}

std::string MemoryServiceError::message(Case which, const std::string& first, const std::string& second) {
    switch (which) {
    case Case::invalidEventPayload:
        return first;
    case Case::invalidTimestamp:
        return "invalid event timestamp: " + first;
    case Case::notImplemented:
        return first + " is not available yet";
    case Case::backendRequired:
        return first + " requires a backend-backed MemoryService";
    case Case::meetingPipelineNotFound:
        return "meeting pipeline not found: " + first;
    case Case::invalidMeetingPipelineStatusTransition:
        return "invalid meeting pipeline status transition: " + first + " -> " + second;
    case Case::invalidMeetingChunkStatus:
        return "meeting chunks can only be recorded while status is 'recording'; got " + first;
    case Case::invalidTranscriptStatus:
        return "transcript segments can only be added before meeting finalization; got status " + first;
    case Case::closed:
        return "MemoryService is closed";
    }
    return {};
}

MemoryServiceError MemoryServiceError::invalidEventPayload(std::string message) {
    return {Case::invalidEventPayload, std::move(message)};
}
MemoryServiceError MemoryServiceError::invalidTimestamp(std::string text) {
    return {Case::invalidTimestamp, std::move(text)};
}
MemoryServiceError MemoryServiceError::notImplemented(std::string feature) {
    return {Case::notImplemented, std::move(feature)};
}
MemoryServiceError MemoryServiceError::backendRequired(std::string operation) {
    return {Case::backendRequired, std::move(operation)};
}
MemoryServiceError MemoryServiceError::meetingPipelineNotFound(std::string pipelineID) {
    return {Case::meetingPipelineNotFound, std::move(pipelineID)};
}
MemoryServiceError MemoryServiceError::invalidMeetingPipelineStatusTransition(std::string from,
                                                                              std::string to) {
    return {Case::invalidMeetingPipelineStatusTransition, std::move(from), std::move(to)};
}
MemoryServiceError MemoryServiceError::invalidMeetingChunkStatus(std::string status) {
    return {Case::invalidMeetingChunkStatus, std::move(status)};
}
MemoryServiceError MemoryServiceError::invalidTranscriptStatus(std::string status) {
    return {Case::invalidTranscriptStatus, std::move(status)};
}
MemoryServiceError MemoryServiceError::closed() {
    return {Case::closed, {}};
}

} // namespace kelvor
