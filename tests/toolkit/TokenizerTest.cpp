#include "toolkit/tokenizer/Tokenizer.h"

#include "support/TempDirectory.h"
#include "toolkit/tokenizer/ByteLevelAlphabet.h"
#include "toolkit/tokenizer/TokenizerError.h"
#include "util/Text.h"
#include "util/Utf8.h"

#include <fstream>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <random>

namespace kelvor::toolkit {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Qwen's word pattern.
constexpr const char* qwenPattern =
    R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+)";

// Ids 0-255 are the single bytes in byte order; merged tokens follow.
constexpr TokenId he = 256;
constexpr TokenId ll = 257;
constexpr TokenId hell = 258;
constexpr TokenId hello = 259;
constexpr TokenId spaceW = 260;
constexpr TokenId orr = 261;
constexpr TokenId spaceWor = 262;
constexpr TokenId aa = 263;
constexpr TokenId lo = 264;
constexpr TokenId end = 300;
constexpr TokenId think = 301;
constexpr TokenId mask = 302;
constexpr TokenId cat = 303;

TokenId byte(char c) {
    return static_cast<unsigned char>(c);
}

std::string spell(std::string_view bytes) {
    return ByteLevelAlphabet::instance().encode(bytes);
}

json tinyTokenizer(bool mergesAsPairs = false) {
    json vocab = json::object();
    for (int b = 0; b < 256; ++b) {
        vocab[spell(std::string(1, static_cast<char>(b)))] = b;
    }
    const std::vector<std::pair<std::string, std::string>> merges = {
        {"h", "e"}, {"l", "l"},          {"he", "ll"}, {"hell", "o"}, {spell(" "), "w"},
        {"o", "r"}, {spell(" w"), "or"}, {"a", "a"},   {"l", "o"}};
    json mergeList = json::array();
    TokenId next = 256;
    for (const auto& [a, b] : merges) {
        vocab[a + b] = next++;
        mergeList.push_back(mergesAsPairs ? json::array({a, b}) : json(a + " " + b));
    }
    const auto added = [](TokenId id, const char* content, bool special, bool lstrip, bool rstrip,
                          bool singleWord) {
        return json{{"id", id},          {"content", content}, {"single_word", singleWord},
                    {"lstrip", lstrip},  {"rstrip", rstrip},   {"normalized", false},
                    {"special", special}};
    };
    return json{
        {"version", "1.0"},
        {"truncation", nullptr},
        {"padding", nullptr},
        {"added_tokens", json::array({added(end, "<|end|>", true, false, false, false),
                                      added(think, "<think>", false, false, false, false),
                                      added(mask, "[MASK]", true, true, true, false),
                                      added(cat, "cat", false, false, false, true)})},
        {"normalizer", {{"type", "NFC"}}},
        {"pre_tokenizer",
         {{"type", "Sequence"},
          {"pretokenizers", json::array({{{"type", "Split"},
                                          {"pattern", {{"Regex", qwenPattern}}},
                                          {"behavior", "Isolated"},
                                          {"invert", false}},
                                         {{"type", "ByteLevel"},
                                          {"add_prefix_space", false},
                                          {"trim_offsets", false},
                                          {"use_regex", false}}})}}},
        {"post_processor",
         {{"type", "TemplateProcessing"},
          {"single", json::array({{{"Sequence", {{"id", "A"}, {"type_id", 0}}}},
                                  {{"SpecialToken", {{"id", "<|end|>"}, {"type_id", 0}}}}})},
          {"pair", json::array()},
          {"special_tokens", {{"<|end|>", {{"id", "<|end|>"}, {"ids", {end}}, {"tokens", {"<|end|>"}}}}}}}},
        {"decoder",
         {{"type", "ByteLevel"}, {"add_prefix_space", false}, {"trim_offsets", false}, {"use_regex", false}}},
        {"model",
         {{"type", "BPE"},
          {"dropout", nullptr},
          {"unk_token", nullptr},
          {"continuing_subword_prefix", ""},
          {"end_of_word_suffix", ""},
          {"fuse_unk", false},
          {"byte_fallback", false},
          {"ignore_merges", false},
          {"vocab", vocab},
          {"merges", mergeList}}}};
}

