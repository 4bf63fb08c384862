#pragma once

#include "util/Regex.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelvor::toolkit {

// Cuts normalized text into the words that BPE encodes one by one: pattern
// splits and the byte-level step, in the order tokenizer.json lists them.
class PreTokenizer {
public:
    // What happens to the pattern's matches (or, inverted, to the text between them).
    enum class Behavior { removed, isolated, mergedWithPrevious, mergedWithNext, contiguous };

    struct RegexPattern {
        Regex regex;
    };
    struct LiteralPattern {
        std::string text;
    };
    struct Split {
        std::variant<RegexPattern, LiteralPattern> pattern;
        Behavior behavior = Behavior::isolated;
        bool invert = false;
    };
    struct ByteLevel {
        bool addPrefixSpace = false;
        // The byte-level step's own word pattern, when it uses one.
        std::optional<Regex> regex;
    };
    using Step = std::variant<Split, ByteLevel>;

    PreTokenizer() = default;
    // Reads the "pre_tokenizer" member of tokenizer.json (null for none).
    // Throws TokenizerError for malformed or unsupported pre-tokenizers.
    static PreTokenizer fromJson(const nlohmann::json& config);

    // The words of the (valid UTF-8) text, empty words dropped. A pattern
    // that backtracks without bound throws RegexError.
    [[nodiscard]] std::vector<std::string> split(std::string_view text) const;

private:
    static void collect(const nlohmann::json& config, int depth, std::vector<Step>& steps);

    std::vector<Step> steps_;
};

} // namespace kelvor::toolkit
