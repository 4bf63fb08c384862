#include "inference/IncrementalDetokenizer.h"

#include "util/Text.h"

#include <string_view>

namespace kelvor {

namespace {

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

bool isContinuationByte(char c) noexcept {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Length of the UTF-8 sequence a lead byte announces; 0 for anything else.
std::size_t announcedLength(char c) noexcept {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0xC2 && b <= 0xDF) {
        return 2;
    }
    if (b >= 0xE0 && b <= 0xEF) {
        return 3;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        return 4;
    }
    return 0;
}

// Bytes at the end of the text that may still become a character: an
// incomplete UTF-8 sequence, then any run of U+FFFD before it. Never reaches
// below floor (text already returned).
std::size_t heldTailStart(std::string_view text, std::size_t floor) {
    std::size_t end = text.size();
    // An incomplete sequence: a lead byte followed by fewer continuation bytes than it announces.
    std::size_t k = end;
    while (k > floor && end - k < 3 && isContinuationByte(text[k - 1])) {
        --k;
    }
    if (k > floor) {
        const std::size_t lead = k - 1;
        const std::size_t need = announcedLength(text[lead]);
        if (need > end - lead) {
            end = lead;
        }
    }
    while (end >= floor + replacementCharacter.size() &&
           text.substr(end - replacementCharacter.size(), replacementCharacter.size()) ==
               replacementCharacter) {
        end -= replacementCharacter.size();
    }
    return end;
}

} // namespace

IncrementalDetokenizer::IncrementalDetokenizer(std::shared_ptr<const TokenizerBridge> tokenizer,
                                               std::size_t maxSegmentTokens)
    : tokenizer_(std::move(tokenizer)), maxSegmentTokens_(maxSegmentTokens) {}

void IncrementalDetokenizer::append(TokenId token) {
    segmentTokens_.push_back(token);
}

std::optional<std::string> IncrementalDetokenizer::next() {
    const std::string decoded = tokenizer_->decode(segmentTokens_);
    std::size_t emitted = segment_.size();
    if (decoded.compare(0, emitted, segment_) != 0) {
        // The tokenizer re-rendered text already returned; it cannot be taken
        // back, so continue after the same number of bytes, on a character start.
        emitted = std::min(emitted, decoded.size());
        while (emitted < decoded.size() && isContinuationByte(decoded[emitted])) {
            ++emitted;
        }
    }
    const std::size_t stableEnd = heldTailStart(decoded, emitted);
    std::string newText = decoded.substr(emitted, stableEnd - emitted);
    if (stableEnd < decoded.size()) {
        segment_ = decoded.substr(0, stableEnd);
        if (newText.empty()) {
            return std::nullopt;
        }
        return newText;
    }
    bool boundary = !newText.empty() && newText.back() == '\n';
    if (!boundary && segmentTokens_.size() >= maxSegmentTokens_ && !newText.empty()) {
        boundary = isWhiteSpaceText(firstGrapheme(newText)) || isWhiteSpaceText(lastGrapheme(newText));
    }
    if (boundary) {
        startNewSegment();
    } else {
        segment_ = decoded;
    }
    return newText;
}

std::string IncrementalDetokenizer::flush() {
    const std::string decoded = tokenizer_->decode(segmentTokens_);
    std::string rest;
    if (decoded.size() > segment_.size() && decoded.compare(0, segment_.size(), segment_) == 0) {
        rest = decoded.substr(segment_.size());
    }
    segmentTokens_.clear();
    segment_.clear();
    return rest;
}

void IncrementalDetokenizer::startNewSegment() {
    if (segmentTokens_.empty()) {
        segment_.clear();
        return;
    }
    const TokenId last = segmentTokens_.back();
    segmentTokens_.assign(1, last);
    segment_ = tokenizer_->decode(segmentTokens_);
}

} // namespace kelvor