Tokenizer load(const json& tokenizer, const json& config = nullptr) {
    return Tokenizer::fromFiles({tokenizer.dump(), config.is_null() ? std::string() : config.dump(), {}});
}

const Tokenizer& tiny() {
    static const Tokenizer tokenizer = load(tinyTokenizer(), json{{"eos_token", "<|end|>"}});
    return tokenizer;
}

std::vector<TokenId> bytesOf(std::string_view text) {
    std::vector<TokenId> ids;
    for (const char c : text) {
        ids.push_back(byte(c));
    }
    return ids;
}

TEST(TokenizerByteLevelTest, AlphabetMapsBytesLikeGpt2) {
    const ByteLevelAlphabet& alphabet = ByteLevelAlphabet::instance();
    EXPECT_EQ(alphabet.codePoint('A'), U'A');
    EXPECT_EQ(alphabet.codePoint(0x00), U'\u0100');
    EXPECT_EQ(alphabet.codePoint(' '), U'\u0120');  // "Ġ"
    EXPECT_EQ(alphabet.codePoint('\n'), U'\u010A'); // "Ċ"
    EXPECT_EQ(alphabet.codePoint(0x7F), U'\u0121');
    EXPECT_EQ(alphabet.codePoint(0xA0), U'\u0142');
    EXPECT_EQ(alphabet.codePoint(0xAD), U'\u0143');
    EXPECT_EQ(alphabet.codePoint(0xE9), U'\u00E9');
    EXPECT_EQ(alphabet.spelling(' '), "\u0120");
}

TEST(TokenizerByteLevelTest, EveryByteSequenceRoundTrips) {
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all.push_back(static_cast<char>(b));
    }
    const ByteLevelAlphabet& alphabet = ByteLevelAlphabet::instance();
    std::string back;
    ASSERT_TRUE(alphabet.decodeInto(alphabet.encode(all), back));
    EXPECT_EQ(back, all);
    back.clear();
    EXPECT_FALSE(alphabet.decodeInto("ab\u4e2d", back)); // a character outside the alphabet
    EXPECT_TRUE(back.empty());
}

struct EncodeCase {
    const char* name;
    std::string text;
    std::vector<TokenId> ids;
};

void PrintTo(const EncodeCase& c, std::ostream* os) {
    *os << c.name;
}

class TokenizerEncodeTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(TokenizerEncodeTest, EncodesToExpectedIds) {
    const EncodeCase& c = GetParam();
    EXPECT_EQ(tiny().encode(c.text), c.ids);
    EXPECT_EQ(tiny().decode(c.ids), c.text);
}

std::vector<TokenId> concat(std::initializer_list<std::vector<TokenId>> parts) {
    std::vector<TokenId> out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TokenizerEncodeTest,
    ::testing::Values(
        EncodeCase{"Empty", "", {}},
        // Merges apply by rank: he, ll, he+ll, hell+o.
        EncodeCase{"WholeWordMerges", "hello", {hello}},
        // "l l" outranks "l o".
        EncodeCase{"LowerRankWins", "llo", {ll, byte('o')}},
        EncodeCase{"LaterMergeWhenEarlierAbsent", "lo", {lo}},
        // Equal ranks merge leftmost first.
        EncodeCase{"LeftmostOnTies", "aaa", {aa, byte('a')}},
        EncodeCase{"RepeatedPairs", "aaaaa", {aa, aa, byte('a')}},
        // The space joins the following word and is spelled "Ġ".
        EncodeCase{"SpaceStartsWord", "hello world", {hello, spaceWor, byte('l'), byte('d')}},
        EncodeCase{"PatternSplitsDigitsSingly", "he42", {he, byte('4'), byte('2')}},
        EncodeCase{"WhitespaceRunBeforeWord", "he   he", {he, byte(' '), byte(' '), byte(' '), he}},
        EncodeCase{"NewlinesGrouped", "he\n\nhe", {he, byte('\n'), byte('\n'), he}},
        EncodeCase{"MultiByteCharacters", "h\u00e9\u4e2d", concat({{byte('h')}, bytesOf("\u00e9\u4e2d")})},
        EncodeCase{"SpecialTokenInText", "he<|end|>he", {he, end, he}},
        EncodeCase{"NonSpecialAddedToken", "<think>hello", {think, hello}},
        EncodeCase{"UnfinishedMarkerIsText", "<|end|", bytesOf("<|end|")}),
    [](const ::testing::TestParamInfo<EncodeCase>& info) { return std::string(info.param.name); });

