#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvor {

// One page of extracted text: a PDF page, a text segment, a sheet or a slide.
struct ExtractedPage {
    std::int64_t pageNumber = 1; // from 1
    std::string text;
    std::string
        method; // "pdf-text", "ocr", "plain-text", "office-docx", "office-xlsx", "office-pptx", "vision"
    friend bool operator==(const ExtractedPage&, const ExtractedPage&) = default;
};

// A file's extracted text as pages; fullText joins them with a blank line and
// charCount counts its grapheme clusters.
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

// The segments of `text` inside the window as pages (numbered s + 1, text
// unchanged, the given method); empty segments are left out.
std::vector<ExtractedPage> segmentTextPages(std::string_view text, const PageWindow& window,
                                            const std::string& method);

} // namespace kelvor
