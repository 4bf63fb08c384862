#pragma once

#include "util/Error.h"

#include <string>

namespace kelvor {

// Every refusal of the memory service. Equal when the case and the payloads are.
class MemoryServiceError : public Error {
public:
    enum class Case {
        invalidEventPayload,
        invalidTimestamp,
        notImplemented,
        backendRequired,
        meetingPipelineNotFound,
        invalidMeetingPipelineStatusTransition,
        invalidMeetingChunkStatus,
        invalidTranscriptStatus,
        closed,
    };

    static MemoryServiceError invalidEventPayload(std::string message);
    static MemoryServiceError invalidTimestamp(std::string text);
    static MemoryServiceError notImplemented(std::string feature);
    static MemoryServiceError backendRequired(std::string operation);
    static MemoryServiceError meetingPipelineNotFound(std::string pipelineID);
    static MemoryServiceError invalidMeetingPipelineStatusTransition(std::string from, std::string to);
    static MemoryServiceError invalidMeetingChunkStatus(std::string status);
    static MemoryServiceError invalidTranscriptStatus(std::string status);
    static MemoryServiceError closed();

    [[nodiscard]] Case which() const noexcept { return case_; }
    // The case's payload: the first and, for a status transition, second text.
    [[nodiscard]] const std::string& first() const noexcept { return first_; }
    [[nodiscard]] const std::string& second() const noexcept { return second_; }

    friend bool operator==(const MemoryServiceError& a, const MemoryServiceError& b) {
        return a.case_ == b.case_ && a.first_ == b.first_ && a.second_ == b.second_;
    }

private:
    MemoryServiceError(Case which, std::string first, std::string second = {});
    static std::string message(Case which, const std::string& first, const std::string& second);

    Case case_;
    std::string first_;
    std::string second_;
};

} // namespace kelvor