TEST(TokenizerTest, WhitespaceBeforeWordSplitsOffLastSpace) {
    // "\s+(?!\S)" leaves the last space to start the next word.
    EXPECT_EQ(tiny().encode("a   hello"),
              (std::vector<TokenId>{byte('a'), byte(' '), byte(' '), byte(' '), hello}));
}

TEST(TokenizerTest, MergesAsPairsEqualMergesAsStrings) {
    const Tokenizer pairs = load(tinyTokenizer(true));
    for (const char* text : {"hello world", "aaaa llo", "x"}) {
        EXPECT_EQ(pairs.encode(text), tiny().encode(text)) << text;
    }
}

TEST(TokenizerTest, ContractionsMatchCaseInsensitively) {
    EXPECT_EQ(tiny().encode("he'LL"), concat({{he}, bytesOf("'LL")}));
    EXPECT_EQ(tiny().encode("he'll"), concat({{he}, bytesOf("'"), {ll}}));
}

TEST(TokenizerTest, NormalizesToNfcBeforeEncoding) {
    // "e" + combining acute becomes the precomposed "é".
    EXPECT_EQ(tiny().encode("e\u0301"), bytesOf("\u00e9"));
    EXPECT_EQ(tiny().decode(tiny().encode("e\u0301")), "\u00e9");
}

TEST(TokenizerTest, InvalidUtf8InputReadsAsReplacementCharacter) {
    EXPECT_EQ(tiny().encode("he\xff"), concat({{he}, bytesOf("\uFFFD")}));
}

TEST(TokenizerTest, PostProcessorTemplateAppliesOnlyWhenAsked) {
    EXPECT_THAT(tiny().encode("he", true), ElementsAre(he, end));
    EXPECT_THAT(tiny().encode("he", false), ElementsAre(he));
}

TEST(TokenizerTest, StripFlagsSwallowSurroundingWhitespace) {
    EXPECT_EQ(tiny().encode("he  [MASK]  he"), (std::vector<TokenId>{he, mask, he}));
    // Whitespace of an unstripped token stays with the text.
    EXPECT_EQ(tiny().encode("he <|end|> he"), (std::vector<TokenId>{he, byte(' '), end, byte(' '), he}));
}

TEST(TokenizerTest, SingleWordTokenMatchesOnlyAsWholeWord) {
    EXPECT_EQ(tiny().encode("cat"), std::vector<TokenId>{cat});
    EXPECT_EQ(tiny().encode("a cat."), concat({{byte('a'), byte(' ')}, {cat}, {byte('.')}}));
    EXPECT_EQ(tiny().encode("cats"), bytesOf("cats"));
    EXPECT_EQ(tiny().encode("scat"), bytesOf("scat"));
}

TEST(TokenizerTest, LongWordsBypassTheCacheWithSameResult) {
    const std::string word(1001, 'a');
    const std::vector<TokenId> ids = tiny().encode(word);
    ASSERT_EQ(ids.size(), 501u);
    EXPECT_EQ(ids.back(), byte('a'));
    EXPECT_EQ(tiny().decode(ids), word);
    EXPECT_EQ(tiny().encode(word), ids);
}

// The tiny tokenizer with merges that build runs of newlines and of "a"
// (doubling, and a run of three), for words whose merges overlap.
json tokenizerWithRunMerges() {
    json tokenizer = tinyTokenizer();
    const std::string nl = spell("\n");
    const std::vector<std::pair<std::string, std::string>> merges = {
        {nl, nl},    {nl + nl, nl + nl}, {nl + nl, nl}, {nl + nl + nl + nl, nl + nl + nl + nl},
        {"aa", "a"}, {"aa", "aa"},       {"h", "a"},    {"a", "h"}};
    TokenId next = 400;
    for (const auto& [a, b] : merges) {
        if (!tokenizer["model"]["vocab"].contains(a + b)) {
            tokenizer["model"]["vocab"][a + b] = next++;
        }
        tokenizer["model"]["merges"].push_back(a + " " + b);
    }
    return tokenizer;
}

