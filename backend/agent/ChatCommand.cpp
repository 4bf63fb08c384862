#include "agent/ChatCommand.h"

#include "util/Text.h"

#include <charconv>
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

// An optional sign and ASCII digits only, within 64 bits.
std::optional<std::int64_t> signedDecimal(std::string_view text) {
    std::string digits;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        if (text.front() == '-') {
            digits.push_back('-');
        }
        text.remove_prefix(1);
    }
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    digits.append(text);
    std::int64_t value = 0;
    const char* last = digits.data() + digits.size();
    const auto [end, error] = std::from_chars(digits.data(), last, value);
    if (error != std::errc() || end != last) {
        return std::nullopt;
    }
    return value;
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
            if (const auto id = signedDecimal(tokens[2])) {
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
