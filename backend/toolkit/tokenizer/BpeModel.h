#pragma once

#include "toolkit/tokenizer/TokenId.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kelvor::toolkit {

// The BPE model of a tokenizer: its vocabulary and ranked merges. Encodes one
// pre-tokenized word at a time; recently seen words come from a cache.
// Thread-safe: the cache has its own lock.
class BpeModel {
public:
    using Vocabulary = std::vector<std::pair<std::string, TokenId>>;
    using Merges = std::vector<std::pair<std::string, std::string>>;

    // Builds the model from the "model" member of tokenizer.json (its options)
    // and its vocabulary and merges, in rank order. Throws TokenizerError for a
    // malformed model, a merge of tokens outside the vocabulary, or a model
    // other than BPE.
    static BpeModel fromJson(const nlohmann::json& config, Vocabulary vocab, const Merges& merges);

    BpeModel(BpeModel&&) noexcept;
    BpeModel& operator=(BpeModel&&) noexcept;
    ~BpeModel();

    // Appends the ids of one word. Characters the vocabulary lacks become the
    // unknown token when there is one, else byte tokens ("<0x41>") when the
    // model falls back to bytes, else they are dropped. Each merge costs
    // constant work plus a heap step over the word's distinct merge ranks, so
    // a long run of one character encodes in time linear in its length.
    void encodeWord(std::string_view word, std::vector<TokenId>& out) const;

    [[nodiscard]] std::optional<TokenId> tokenToId(std::string_view token) const;
    // The token's text, or nullptr for an id outside the vocabulary.
    [[nodiscard]] const std::string* idToToken(TokenId id) const;
    // One past the largest id of the vocabulary.
    [[nodiscard]] std::size_t idLimit() const noexcept { return tokens_.size(); }

private:
    struct Merge {
        std::uint32_t rank;
        TokenId merged;
    };
    struct StringHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    struct WordCache;

    BpeModel();
    static std::uint64_t pairKey(TokenId left, TokenId right) noexcept {
        return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(left)) << 32) |
               static_cast<std::uint32_t>(right);
    }
    void readVocabulary(Vocabulary vocab);
    void readMerges(const Merges& merges);
    void symbolsOf(std::string_view word, std::vector<TokenId>& symbols) const;
    void merge(std::vector<TokenId>& symbols) const;

    std::unordered_map<std::string, TokenId, StringHash, std::equal_to<>> vocab_;
    // Each id's token (a key of vocab_), or nullptr for an unused id.
    std::vector<const std::string*> tokens_;
    std::unordered_map<std::uint64_t, Merge> merges_;
    std::optional<TokenId> unknown_;
    bool fuseUnknown_ = false;
    bool byteFallback_ = false;
    bool ignoreMerges_ = false;
    std::unique_ptr<WordCache> cache_;
};

} // namespace kelvor::toolkit