// Byte-pair encoding as written down: merge the lowest-ranked adjacent pair,
// the leftmost one among equals, until no pair has a merge.
std::vector<TokenId> referenceEncoding(const json& tokenizer, const Tokenizer& loaded,
                                       std::string_view word) {
    std::map<std::pair<std::string, std::string>, std::size_t> ranks;
    for (const json& merge : tokenizer["model"]["merges"]) {
        const std::string text = merge.get<std::string>();
        const std::size_t space = text.find(' ');
        ranks.try_emplace({text.substr(0, space), text.substr(space + 1)}, ranks.size());
    }
    std::vector<std::string> parts;
    for (const char c : word) {
        parts.push_back(spell(std::string(1, c)));
    }
    for (;;) {
        std::optional<std::size_t> best;
        std::size_t bestRank = 0;
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            const auto found = ranks.find({parts[i], parts[i + 1]});
            if (found != ranks.end() && (!best || found->second < bestRank)) {
                best = i;
                bestRank = found->second;
            }
        }
        if (!best) {
            break;
        }
        parts[*best] += parts[*best + 1];
        parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(*best) + 1);
    }
    std::vector<TokenId> ids;
    for (const std::string& part : parts) {
        ids.push_back(*loaded.tokenToId(part));
    }
    return ids;
}

TEST(TokenizerTest, WordsEncodeAsByteLevelPairEncodingDefinesThem) {
    const json file = tokenizerWithRunMerges();
    const Tokenizer runs = load(file);
    std::mt19937 random(2024);
    std::uniform_int_distribution<int> length(1, 40);
    for (int round = 0; round < 300; ++round) {
        // A word of letters, or a run of newlines (each one word for the pattern).
        const bool newlines = round % 3 == 0;
        const std::string alphabet = newlines ? "\n" : "ahelo";
        std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
        std::string word;
        for (int i = length(random); i > 0; --i) {
            word += alphabet[pick(random)];
        }
        EXPECT_EQ(runs.encode(word), referenceEncoding(file, runs, word)) << word;
    }
}

TEST(TokenizerTest, AMegabyteRunOfOneCharacterEncodesLikeItsPieces) {
    // Runs of 8 newlines never merge across their borders, so a long run is
    // its 8-newline pieces and the rest; each step of the merge is constant
    // work, so a megabyte stays quick however long the run.
    const Tokenizer runs = load(tokenizerWithRunMerges());
    const std::size_t pieces = 131'072;
    const std::size_t rest = 7;
    const std::vector<TokenId> ids = runs.encode(std::string(pieces * 8 + rest, '\n'));
    const std::vector<TokenId> piece = runs.encode(std::string(8, '\n'));
    ASSERT_EQ(piece.size(), 1u);
    std::vector<TokenId> expected(pieces, piece[0]);
    const std::vector<TokenId> tail = runs.encode(std::string(rest, '\n'));
    ASSERT_EQ(tail.size(), 2u); // four and three
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(ids, expected);
}

TEST(TokenizerTest, ArbitraryBytesRoundTripAsRepairedNormalizedText) {
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> length(0, 64);
    std::uniform_int_distribution<int> byteValue(0, 255);
    const std::string alphabet = "he lo<|end|>[MASK]cat \n\t'";
    for (int round = 0; round < 300; ++round) {
        std::string text;
        const int n = length(random);
        for (int i = 0; i < n; ++i) {
            // Mostly raw bytes, sometimes pieces of markers and words.
            const int b = byteValue(random);
            text.push_back(b < 160 ? static_cast<char>(b)
                                   : alphabet[static_cast<std::size_t>(b) % alphabet.size()]);
        }
        const std::vector<TokenId> ids = tiny().encode(text);
        EXPECT_EQ(tiny().decode(ids, false), nfcNormalized(utf8Repaired(text)))
            << ::testing::PrintToString(text);
    }
}

TEST(TokenizerTest, RunawayPatternFailsInsteadOfHanging) {
    json config = tinyTokenizer();
    config["pre_tokenizer"]["pretokenizers"][0]["pattern"]["Regex"] = "(a+)+$";
    const Tokenizer tokenizer = load(config);
    // The file's pattern is at fault, so the tokenizer's own error reports it.
    EXPECT_THROW(static_cast<void>(tokenizer.encode(std::string(40, 'a') + "b")), TokenizerError);
}

