#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvor {

// One page of extracted text: a PDF page, a text segment, a sheet or a slide.
struct ExtractedPage {
    std::int64_t pageNumber = 1; // from 1
    std::string text;
    std::string method; // "pdf-text", "ocr", "plain-text", "office-docx", "office-xlsx", "office-pptx",
                        // "vision", "note" (a document cut at its text limit)
    friend bool operator==(const ExtractedPage&, const ExtractedPage&) = default;
};

// The most text, in bytes, one extraction (a whole document or one window)
// produces; more than any file within the attachment size limit holds as
// text, so only a document that expands as it is read reaches it.
inline constexpr std::int64_t maximumExtractedTextBytes = std::int64_t{64} << 20;

// The text an extraction may still produce. take() counts bytes as they are
// produced; once they would pass the budget it returns false for good, and
// the extractor stops producing (what it has is cut there).
class TextBudget {
public:
    explicit TextBudget(std::size_t bytes = static_cast<std::size_t>(maximumExtractedTextBytes))
        : left_(bytes) {}

    [[nodiscard]] bool take(std::size_t bytes) {
        exhausted_ = exhausted_ || bytes > left_;
        left_ = exhausted_ ? 0 : left_ - bytes;
        return !exhausted_;
    }
    // Ends the budget: the text it had to give is more than produced.
    void exhaust() {
        exhausted_ = true;
        left_ = 0;
    }
    [[nodiscard]] bool exhausted() const { return exhausted_; }
    [[nodiscard]] std::size_t left() const { return left_; }

private:
    std::size_t left_;
    bool exhausted_ = false;
};

// ChatAttachmentError::extractionFailed naming the limit.
[[noreturn]] void throwTextTooLarge();

// A file's extracted text as pages; fullText joins them with a blank line and
// charCount counts its grapheme clusters. More than maximumExtractedTextBytes
// of text throws (throwTextTooLarge).
struct ExtractedDocument {
    std::vector<ExtractedPage> pages;
    std::string fullText;
    std::int64_t charCount = 0;

    ExtractedDocument() = default;
    explicit ExtractedDocument(std::vector<ExtractedPage> pages);
    friend bool operator==(const ExtractedDocument&, const ExtractedDocument&) = default;
};

// A window of zero-based units [start, end); `whole` takes every unit.
struct PageWindow {
    std::int64_t start = 0;
    std::int64_t end = 0;
    bool whole = false;

    static PageWindow all() { return {0, 0, true}; }

    struct Range {
        std::int64_t begin;
        std::int64_t end;
    };
    // The window clamped to a document of `count` units (possibly empty).
    [[nodiscard]] Range clamped(std::int64_t count) const;
};

// Characters per plain-text and Word segment.
inline constexpr std::int64_t textSegmentLength = 2800;

// Number of segments of a text: max(1, ceil(characters / 2800)).
std::int64_t textSegmentCount(std::int64_t characters);

} // namespace kelvor
