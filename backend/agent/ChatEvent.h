#pragma once

#include "util/Error.h"

#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

namespace kelvor {

// One item of a chat turn's stream, in the order a turn produces them:
// queued/started (only when the turn waited), the agent's tokens and tool
// items, compacting/compacted (only when a compaction went ahead), final.
struct ChatEvent {
    struct ToolStarted {
        std::string name;
        nlohmann::json arguments; // an object
        friend bool operator==(const ToolStarted&, const ToolStarted&) = default;
    };
    struct ToolFinished {
        std::string name;
        std::string result;
        friend bool operator==(const ToolFinished&, const ToolFinished&) = default;
    };
    struct Token {
        std::string text;
        friend bool operator==(const Token&, const Token&) = default;
    };
    struct Final {
        std::string text;
        friend bool operator==(const Final&, const Final&) = default;
    };
    struct Queued {
        friend bool operator==(const Queued&, const Queued&) = default;
    };
    struct Started {
        friend bool operator==(const Started&, const Started&) = default;
    };
    struct Compacting {
        friend bool operator==(const Compacting&, const Compacting&) = default;
    };
    struct Compacted {
        friend bool operator==(const Compacted&, const Compacted&) = default;
    };

    using Value =
        std::variant<ToolStarted, ToolFinished, Token, Final, Queued, Started, Compacting, Compacted>;
    Value value;

    friend bool operator==(const ChatEvent&, const ChatEvent&) = default;
};

// Why a chat turn cannot go ahead. what() is the text shown to the user.
class ChatError : public Error {
public:
    enum class Case {
        invalidCommand,
        attachmentsNotReady,
        attachmentNotFound,
        attachmentSessionMismatch,
        turnInProgress
    };

    static ChatError invalidCommand(std::string reply);
    static ChatError attachmentsNotReady(std::vector<std::string> attachmentIDs);
    static ChatError attachmentNotFound(std::string attachmentID);
    static ChatError attachmentSessionMismatch(std::string attachmentID);
    static ChatError turnInProgress();

    [[nodiscard]] Case which() const noexcept { return case_; }
    // The ids (one for the single-attachment cases), or the command reply.
    [[nodiscard]] const std::vector<std::string>& payload() const noexcept { return payload_; }

    friend bool operator==(const ChatError& a, const ChatError& b) {
        return a.case_ == b.case_ && a.payload_ == b.payload_;
    }

private:
    ChatError(Case which, std::vector<std::string> payload);
    static std::string text(Case which, const std::vector<std::string>& payload);

    Case case_;
    std::vector<std::string> payload_;
};

} // namespace kelvor