TEST(TokenizerDecodeTest, SkipsSpecialTokensOnRequest) {
    const std::vector<TokenId> ids{he, end, think, hello};
    EXPECT_EQ(tiny().decode(ids), "he<|end|><think>hello");
    EXPECT_EQ(tiny().decode(ids, true), "he<think>hello");
}

TEST(TokenizerDecodeTest, IncompleteOrInvalidBytesBecomeReplacementCharacters) {
    const std::vector<TokenId> cjk = bytesOf("\u4e2d"); // three bytes
    EXPECT_EQ(tiny().decode(std::vector<TokenId>{cjk[0], cjk[1]}), "\uFFFD");
    EXPECT_EQ(tiny().decode(std::vector<TokenId>{cjk[0], cjk[1], cjk[2]}), "\u4e2d");
    EXPECT_EQ(tiny().decode(std::vector<TokenId>{byte('a'), 0xFF, byte('b')}), "a\uFFFDb");
    EXPECT_EQ(tiny().decode(std::vector<TokenId>{cjk[0], end}), "\uFFFD<|end|>");
}

TEST(TokenizerDecodeTest, UnknownIdsAreSkipped) {
    EXPECT_EQ(tiny().decode(std::vector<TokenId>{he, -1, 5000, 299, hello}), "hehello");
}

TEST(TokenizerTest, LooksUpTokensBothWays) {
    EXPECT_EQ(tiny().tokenToId("<|end|>"), end);
    EXPECT_EQ(tiny().tokenToId(spell(" w")), spaceW);
    EXPECT_EQ(tiny().tokenToId("absent"), std::nullopt);
    EXPECT_EQ(tiny().idToToken(hello), "hello");
    EXPECT_EQ(tiny().idToToken(think), "<think>");
    EXPECT_EQ(tiny().idToToken(299), std::nullopt);
    EXPECT_TRUE(tiny().isSpecial(end));
    EXPECT_FALSE(tiny().isSpecial(think));
    EXPECT_EQ(tiny().vocabularySize(), static_cast<std::size_t>(cat) + 1);
    EXPECT_EQ(tiny().eosToken(), "<|end|>");
    EXPECT_EQ(tiny().bosToken(), std::nullopt);
    EXPECT_THAT(tiny().eosTokenIds(), ElementsAre(end));
}

TEST(TokenizerTest, SplitSpecialTokensEncodesMarkersAsText) {
    const Tokenizer split = load(tinyTokenizer(), json{{"split_special_tokens", true}});
    EXPECT_EQ(split.encode("<|end|>"), bytesOf("<|end|>"));
    EXPECT_EQ(split.encode("<think>"), std::vector<TokenId>{think});
}

TEST(TokenizerTest, SplitBehaviorsShapeTheWords) {
    // Merges across the delimiter make every word boundary visible in the ids.
    json base = tinyTokenizer();
    json& vocab = base["model"]["vocab"];
    json merges = json::array({"e -", "- -", "- h"});
    vocab["e-"] = 402;
    vocab["--"] = 403;
    vocab["-h"] = 404;
    for (const json& merge : base["model"]["merges"]) {
        merges.push_back(merge);
    }
    base["model"]["merges"] = merges;
    const auto withPreTokenizer = [&](json preTokenizer) {
        json config = base;
        config["pre_tokenizer"] = std::move(preTokenizer);
        return load(config);
    };
    const json byteLevel = {{"type", "ByteLevel"}, {"add_prefix_space", false}, {"use_regex", false}};
    // Encodes its whole input as one word.
    const Tokenizer wholeWords = withPreTokenizer(byteLevel);

    struct Case {
        const char* behavior;
        bool invert;
        std::vector<std::string> words;
    };
    const std::vector<Case> cases = {
        {"Isolated", false, {"he", "-", "he", "-", "-", "he"}},
        {"Removed", false, {"he", "he", "he"}},
        {"MergedWithPrevious", false, {"he-", "he-", "-", "he"}},
        {"MergedWithNext", false, {"he", "-he", "-", "-he"}},
        {"Contiguous", false, {"he", "-", "he", "--", "he"}},
        {"Removed", true, {"-", "-", "-"}},
    };
    for (const Case& c : cases) {
        const Tokenizer tokenizer =
            withPreTokenizer({{"type", "Sequence"},
                              {"pretokenizers", json::array({{{"type", "Split"},
                                                              {"pattern", {{"String", "-"}}},
                                                              {"behavior", c.behavior},
                                                              {"invert", c.invert}},
                                                             byteLevel})}});
        std::vector<TokenId> expected;
        for (const std::string& word : c.words) {
            const auto ids = wholeWords.encode(word);
            expected.insert(expected.end(), ids.begin(), ids.end());
        }
        EXPECT_EQ(tokenizer.encode("he-he--he"), expected) << c.behavior << (c.invert ? " inverted" : "");
    }
    // The words really differ: "he-" merges across the delimiter.
    EXPECT_EQ(wholeWords.encode("he-"), (std::vector<TokenId>{byte('h'), 402}));
}

