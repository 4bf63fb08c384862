#include "toolkit/tokenizer/PreTokenizer.h"

#include "toolkit/tokenizer/ByteLevelAlphabet.h"
#include "toolkit/tokenizer/JsonFields.h"
#include "toolkit/tokenizer/TokenizerError.h"

namespace kelvor::toolkit {

namespace {

// The word pattern of GPT-2's byte-level pre-tokenizer.
constexpr std::string_view byteLevelPattern =
    R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";

struct Segment {
    std::size_t begin;
    std::size_t end;
    bool match;
};

PreTokenizer::Behavior behaviorFrom(const std::string& name) {
    if (name == "Removed") {
        return PreTokenizer::Behavior::removed;
    }
    if (name == "Isolated") {
        return PreTokenizer::Behavior::isolated;
    }
    if (name == "MergedWithPrevious") {
        return PreTokenizer::Behavior::mergedWithPrevious;
    }
    if (name == "MergedWithNext") {
        return PreTokenizer::Behavior::mergedWithNext;
    }
    if (name == "Contiguous") {
        return PreTokenizer::Behavior::contiguous;
    }
    throw TokenizerError("unsupported split behavior \"" + name + "\"");
}

using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;

// Compiles a pattern of the file; a pattern that does not compile makes the file unusable.
Regex compiled(std::string_view pattern) {
    try {
        return Regex(pattern);
    } catch (const RegexError& error) {
        throw TokenizerError("pre-tokenizer pattern does not compile: " + error.detail());
    }
}

Ranges regexMatches(std::string_view text, const Regex& regex) {
    Ranges ranges;
    for (const RegexMatch& match : regex.findAll(text)) {
        if (match.end() > match.begin()) {
            ranges.emplace_back(match.begin(), match.end());
        }
    }
    return ranges;
}

Ranges literalMatches(std::string_view text, std::string_view literal) {
    Ranges matches;
    if (literal.empty()) {
        return matches;
    }
    std::size_t at = text.find(literal);
    while (at != std::string_view::npos) {
        matches.emplace_back(at, at + literal.size());
        at = text.find(literal, at + literal.size());
    }
    return matches;
}

// The whole text as alternating runs of matches and the text between them.
std::vector<Segment> segmentsOf(std::string_view text, const Ranges& matches, bool invert) {
    std::vector<Segment> segments;
    std::size_t at = 0;
    for (const auto& [begin, end] : matches) {
        if (begin > at) {
            segments.push_back({at, begin, invert});
        }
        segments.push_back({begin, end, !invert});
        at = end;
    }
    if (at < text.size()) {
        segments.push_back({at, text.size(), invert});
    }
    return segments;
}

std::vector<Segment> applyBehavior(std::vector<Segment> segments, PreTokenizer::Behavior behavior) {
    using Behavior = PreTokenizer::Behavior;
    std::vector<Segment> out;
    out.reserve(segments.size());
    switch (behavior) {
    case Behavior::isolated:
        return segments;
    case Behavior::removed:
        for (const Segment& s : segments) {
            if (!s.match) {
                out.push_back(s);
            }
        }
        return out;
    case Behavior::mergedWithPrevious: {
        bool previousMatch = false;
        for (const Segment& s : segments) {
            if (s.match && !previousMatch && !out.empty()) {
                out.back().end = s.end;
            } else {
                out.push_back(s);
            }
            previousMatch = s.match;
        }
        return out;
    }
    case Behavior::mergedWithNext: {
        bool nextMatch = false;
        for (auto it = segments.rbegin(); it != segments.rend(); ++it) {
            if (it->match && !nextMatch && !out.empty()) {
                out.back().begin = it->begin;
            } else {
                out.push_back(*it);
            }
            nextMatch = it->match;
        }
        return {out.rbegin(), out.rend()};
    }
    case Behavior::contiguous: {
        bool previousMatch = false;
        for (const Segment& s : segments) {
            if (s.match && previousMatch) {
                out.back().end = s.end;
            } else {
                out.push_back(s);
            }
            previousMatch = s.match;
        }
        return out;
    }
    }
    return segments;
}

void splitInto(std::string_view piece, const Ranges& matches, bool invert, PreTokenizer::Behavior behavior,
               std::vector<std::string>& out) {
    for (const Segment& s : applyBehavior(segmentsOf(piece, matches, invert), behavior)) {
        if (s.end > s.begin) {
            out.emplace_back(piece.substr(s.begin, s.end - s.begin));
        }
    }
}

} // namespace

PreTokenizer PreTokenizer::fromJson(const nlohmann::json& config) {
    PreTokenizer preTokenizer;
    if (!config.is_null()) {
        collect(config, 0, preTokenizer.steps_);
    }
    return preTokenizer;
}

void PreTokenizer::collect(const nlohmann::json& config, int depth, std::vector<Step>& steps) {
    const std::string where = "pre_tokenizer";
    if (depth > jsonfields::maxNesting) {
        throw TokenizerError("pre-tokenizer sequences are nested too deeply");
    }
    jsonfields::requireObject(config, where);
    const std::string type = jsonfields::requireString(config, "type", where);
    if (type == "Sequence") {
        const nlohmann::json& inner = jsonfields::require(config, "pretokenizers", where);
        jsonfields::requireArray(inner, where + ".pretokenizers");
        for (const nlohmann::json& each : inner) {
            collect(each, depth + 1, steps);
        }
    } else if (type == "Split") {
        const nlohmann::json& pattern = jsonfields::require(config, "pattern", where);
        jsonfields::requireObject(pattern, where + ".pattern");
        Split split{LiteralPattern{}, behaviorFrom(jsonfields::requireString(config, "behavior", where)),
                    jsonfields::optionalBool(config, "invert", where, false)};
        if (jsonfields::find(pattern, "Regex") != nullptr) {
            split.pattern =
                RegexPattern{compiled(jsonfields::requireString(pattern, "Regex", where + ".pattern"))};
        } else if (jsonfields::find(pattern, "String") != nullptr) {
            split.pattern = LiteralPattern{jsonfields::requireString(pattern, "String", where + ".pattern")};
        } else {
            throw TokenizerError(where + ".pattern must hold a Regex or a String");
        }
        steps.emplace_back(std::move(split));
    } else if (type == "ByteLevel") {
        ByteLevel byteLevel;
        byteLevel.addPrefixSpace = jsonfields::optionalBool(config, "add_prefix_space", where, false);
        if (jsonfields::optionalBool(config, "use_regex", where, true)) {
            byteLevel.regex.emplace(compiled(byteLevelPattern));
        }
        steps.emplace_back(std::move(byteLevel));
    } else {
        throw TokenizerError("unsupported pre-tokenizer type \"" + type + "\"");
    }
}

std::vector<std::string> PreTokenizer::split(std::string_view text) const {
    std::vector<std::string> pieces;
    if (!text.empty()) {
        pieces.emplace_back(text);
    }
    for (const Step& step : steps_) {
        std::vector<std::string> next;
        next.reserve(pieces.size());
        if (const auto* split = std::get_if<Split>(&step)) {
            for (const std::string& piece : pieces) {
                const auto matches =
                    std::holds_alternative<RegexPattern>(split->pattern)
                        ? regexMatches(piece, std::get<RegexPattern>(split->pattern).regex)
                        : literalMatches(piece, std::get<LiteralPattern>(split->pattern).text);
                splitInto(piece, matches, split->invert, split->behavior, next);
            }
        } else {
            const auto& byteLevel = std::get<ByteLevel>(step);
            const ByteLevelAlphabet& alphabet = ByteLevelAlphabet::instance();
            std::vector<std::string> words;
            for (std::string& piece : pieces) {
                if (byteLevel.addPrefixSpace && piece.front() != ' ') {
                    piece.insert(piece.begin(), ' ');
                }
                if (byteLevel.regex) {
                    words.clear();
                    splitInto(piece, regexMatches(piece, *byteLevel.regex), false, Behavior::isolated, words);
                    for (const std::string& word : words) {
                        next.push_back(alphabet.encode(word));
                    }
                } else {
                    next.push_back(alphabet.encode(piece));
                }
            }
        }
        pieces = std::move(next);
    }
    return pieces;
}

} // namespace kelvor::toolkit
