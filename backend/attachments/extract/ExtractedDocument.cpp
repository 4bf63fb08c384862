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

} // namespace kelvor
