#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kelvor {

// A maintenance command typed into the chat instead of a question.
struct ChatCommand {
    struct DeleteEvent {
        std::int64_t id;
        friend bool operator==(const DeleteEvent&, const DeleteEvent&) = default;
    };
    struct DeleteEntity {
        std::string id;
        friend bool operator==(const DeleteEntity&, const DeleteEntity&) = default;
    };
    struct ClearDatabase {
        bool confirmed;
        friend bool operator==(const ClearDatabase&, const ClearDatabase&) = default;
    };
    struct Quit {
        friend bool operator==(const Quit&, const Quit&) = default;
    };

    std::variant<DeleteEvent, DeleteEntity, ClearDatabase, Quit> value;
    friend bool operator==(const ChatCommand&, const ChatCommand&) = default;
};

// Recognises "/quit", "/delete event <id>", "/delete entity <id>" and
// "/cleardb [yes …]" (trimmed, tokens split at blanks, exact case). Anything
// else, slashes included, is an ordinary message. Pure.
struct ChatCommandParser {
    static std::optional<ChatCommand> parse(std::string_view text);
};

} // namespace kelvor