TEST(TokenizerTest, ByteLevelPrefixSpaceAndOwnPattern) {
    json config = tinyTokenizer();
    config["pre_tokenizer"] = {{"type", "ByteLevel"}, {"add_prefix_space", true}, {"use_regex", true}};
    const Tokenizer tokenizer = load(config);
    EXPECT_EQ(tokenizer.encode("hello world"),
              concat({bytesOf(" "), {hello}, {spaceWor, byte('l'), byte('d')}}));
}

TEST(TokenizerTest, UnknownCharactersUseUnknownTokenOrByteFallback) {
    json config = tinyTokenizer();
    json& vocab = config["model"]["vocab"];
    vocab.erase(spell("z"));
    vocab["<unk>"] = 400;
    config["model"]["unk_token"] = "<unk>";
    config["model"]["fuse_unk"] = true;
    EXPECT_EQ(load(config).encode("azzb"), (std::vector<TokenId>{byte('a'), 400, byte('b')}));
    config["model"]["fuse_unk"] = false;
    EXPECT_EQ(load(config).encode("azzb"), (std::vector<TokenId>{byte('a'), 400, 400, byte('b')}));
}

TEST(TokenizerTest, IgnoreMergesTakesWholeWordsFromVocabulary) {
    json config = tinyTokenizer();
    config["model"]["vocab"]["hel"] = 401;
    EXPECT_EQ(load(config).encode("hel"), (std::vector<TokenId>{he, byte('l')}));
    config["model"]["ignore_merges"] = true;
    EXPECT_EQ(load(config).encode("hel"), std::vector<TokenId>{401});
}

TEST(TokenizerTest, LoadsFromModelFolder) {
    const kelvor::testing::TempDirectory dir;
    const auto write = [&](const char* name, const json& value) {
        std::ofstream(dir.path() / name) << value.dump();
    };
    write("tokenizer.json", tinyTokenizer());
    write("tokenizer_config.json", json{{"eos_token", {{"content", "<|end|>"}}}, {"bos_token", nullptr}});
    write("generation_config.json", json{{"eos_token_id", {think, end}}});
    const Tokenizer tokenizer = Tokenizer::fromFolder(dir.path());
    EXPECT_EQ(tokenizer.encode("hello"), std::vector<TokenId>{hello});
    EXPECT_EQ(tokenizer.eosToken(), "<|end|>");
    EXPECT_THAT(tokenizer.eosTokenIds(), ElementsAre(end, think));
}

TEST(TokenizerTest, MissingTokenizerFileIsAnError) {
    const kelvor::testing::TempDirectory dir;
    EXPECT_THROW(static_cast<void>(Tokenizer::fromFolder(dir.path())), TokenizerError);
}

struct MalformedTokenizerCase {
    const char* name;
    std::function<void(json&)> damage;
    const char* message;
};

void PrintTo(const MalformedTokenizerCase& c, std::ostream* os) {
    *os << c.name;
}

class TokenizerMalformedTest : public ::testing::TestWithParam<MalformedTokenizerCase> {};

TEST_P(TokenizerMalformedTest, IsRefusedWithClearError) {
    json config = tinyTokenizer();
    GetParam().damage(config);
    try {
        static_cast<void>(load(config));
        FAIL() << "loaded a malformed tokenizer";
    } catch (const TokenizerError& error) {
        EXPECT_THAT(error.what(), HasSubstr(GetParam().message));
    }
}

