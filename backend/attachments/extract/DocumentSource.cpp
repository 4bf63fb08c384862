#include "attachments/extract/DocumentSource.h"

#include "runtime/CancelledError.h"
#include "util/Text.h"

#include <fmt/format.h>

namespace kelvor {

WindowBudget::WindowBudget(const Clock& clock, Clock::Duration time, std::stop_token stop,
                           std::size_t textBytes)
    : clock_(&clock),
      time_(time),
      deadline_(clock.now() + time),
      stop_(std::move(stop)),
      textBytes_(textBytes) {}

bool WindowBudget::endsWindow(std::size_t producedBytes) const {
    if (stop_.stop_requested()) {
        throw CancelledError();
    }
    return producedBytes >= textBytes_ || (clock_ != nullptr && clock_->now() >= deadline_);
}

bool WindowBudget::interrupted() const {
    return stop_.stop_requested() || (clock_ != nullptr && clock_->now() >= deadline_);
}

namespace {

ExtractedPage skippedUnitNote(std::int64_t index, Clock::Duration time) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time).count();
    return {index + 1,
            fmt::format("[Page {} was not read: reading it takes longer than {} s.]", index + 1, seconds),
            "note"};
}

} // namespace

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
        std::optional<ExtractedPage> page;
        try {
            page = readUnit(index, text, budget);
        } catch (const UnitInterrupted&) {
            static_cast<void>(budget.endsWindow(produced)); // a stop throws: the window is taken up again
            if (index > range.begin) {
                break; // the next window reads this unit from its start
            }
            // It had the window's whole time: reading it again would never end.
            pages.push_back(skippedUnitNote(index, budget.time()));
            ++index;
            break;
        }
        if (page) {
            produced += page->text.size();
            pages.push_back(std::move(*page));
        }
    }
    return {ExtractedDocument(std::move(pages)), index};
}

namespace {

// The first `n` characters of `text`, found by reading a slice not much longer
// than they are: a break is certain once one more whole character follows it
// inside the slice, so the work is linear in the text however long it is.
std::string_view leadingCharacters(std::string_view text, std::size_t n) {
    for (std::size_t slice = 4 * n + 16;; slice *= 2) {
        if (slice >= text.size()) {
            return graphemePrefix(text, n);
        }
        const std::string_view candidate = text.substr(0, slice);
        if (graphemePrefix(candidate, n + 1).size() < candidate.size()) {
            return graphemePrefix(candidate, n);
        }
    }
}

} // namespace

SegmentedTextSource::SegmentedTextSource(std::string text, std::string method)
    : text_(std::move(text)), method_(std::move(method)) {
    const auto length = static_cast<std::size_t>(textSegmentLength);
    std::string_view rest = text_;
    segmentStarts_.push_back(0);
    while (!rest.empty()) {
        const std::string_view segment = leadingCharacters(rest, length);
        characters_ += segment.size() == rest.size() ? static_cast<std::int64_t>(graphemeCount(segment))
                                                     : textSegmentLength;
        segmentStarts_.push_back(segmentStarts_.back() + segment.size());
        rest.remove_prefix(segment.size());
    }
}

std::int64_t SegmentedTextSource::unitCount() const {
    return textSegmentCount(characters_);
}

std::optional<ExtractedPage> SegmentedTextSource::readUnit(std::int64_t index, TextBudget& text,
                                                           const WindowBudget&) {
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
