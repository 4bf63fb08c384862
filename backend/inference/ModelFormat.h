#pragma once

#include "inference/Vocabulary.h"

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvor {

// One model family's output conventions: the tags around hidden reasoning and
// around tool calls, and how a tool-call block's body is written.
struct ModelFormat {
    std::string name;
    std::optional<std::string> thinkOpen;
    std::optional<std::string> thinkClose;
    // The chat template's thinking switch; carried along, prompts are rendered without it.
    std::optional<std::string> thinkingTemplateKwarg;
    std::optional<std::string> toolCallOpen;
    std::optional<std::string> toolCallClose;
    // "xml_coder" selects the function/parameter markup; anything else a JSON body.
    std::string toolCallFormat;
    // For JSON bodies: the key holding the arguments, and whether a body may be an array of calls.
    std::string argumentsKey;
    bool toolCallsArray = false;

    bool operator==(const ModelFormat&) const = default;

    static const ModelFormat& defaultFormat();

    // Lower-case key to format.
    static const std::map<std::string, ModelFormat>& registry();

    // The format whose key (longest first) occurs in the lower-cased id; the
    // default format when none does.
    static ModelFormat forModelID(std::string_view modelID);

    // The trimmed text of the first think section of a complete reply (to the
    // end of the text when it is not closed); nothing when absent or blank.
    std::optional<std::string> extractThinking(std::string_view text) const;

    struct ExtractedToolCalls {
        std::optional<std::string> prose;
        std::vector<ToolCall> calls;
    };

    // Splits a complete reply into prose and tool calls. An unterminated block
    // and everything after it are dropped.
    ExtractedToolCalls extractToolCalls(std::string_view text) const;

    // The calls of one block body in this format's style.
    std::vector<ToolCall> parseToolCallBody(std::string_view body) const;

    // Reads <function=name><parameter=key>value</parameter></function> elements.
    static std::vector<ToolCall> parseXMLToolCalls(std::string_view body);

    // Reads {"name": ..., argumentsKey: {...}} objects (or an array of them when allowed).
    static std::vector<ToolCall> parseJSONToolCalls(std::string_view body, std::string_view argumentsKey,
                                                    bool toolCallsArray);
};

// One parameter value: JSON (bare scalars included) when it parses, otherwise
// the trimmed text itself.
nlohmann::json decodeParameterValue(std::string_view raw);

} // namespace kelvor
