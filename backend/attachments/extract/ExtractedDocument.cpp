#include "attachments/extract/ExtractedDocument.h"

#include "attachments/ChatAttachmentError.h"
#include "util/Text.h"

#include <algorithm>
#include <fmt/format.h>

namespace kelvor {

void throwTextTooLarge() {
    throw ChatAttachmentError::extractionFailed(fmt::format(
        "the document's text is too large to read (more than {} MB)", maximumExtractedTextBytes >> 20));
}

ExtractedDocument::ExtractedDocument(std::vector<ExtractedPage> pagesIn) : pages(std::move(pagesIn)) {
    TextBudget budget;
    for (const ExtractedPage& page : pages) {
        if (!budget.take(page.text.size() + 2)) {
            throwTextTooLarge();
        }
    }
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (i > 0) {
            fullText += "\n\n";
        }
        fullText += pages[i].text;
    }
    charCount = static_cast<std::int64_t>(graphemeCount(fullText));
}

PageWindow::Range PageWindow::clamped(std::int64_t count) const {
    if (whole) {
        return {0, count};
    }
    const std::int64_t begin = std::max<std::int64_t>(0, std::min(start, count));
    const std::int64_t finish = std::min(end, count);
    return {begin, std::max(begin, finish)};
}

std::int64_t textSegmentCount(std::int64_t characters) {
    return std::max<std::int64_t>(1, (characters + textSegmentLength - 1) / textSegmentLength);
}

std::vector<ExtractedPage> segmentTextPages(std::string_view text, const PageWindow& window,
                                            const std::string& method) {
    const std::vector<std::size_t> bounds = graphemeBoundaries(text);
    const auto characters = static_cast<std::int64_t>(bounds.size()) - 1;
    const PageWindow::Range range = window.clamped(textSegmentCount(characters));
    std::vector<ExtractedPage> pages;
    for (std::int64_t s = range.begin; s < range.end; ++s) {
        const std::int64_t from = s * textSegmentLength;
        const std::int64_t to = std::min((s + 1) * textSegmentLength, characters);
        if (from >= to) {
            continue;
        }
        const auto begin = bounds[static_cast<std::size_t>(from)];
        const auto end = bounds[static_cast<std::size_t>(to)];
        pages.push_back(ExtractedPage{s + 1, std::string(text.substr(begin, end - begin)), method});
    }
    return pages;
}

} // namespace kelvor
