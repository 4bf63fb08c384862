#include "inference/ModelFormat.h"
#include "util/Json.h"
#include "util/Regex.h"
#include "util/Text.h"

#include <cstdlib>

namespace kelvor {

namespace {

// The patterns are constants: failing to compile one is a programming error.
Regex constantPattern(std::string_view pattern) {
    try {
        return Regex(pattern, {.dotAll = true});
    } catch (const RegexError&) {
        std::abort();
    }
}

const Regex& functionPattern() {
    static const Regex pattern = constantPattern("<function=([^>]+)>(.*?)(?:</function>|$)");
    return pattern;
}

const Regex& parameterPattern() {
    static const Regex pattern =
        constantPattern("<parameter=([^>]+)>(.*?)(?:</parameter>|(?=<parameter=)|(?=</function>)|$)");
    return pattern;
}

} // namespace

nlohmann::json decodeParameterValue(std::string_view raw) {
    const std::string_view value = trimmedView(raw);
    if (auto parsed = readJson(value, JsonFragments::allowed)) {
        return std::move(*parsed);
    }
    return nlohmann::json(std::string(value));
}

std::vector<ToolCall> ModelFormat::parseXMLToolCalls(std::string_view body) {
    std::vector<ToolCall> calls;
    for (const RegexMatch& function : functionPattern().findAll(body)) {
        if (!function.matched(1) || !function.matched(2)) {
            continue;
        }
        ToolCall call{trimmed(function.groups[1]->text), nlohmann::json::object()};
        for (const RegexMatch& parameter : parameterPattern().findAll(function.groups[2]->text)) {
            if (!parameter.matched(1) || !parameter.matched(2)) {
                continue;
            }
            call.arguments[trimmed(parameter.groups[1]->text)] =
                decodeParameterValue(parameter.groups[2]->text);
        }
        calls.push_back(std::move(call));
    }
    return calls;
}

std::vector<ToolCall> ModelFormat::parseJSONToolCalls(std::string_view body, std::string_view argumentsKey,
                                                      bool toolCallsArray) {
    const auto parsed = readJson(body, JsonFragments::allowed);
    if (!parsed) {
        return {};
    }
    std::vector<const nlohmann::json*> candidates;
    if (toolCallsArray && parsed->is_array()) {
        for (const auto& element : *parsed) {
            candidates.push_back(&element);
        }
    } else {
        candidates.push_back(&*parsed);
    }
    std::vector<ToolCall> calls;
    for (const nlohmann::json* candidate : candidates) {
        if (!candidate->is_object() || candidate->empty()) {
            continue;
        }
        const auto name = candidate->find("name");
        if (name == candidate->end() || !name->is_string()) {
            continue;
        }
        nlohmann::json arguments = nlohmann::json::object();
        if (const auto entry = candidate->find(std::string(argumentsKey)); entry != candidate->end()) {
            arguments = *entry;
        }
        if (arguments.is_null()) {
            arguments = nlohmann::json::object();
        } else if (arguments.is_string()) {
            if (auto inner = readJson(arguments.get_ref<const std::string&>(), JsonFragments::allowed)) {
                arguments = std::move(*inner);
            }
        }
        if (!arguments.is_object()) {
            arguments = nlohmann::json::object();
        }
        calls.push_back(ToolCall{name->get<std::string>(), std::move(arguments)});
    }
    return calls;
}

std::vector<ToolCall> ModelFormat::parseToolCallBody(std::string_view body) const {
    if (toolCallFormat == "xml_coder") {
        return parseXMLToolCalls(body);
    }
    return parseJSONToolCalls(body, argumentsKey, toolCallsArray);
}

ModelFormat::ExtractedToolCalls ModelFormat::extractToolCalls(std::string_view text) const {
    ExtractedToolCalls result;
    if (!toolCallOpen || !toolCallClose || toolCallOpen->empty() || toolCallClose->empty()) {
        std::string prose = trimmed(text);
        if (!prose.empty()) {
            result.prose = std::move(prose);
        }
        return result;
    }
    std::vector<std::string_view> segments;
    std::size_t position = 0;
    while (position < text.size()) {
        const std::size_t open = text.find(*toolCallOpen, position);
        if (open == std::string_view::npos) {
            segments.push_back(text.substr(position));
            break;
        }
        segments.push_back(text.substr(position, open - position));
        const std::size_t bodyStart = open + toolCallOpen->size();
        const std::size_t close = text.find(*toolCallClose, bodyStart);
        if (close == std::string_view::npos) {
            break;
        }
        for (ToolCall& call : parseToolCallBody(trimmedView(text.substr(bodyStart, close - bodyStart)))) {
            result.calls.push_back(std::move(call));
        }
        position = close + toolCallClose->size();
    }
    std::string prose;
    for (const std::string_view segment : segments) {
        const std::string_view piece = trimmedView(segment);
        if (piece.empty()) {
            continue;
        }
        if (!prose.empty()) {
            prose.push_back(' ');
        }
        prose.append(piece);
    }
    if (!prose.empty()) {
        result.prose = std::move(prose);
    }
    return result;
}

} // namespace kelvor
