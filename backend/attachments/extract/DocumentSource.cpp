#include "attachments/extract/DocumentSource.h"

#include "runtime/CancelledError.h"
#include "util/Text.h"

namespace kelvor {

WindowBudget::WindowBudget(const Clock& clock, Clock::Duration time, std::stop_token stop,
                           std::size_t textBytes)
    : clock_(&clock), deadline_(clock.now() + time), stop_(std::move(stop)), textBytes_(textBytes) {}

bool WindowBudget::endsWindow(std::size_t producedBytes) const {
    if (stop_.stop_requested()) {
        throw CancelledError();
    }
    return producedBytes >= textBytes_ || (clock_ != nullptr && clock_->now() >= deadline_);
}

ExtractedWindow DocumentSource::read(const PageWindow& window, const WindowBudget& budget) {
    const PageWindow::Range range = window.clamped(unitCount());
    TextBudget text;
    std::vector<ExtractedPage> pages;
    std::size_t produced = 0;
    std::int64_t index = range.begin;
    for (; index < range.end; ++index) {
        const bool spent = budget.endsWindow(produced); // throws when stopped
        if (spent && index > range.begin) {
            break;
        }
        if (std::optional<ExtractedPage> page = readUnit(index, text)) {
            produced += page->text.size();
            pages.push_back(std::move(*page));
        }
    }
    return {ExtractedDocument(std::move(pages)), index};
}

SegmentedTextSource::SegmentedTextSource(std::string text, std::string method)
    : text_(std::move(text)), method_(std::move(method)) {
    // One pass over the text, keeping only where each segment begins.
    std::string_view rest = text_;
    std::size_t offset = 0;
    segmentStarts_.push_back(0);
    while (!rest.empty()) {
        const std::string_view segment = graphemePrefix(rest, static_cast<std::size_t>(textSegmentLength));
        const bool whole = segment.size() == rest.size();
        characters_ += whole ? static_cast<std::int64_t>(graphemeCount(segment)) : textSegmentLength;
        offset += segment.size();
        segmentStarts_.push_back(offset);
        rest.remove_prefix(segment.size());
    }
}

std::int64_t SegmentedTextSource::unitCount() const {
    return textSegmentCount(characters_);
}

std::optional<ExtractedPage> SegmentedTextSource::readUnit(std::int64_t index, TextBudget& text) {
    const auto at = static_cast<std::size_t>(index);
    if (at + 1 >= segmentStarts_.size()) {
        return std::nullopt; // the one segment of an empty text
    }
    const std::size_t begin = segmentStarts_[at];
    const std::size_t length = segmentStarts_[at + 1] - begin;
    if (!text.take(length)) {
        throwTextTooLarge();
    }
    return ExtractedPage{index + 1, text_.substr(begin, length), method_};
}

} // namespace kelvor
