#pragma once

#include "inference/TokenizerBridge.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvor {

// Turns the token stream of one generation into text pieces that can be shown
// as they arrive. Each call decodes only the current segment, so the work per
// token stays bounded by the segment length.
//
// Pieces are computed on bytes, not characters: whatever the new decode adds
// after the text already returned is returned, even when it only extends the
// last character (a combining accent, the second half of a flag), so the
// concatenation of all pieces and flush() is exactly the decode of the whole
// token sequence. Only a trailing incomplete UTF-8 sequence or trailing U+FFFD
// is held back until more tokens arrive.
class IncrementalDetokenizer {
public:
    explicit IncrementalDetokenizer(std::shared_ptr<const TokenizerBridge> tokenizer,
                                    std::size_t maxSegmentTokens = 32);

    void append(TokenId token);

    // The text the tokens appended since the last call add to the reply. Empty
    // when they add nothing visible; nothing while all they add is held back.
    std::optional<std::string> next();

    // At the end of the generation: the held-back tail (for example a lone
    // U+FFFD the model really produced), so no generated text is lost.
    std::string flush();

    const std::vector<TokenId>& segmentTokens() const noexcept { return segmentTokens_; }
    // The part of the current segment's decode already returned.
    const std::string& segment() const noexcept { return segment_; }
    std::size_t maxSegmentTokens() const noexcept { return maxSegmentTokens_; }

private:
    void startNewSegment();

    std::shared_ptr<const TokenizerBridge> tokenizer_;
    std::size_t maxSegmentTokens_;
    std::vector<TokenId> segmentTokens_;
    std::string segment_;
};

} // namespace kelvor
