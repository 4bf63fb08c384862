#include "inference/IncrementalDetokenizer.h"

#include "util/Utf8.h"

#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

using namespace kelvor;

namespace {

// A byte-level tokenizer: each id stands for a byte string; decode joins the
// bytes and, like real byte-level tokenizers, shows ill-formed UTF-8 as U+FFFD
// (or, in raw mode, returns the bytes unchanged).
class ByteTokenizer : public TokenizerBridge {
public:
    ByteTokenizer(std::vector<std::string> vocabulary, bool raw)
        : vocabulary_(std::move(vocabulary)), raw_(raw) {}

    std::string decode(std::span<const TokenId> ids) const override {
        std::string bytes;
        for (const TokenId id : ids) {
            bytes += vocabulary_.at(static_cast<std::size_t>(id));
        }
        return raw_ ? bytes : utf8Repaired(bytes);
    }

    std::size_t size() const { return vocabulary_.size(); }

private:
    std::vector<std::string> vocabulary_;
    bool raw_;
};

const std::vector<std::string> vocabulary = {
    "a",
    " b",
    "\n",
    "",
    "\xE2",
    "\x82",
    "\xAC", // 3..6: empty, the three bytes of the euro sign
    "e",
    "\xCC\x81", // 7, 8: e and a combining acute accent
    "\xF0\x9F\x91\xA8",
    "\xE2\x80\x8D",
    "\xF0\x9F\x91\xA9", // 9..11: man, ZWJ, woman
    "\xF0\x9F\x87\xAB",
    "\xF0\x9F\x87\xB7", // 12, 13: the regional indicators of a flag
    "\xE0\xA4\x95",
    "\xE0\xA5\x8D",
    "\xE0\xA4\xB7", // 14..16: Devanagari ka, virama, ssa
    "\xF0\x9F",
    "\x98\x80",     // 17, 18: an emoji split in two
    "\xEF\xBF\xBD", // 19: a real replacement character
    "x ",
    " ",
    "\xCC", // 20..22: 22 is half of the accent
};

struct Outcome {
    std::vector<std::optional<std::string>> results;
    std::string joined;
};

Outcome runAll(IncrementalDetokenizer& detokenizer, const std::vector<TokenId>& tokens) {
    Outcome run;
    for (const TokenId token : tokens) {
        detokenizer.append(token);
        auto piece = detokenizer.next();
        if (piece) {
            run.joined += *piece;
        }
        run.results.push_back(std::move(piece));
    }
    run.joined += detokenizer.flush();
    return run;
}

std::shared_ptr<ByteTokenizer> tokenizer(bool raw = false) {
    return std::make_shared<ByteTokenizer>(vocabulary, raw);
}

TEST(IncrementalDetokenizer, HoldsAMultiByteCharacterUntilComplete) {
    for (const bool raw : {false, true}) {
        IncrementalDetokenizer d(tokenizer(raw));
        const Outcome run = runAll(d, {0, 4, 5, 6, 0});
        ASSERT_EQ(run.results.size(), 5u);
        EXPECT_EQ(run.results[0], "a");
        EXPECT_EQ(run.results[1], std::nullopt);
        EXPECT_EQ(run.results[2], std::nullopt);
        EXPECT_EQ(run.results[3], "\xE2\x82\xAC");
        EXPECT_EQ(run.results[4], "a");
    }
}

TEST(IncrementalDetokenizer, TokensThatOnlyExtendTheLastCharacterAreNotLost) {
    const std::vector<std::pair<std::vector<TokenId>, std::vector<std::string>>> cases = {
        {{7, 8}, {"e", "\xCC\x81"}},
        {{9, 10, 11}, {"\xF0\x9F\x91\xA8", "\xE2\x80\x8D", "\xF0\x9F\x91\xA9"}},
        {{12, 13}, {"\xF0\x9F\x87\xAB", "\xF0\x9F\x87\xB7"}},
        {{14, 15, 16}, {"\xE0\xA4\x95", "\xE0\xA5\x8D", "\xE0\xA4\xB7"}},
    };
    for (const auto& [tokens, pieces] : cases) {
        IncrementalDetokenizer d(tokenizer());
        const Outcome run = runAll(d, tokens);
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            EXPECT_EQ(run.results[i], pieces[i]) << "token " << i;
        }
    }
}