json nested(const char* type, const char* key, int depth) {
    json inner = {{"type", "NFC"}};
    for (int i = 0; i < depth; ++i) {
        inner = {{"type", type}, {key, json::array({inner})}};
    }
    return inner;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TokenizerMalformedTest,
    ::testing::Values(
        MalformedTokenizerCase{"NoModel", [](json& c) { c.erase("model"); }, "model is missing"},
        MalformedTokenizerCase{"NotBpe", [](json& c) { c["model"]["type"] = "WordPiece"; },
                               "unsupported model type"},
        MalformedTokenizerCase{"VocabNotObject", [](json& c) { c["model"]["vocab"] = json::array(); },
                               "model.vocab must be an object"},
        MalformedTokenizerCase{"NegativeId", [](json& c) { c["model"]["vocab"]["x"] = -3; }, "out of range"},
        MalformedTokenizerCase{"HugeId", [](json& c) { c["model"]["vocab"]["x"] = 4000000000u; },
                               "out of range"},
        MalformedTokenizerCase{"IdNotNumber", [](json& c) { c["model"]["vocab"]["x"] = "7"; },
                               "integer token id"},
        MalformedTokenizerCase{"MergeOutsideVocab",
                               [](json& c) { c["model"]["merges"].push_back("q \u4e2d"); },
                               "outside the vocabulary"},
        MalformedTokenizerCase{"MergedTokenMissing", [](json& c) { c["model"]["merges"].push_back("x y"); },
                               "outside the vocabulary"},
        MalformedTokenizerCase{"MergeWithoutSpace", [](json& c) { c["model"]["merges"].push_back("xy"); },
                               "two tokens"},
        MalformedTokenizerCase{"MergeNotString", [](json& c) { c["model"]["merges"].push_back(7); },
                               "pair of strings"},
        MalformedTokenizerCase{
            "BadPattern",
            [](json& c) { c["pre_tokenizer"]["pretokenizers"][0]["pattern"]["Regex"] = "(unclosed"; },
            "does not compile"},
        MalformedTokenizerCase{
            "UnknownBehavior",
            [](json& c) { c["pre_tokenizer"]["pretokenizers"][0]["behavior"] = "Sideways"; },
            "unsupported split behavior"},
        MalformedTokenizerCase{"UnknownNormalizer",
                               [](json& c) {
                                   c["normalizer"] = {{"type", "Precompiled"}};
                               },
                               "unsupported normalizer"},
        MalformedTokenizerCase{"UnknownDecoder",
                               [](json& c) {
                                   c["decoder"] = {{"type", "WordPiece"}};
                               },
                               "unsupported decoder"},
        MalformedTokenizerCase{"DeepNormalizer",
                               [](json& c) { c["normalizer"] = nested("Sequence", "normalizers", 100); },
                               "nested too deeply"},
        MalformedTokenizerCase{"DeepPreTokenizer",
                               [](json& c) { c["pre_tokenizer"] = nested("Sequence", "pretokenizers", 100); },
                               "nested too deeply"},
        MalformedTokenizerCase{"TemplateWithUndefinedToken",
                               [](json& c) { c["post_processor"]["special_tokens"] = json::object(); },
                               "without defining it"},
        MalformedTokenizerCase{"AddedTokenWithoutContent",
                               [](json& c) { c["added_tokens"][0].erase("content"); }, "content is missing"},
        MalformedTokenizerCase{"SubwordPrefix",
                               [](json& c) { c["model"]["continuing_subword_prefix"] = "##"; },
                               "unsupported BPE option"}),
    [](const ::testing::TestParamInfo<MalformedTokenizerCase>& info) {
        return std::string(info.param.name);
    });

TEST(TokenizerMalformedFileTest, TextThatIsNotJsonIsRefused) {
    for (const char* text : {"", "{", "[1, 2]", "{\"model\": 1} trailing", "\"\xff\""}) {
        EXPECT_THROW(static_cast<void>(Tokenizer::fromFiles({text, {}, {}})), TokenizerError) << text;
    }
    EXPECT_THROW(static_cast<void>(Tokenizer::fromFiles({tinyTokenizer().dump(), "{", {}})), TokenizerError);
    EXPECT_THROW(
        static_cast<void>(Tokenizer::fromFiles({tinyTokenizer().dump(), {}, "{\"eos_token_id\": \"x\"}"})),
        TokenizerError);
}

} // namespace
} // namespace kelvor::toolkit
