#include "agent/ChatCommand.h"

#include "util/Numbers.h"
#include "util/Text.h"

#include <vector>

namespace kelvor {

namespace {

std::vector<std::string> blankSeparated(std::string_view text) {
    std::vector<std::string> tokens;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find(' ', start), text.size());
        if (end > start) {
            tokens.emplace_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return tokens;
}

} // namespace

std::optional<ChatCommand> ChatCommandParser::parse(std::string_view text) {
    const std::string command = trimmed(text);
    if (!command.starts_with('/')) {
        return std::nullopt;
    }
    if (command == "/quit") {
        return ChatCommand{ChatCommand::Quit{}};
    }
    const std::vector<std::string> tokens = blankSeparated(command);
    if (tokens.empty()) {
        return std::nullopt;
    }
    if (tokens[0] == "/delete") {
        if (tokens.size() != 3) {
            return std::nullopt;
        }
        if (tokens[1] == "event") {
            if (const auto id = signedDecimalInteger(tokens[2])) {
                return ChatCommand{ChatCommand::DeleteEvent{*id}};
            }
            return std::nullopt;
        }
        if (tokens[1] == "entity") {
            return ChatCommand{ChatCommand::DeleteEntity{tokens[2]}};
        }
        return std::nullopt;
    }
    if (tokens[0] == "/cleardb") {
        return ChatCommand{ChatCommand::ClearDatabase{tokens.size() >= 2 && tokens[1] == "yes"}};
    }
    return std::nullopt;
}

} // namespace kelvor