TEST(IncrementalDetokenizer, LineFeedStartsASegmentFromTheLastToken) {
    IncrementalDetokenizer d(tokenizer());
    for (const TokenId token : {0, 0}) {
        d.append(token);
        EXPECT_EQ(d.next(), "a");
    }
    d.append(2);
    EXPECT_EQ(d.next(), "\n");
    EXPECT_EQ(d.segment(), "\n");
    d.append(0);
    EXPECT_EQ(d.segmentTokens(), (std::vector<TokenId>{2, 0}));
    EXPECT_EQ(d.next(), "a");
}

TEST(IncrementalDetokenizer, LongSegmentSplitsOnlyAtWhiteSpace) {
    IncrementalDetokenizer d(tokenizer(), 32);
    for (int i = 0; i < 40; ++i) {
        d.append(0);
        EXPECT_EQ(d.next(), "a");
    }
    EXPECT_EQ(d.segmentTokens().size(), 40u);
    d.append(1);
    EXPECT_EQ(d.next(), " b");
    EXPECT_EQ(d.segmentTokens(), (std::vector<TokenId>{1}));
    EXPECT_EQ(d.segment(), " b");
    d.append(0);
    EXPECT_EQ(d.next(), "a");
}

TEST(IncrementalDetokenizer, SilentTokenGivesEmptyText) {
    IncrementalDetokenizer d(tokenizer());
    d.append(3);
    EXPECT_EQ(d.next(), "");
    d.append(0);
    EXPECT_EQ(d.next(), "a");
}

TEST(IncrementalDetokenizer, ReplacementCharacterTheModelProducedSurvivesTheEnd) {
    IncrementalDetokenizer d(tokenizer());
    const Outcome run = runAll(d, {0, 19});
    EXPECT_EQ(run.results[1], std::nullopt);
    EXPECT_EQ(run.joined, "a\xEF\xBF\xBD");
}

TEST(IncrementalDetokenizer, PiecesConcatenateToTheWholeDecode) {
    std::mt19937 random(12345);
    for (const bool raw : {false, true}) {
        const auto bridge = tokenizer(raw);
        for (const std::size_t maxSegment : {1u, 3u, 32u}) {
            for (int trial = 0; trial < 300; ++trial) {
                std::vector<TokenId> tokens(random() % 40);
                for (auto& token : tokens) {
                    token = static_cast<TokenId>(random() % bridge->size());
                }
                IncrementalDetokenizer d(bridge, maxSegment);
                const Outcome run = runAll(d, tokens);
                ASSERT_EQ(run.joined, bridge->decode(tokens)) << "trial " << trial << " raw " << raw;
            }
        }
    }
}

// A tokenizer that rewrites earlier text (here: composes e + accent into one
// code point) breaks the prefix property; the detokenizer must carry on.
class ComposingTokenizer : public TokenizerBridge {
public:
    std::string decode(std::span<const TokenId> ids) const override {
        std::string out;
        for (const TokenId id : ids) {
            if (id == 8 && !out.empty() && out.back() == 'e') {
                out.back() = '\xC3';
                out += '\xA9';
            } else {
                out += vocabulary.at(static_cast<std::size_t>(id));
            }
        }
        return out;
    }
};

TEST(IncrementalDetokenizer, ResynchronisesWhenEarlierTextChanges) {
    IncrementalDetokenizer d(std::make_shared<ComposingTokenizer>());
    d.append(7);
    EXPECT_EQ(d.next(), "e");
    d.append(8);
    EXPECT_TRUE(d.next().has_value());
    d.append(0);
    EXPECT_EQ(d.next(), "a");
}

} // namespace
