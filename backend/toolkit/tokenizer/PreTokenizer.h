#pragma once

#include "util/Regex.h"

#include <functional>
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

    // Hands each word of the (valid UTF-8) text to onWord in order, empty words dropped; the view
    // is valid during the call only. Words are cut as views of the text, so memory stays small
    // whatever its length. A pattern that hits the match limit throws TokenizerError.
    using WordSink = std::function<void(std::string_view word)>;
    void forEachWord(std::string_view text, const WordSink& onWord) const;
    // The words collected (for tests and small texts).
    [[nodiscard]] std::vector<std::string> split(std::string_view text) const;

private:
    static void collect(const nlohmann::json& config, int depth, std::vector<Step>& steps);
    void runStep(std::size_t index, std::string_view piece, const WordSink& onWord) const;

    std::vector<Step> steps_;
};

} // namespace kelvor::toolkit
