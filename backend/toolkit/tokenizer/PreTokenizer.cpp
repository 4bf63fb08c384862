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

// Compiles a pattern of the file; a pattern that does not compile makes the file unusable.
Regex compiled(std::string_view pattern) {
    try {
        return Regex(pattern);
    } catch (const RegexError& error) {
        throw TokenizerError("pre-tokenizer pattern does not compile: " + error.detail());
    }
}

using SegmentSink = std::function<void(const Segment&)>;

// Hands over the non-empty matches of a pattern in the text, left to right.
void forEachMatch(std::string_view text, const PreTokenizer::Split& split,
                  const std::function<void(std::size_t, std::size_t)>& onMatch) {
    if (const auto* regex = std::get_if<PreTokenizer::RegexPattern>(&split.pattern)) {
        try {
            regex->regex.forEachMatch(text, [&](const RegexMatch& match) {
                if (match.end() > match.begin()) {
                    onMatch(match.begin(), match.end());
                }
            });
        } catch (const RegexError& error) {
            // A pattern from the file that backtracks without bound makes the file unusable.
            throw TokenizerError("pre-tokenizer pattern failed: " + error.detail());
        }
        return;
    }
    const std::string& literal = std::get<PreTokenizer::LiteralPattern>(split.pattern).text;
    if (literal.empty()) {
        return;
    }
    for (std::size_t at = text.find(literal); at != std::string_view::npos;
         at = text.find(literal, at + literal.size())) {
        onMatch(at, at + literal.size());
    }
}

// The whole text as alternating runs of matches and the text between them.
void forEachSegment(std::string_view text, const PreTokenizer::Split& split, const SegmentSink& onSegment) {
    std::size_t at = 0;
    forEachMatch(text, split, [&](std::size_t begin, std::size_t end) {
        if (begin > at) {
            onSegment({at, begin, split.invert});
        }
        onSegment({begin, end, !split.invert});
        at = end;
    });
    if (at < text.size()) {
        onSegment({at, text.size(), split.invert});
    }
}

// Applies a split behaviour to segments as they arrive, holding back at most one.
class BehaviorFilter {
public:
    BehaviorFilter(PreTokenizer::Behavior behavior, SegmentSink out)
        : behavior_(behavior), out_(std::move(out)) {}

    void add(const Segment& s) {
        using Behavior = PreTokenizer::Behavior;
        switch (behavior_) {
        case Behavior::isolated:
            out_(s);
            return;
        case Behavior::removed:
            if (!s.match) {
                out_(s);
            }
            return;
        case Behavior::mergedWithPrevious:
            // A match joins the segment before it unless that one is a match too.
            if (s.match && pending_ && !previousMatch_) {
                pending_->end = s.end;
            } else {
                hold(s);
            }
            previousMatch_ = s.match;
            return;
        case Behavior::mergedWithNext:
            // A match takes in the segment after it unless that one is a match too.
            if (pending_ && pending_->match && !s.match) {
                pending_ = Segment{pending_->begin, s.end, false};
            } else {
                hold(s);
            }
            return;
        case Behavior::contiguous:
            if (s.match && previousMatch_ && pending_) {
                pending_->end = s.end;
            } else {
                hold(s);
            }
            previousMatch_ = s.match;
            return;
        }
    }

    void finish() {
        if (pending_) {
            out_(*pending_);
            pending_.reset();
        }
    }

private:
    void hold(const Segment& s) {
        finish();
        pending_ = s;
    }

    PreTokenizer::Behavior behavior_;
    SegmentSink out_;
    std::optional<Segment> pending_;
    bool previousMatch_ = false;
};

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

void PreTokenizer::forEachWord(std::string_view text, const WordSink& onWord) const {
    if (!text.empty()) {
        runStep(0, text, onWord);
    }
}

std::vector<std::string> PreTokenizer::split(std::string_view text) const {
    std::vector<std::string> words;
    forEachWord(text, [&words](std::string_view word) { words.emplace_back(word); });
    return words;
}

void PreTokenizer::runStep(std::size_t index, std::string_view piece, const WordSink& onWord) const {
    if (index == steps_.size()) {
        onWord(piece);
        return;
    }
    const auto next = [&](std::string_view part) {
        if (!part.empty()) {
            runStep(index + 1, part, onWord);
        }
    };
    if (const auto* split = std::get_if<Split>(&steps_[index])) {
        BehaviorFilter filter(split->behavior,
                              [&](const Segment& s) { next(piece.substr(s.begin, s.end - s.begin)); });
        forEachSegment(piece, *split, [&](const Segment& s) { filter.add(s); });
        filter.finish();
        return;
    }
    const auto& byteLevel = std::get<ByteLevel>(steps_[index]);
    const ByteLevelAlphabet& alphabet = ByteLevelAlphabet::instance();
    // Only this piece is copied, and only when it gains a leading space.
    std::string prefixed;
    if (byteLevel.addPrefixSpace && piece.front() != ' ') {
        prefixed.reserve(piece.size() + 1);
        prefixed.push_back(' ');
        prefixed.append(piece);
        piece = prefixed;
    }
    std::string encoded;
    const auto emit = [&](std::string_view word) {
        encoded = alphabet.encode(word);
        next(encoded);
    };
    if (!byteLevel.regex) {
        emit(piece);
        return;
    }
    std::size_t at = 0;
    const auto onMatch = [&](const RegexMatch& match) {
        if (match.end() == match.begin()) {
            return;
        }
        if (match.begin() > at) {
            emit(piece.substr(at, match.begin() - at));
        }
        emit(piece.substr(match.begin(), match.end() - match.begin()));
        at = match.end();
    };
    try {
        byteLevel.regex->forEachMatch(piece, onMatch);
    } catch (const RegexError& error) {
        throw TokenizerError("pre-tokenizer pattern failed: " + error.detail());
    }
    if (at < piece.size()) {
        emit(piece.substr(at));
    }
}

} // namespace kelvor::toolkit
