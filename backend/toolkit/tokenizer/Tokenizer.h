#pragma once

#include "toolkit/tokenizer/AddedVocabulary.h"
#include "toolkit/tokenizer/BpeModel.h"
#include "toolkit/tokenizer/PostProcessor.h"
#include "toolkit/tokenizer/PreTokenizer.h"
#include "toolkit/tokenizer/TextNormalizer.h"
#include "toolkit/tokenizer/TokenId.h"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace kelvor::toolkit {

// The texts of a model folder's tokenizer files; empty texts stand for absent files.
struct TokenizerFiles {
    std::string tokenizer;        // tokenizer.json (required)
    std::string tokenizerConfig;  // tokenizer_config.json
    std::string generationConfig; // generation_config.json (its end-of-sequence ids)
};

// A byte-level BPE tokenizer in the Hugging Face tokenizers format: added
// tokens, normalizer, pattern pre-tokenizer, BPE, post-processor and the
// byte-level decoder. Immutable once loaded; encode and decode may run on
// several threads at once.
class Tokenizer {
public:
    // Reads tokenizer.json from the folder, and tokenizer_config.json and
    // generation_config.json when they exist. Throws TokenizerError when a file
    // cannot be read, is malformed, or needs a feature this tokenizer lacks.
    static Tokenizer fromFolder(const std::filesystem::path& folder);
    static Tokenizer fromFiles(const TokenizerFiles& files);

    // The ids of the text. Added and special tokens written in the text
    // ("<|im_start|>") are recognised either way; addSpecialTokens also applies
    // the post-processor's template. Invalid UTF-8 is read as U+FFFD.
    [[nodiscard]] std::vector<TokenId> encode(std::string_view text, bool addSpecialTokens = false) const;
    // The same with every added token written in the text read as ordinary
    // text, for text from outside that must never become a control token.
    [[nodiscard]] std::vector<TokenId> encodePlain(std::string_view text,
                                                   bool addSpecialTokens = false) const;

    // The text of the ids; never fails. Unknown ids are skipped, and bytes
    // that do not form valid UTF-8 become U+FFFD.
    [[nodiscard]] std::string decode(std::span<const TokenId> ids, bool skipSpecialTokens = false) const;

    // The id of a token as the vocabulary spells it (byte-level form), added tokens included.
    [[nodiscard]] std::optional<TokenId> tokenToId(std::string_view token) const;
    [[nodiscard]] std::optional<std::string> idToToken(TokenId id) const;
    [[nodiscard]] bool isSpecial(TokenId id) const { return specialIds_.contains(id); }
    // One past the largest id the tokenizer knows.
    [[nodiscard]] std::size_t vocabularySize() const noexcept { return vocabularySize_; }

    [[nodiscard]] const std::optional<std::string>& bosToken() const noexcept { return bosToken_; }
    [[nodiscard]] const std::optional<std::string>& eosToken() const noexcept { return eosToken_; }
    [[nodiscard]] const std::optional<std::string>& unknownToken() const noexcept { return unknownToken_; }
    // The ids that end a generation: the end-of-sequence token and the ids
    // generation_config.json lists, without repeats, in that order.
    [[nodiscard]] const std::vector<TokenId>& eosTokenIds() const noexcept { return eosTokenIds_; }

private:
    enum class Decoder { byteLevel, joinWithSpaces };

    explicit Tokenizer(BpeModel model);
    void readConfig(const nlohmann::json& config);
    [[nodiscard]] std::vector<TokenId> encodeText(std::string_view text, bool addSpecialTokens,
                                                  bool matchAddedTokens) const;
    void readGenerationConfig(const std::string& text);
    void addStopToken(TokenId id);

    TextNormalizer normalizer_;
    PreTokenizer preTokenizer_;
    BpeModel model_;
    AddedVocabulary added_;
    PostProcessor postProcessor_;
    Decoder decoder_ = Decoder::byteLevel;
    std::unordered_set<TokenId> specialIds_;
    std::size_t vocabularySize_ = 0;
    std::optional<std::string> bosToken_;
    std::optional<std::string> eosToken_;
    std::optional<std::string> unknownToken_;
    std::vector<TokenId> eosTokenIds_;
};

} // namespace kelvor::toolkit
