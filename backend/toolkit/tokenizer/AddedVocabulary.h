#pragma once

#include "toolkit/tokenizer/TokenId.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kelvor::toolkit {

// A token outside the BPE vocabulary's merges: control markers such as
// "<|im_start|>", matched as a whole in the text before BPE runs.
struct AddedToken {
    TokenId id = 0;
    std::string content;
    bool special = false;
    // Swallow the white space to the left / right of a match.
    bool lstrip = false;
    bool rstrip = false;
    // Match only where no word character touches either end.
    bool singleWord = false;
    // Matched in the normalized text rather than the raw input.
    bool normalized = false;
};

// Part of a text split on added tokens: either an added token's id or a run of
// ordinary text.
struct TextSegment {
    std::optional<TokenId> token;
    std::string_view text;
};

// The added tokens of a tokenizer and the longest-match search for them.
class AddedVocabulary {
public:
    // Match contents are given as they appear in the text to be searched
    // (normalized tokens: already normalized). Tokens with empty content are
    // known by id but never matched. With splitSpecial, special tokens are
    // never matched and their text goes through BPE like any other.
    AddedVocabulary(std::vector<AddedToken> tokens, const std::vector<std::string>& matchContents,
                    bool splitSpecial);
    AddedVocabulary() = default;

    // Splits the text on the tokens whose "normalized" flag equals the
    // argument; at each position the longest token that fits wins.
    [[nodiscard]] std::vector<TextSegment> split(std::string_view text, bool normalized) const;

    [[nodiscard]] const AddedToken* byId(TokenId id) const;
    [[nodiscard]] std::optional<TokenId> idOf(std::string_view content) const;
    [[nodiscard]] const std::vector<AddedToken>& tokens() const noexcept { return tokens_; }

private:
    // A byte trie of the match contents; each node knows the token ending there.
    struct Node {
        std::vector<std::pair<unsigned char, std::int32_t>> children;
        std::int32_t token = -1;
    };
    struct Trie {
        std::vector<Node> nodes{Node{}};
        // The root's children by byte, for a quick miss on ordinary text.
        std::array<std::int32_t, 256> roots = filledRoots();
        static std::array<std::int32_t, 256> filledRoots() {
            std::array<std::int32_t, 256> roots{};
            roots.fill(-1);
            return roots;
        }
        void insert(std::string_view content, std::int32_t token);
        [[nodiscard]] std::int32_t child(std::int32_t node, unsigned char byte) const;
    };

    // The end of the match accepted at position at, or nothing.
    [[nodiscard]] std::optional<std::pair<std::size_t, std::int32_t>>
    matchAt(const Trie& trie, std::string_view text, std::size_t at) const;

    std::vector<AddedToken> tokens_;
    std::unordered_map<TokenId, std::size_t> byId_;
    std::array<Trie, 2> tries_;
};

} // namespace kelvor::toolkit
