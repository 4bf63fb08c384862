#include "attachments/extract/DocumentSource.h"

#include "runtime/CancelledError.h"
#include "util/ByteCount.h"
#include "util/Text.h"

#include <fmt/format.h>

namespace kelvor {

WindowBudget::WindowBudget(const Clock& clock, Clock::Duration time, std::stop_token stop,
                           std::size_t textBytes, std::optional<std::size_t> documentTextBytes)
    : clock_(&clock),
      time_(time),
      deadline_(clock.now() + time),
      stop_(std::move(stop)),
      textBytes_(textBytes),
      documentTextBytes_(documentTextBytes) {}

std::string WindowBudget::cutNote(std::int64_t index, bool partial) const {
    if (documentTextBytes_) {
        return documentCapNote(static_cast<std::int64_t>(*documentTextBytes_));
    }
    const std::string limit = formatFileByteCount(static_cast<std::int64_t>(textBytes_));
    return partial ? fmt::format("[The rest of page {} was not read: its text is larger than {}.]", index + 1,
                                 limit)
                   : fmt::format("[Page {} was not read: its text is larger than {}.]", index + 1, limit);
}

std::string documentCapNote(std::int64_t bytes) {
    return "[The rest of this document was not read: its text is larger than " + formatFileByteCount(bytes) +
           ".]";
}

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

// The first at most `bytes` of `text`, ending at a line break when one is in
// them, else at a character.
std::string_view cutAt(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) {
        return text;
    }
    if (const std::size_t line = text.rfind('\n', bytes); line != std::string_view::npos && line > 0) {
        return text.substr(0, line);
    }
    while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) {
        --bytes;
    }
    return text.substr(0, bytes);
}

// The first unit of a window, cut at the window's text budget: its text up to
// what was left, then the note for the rest.
ExtractedPage cutUnit(std::optional<ExtractedPage> page, std::int64_t index, std::size_t left,
                      const WindowBudget& budget) {
    if (page) {
        const std::string kept = trimmed(cutAt(page->text, left));
        if (!kept.empty()) {
            page->text = kept + "\n\n" + budget.cutNote(index, true);
            return std::move(*page);
        }
    }
    return {index + 1, budget.cutNote(index, false), "note"};
}

} // namespace

ExtractedWindow DocumentSource::read(const PageWindow& window, const WindowBudget& budget) {
    const PageWindow::Range range = window.clamped(unitCount());
    std::vector<ExtractedPage> pages;
    std::size_t produced = 0;
    std::int64_t index = range.begin;
    bool cut = false;
    for (; index < range.end; ++index) {
        const bool spent = budget.endsWindow(produced); // throws when stopped
        if (spent && index > range.begin) {
            break;
        }
        const std::size_t left = budget.textBytes() - std::min(produced, budget.textBytes());
        TextBudget text(left);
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
        if (text.exhausted() || (page && page->text.size() > left)) {
            if (index > range.begin) {
                break; // the next window reads this unit from its start, with its whole budget
            }
            pages.push_back(cutUnit(std::move(page), index, left, budget));
            cut = true;
            ++index;
            break;
        }
        if (page) {
            produced += page->text.size();
            pages.push_back(std::move(*page));
        }
    }
    return {ExtractedDocument(std::move(pages)), index, cut};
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

std::optional<ExtractedPage> SegmentedTextSource::readUnit(std::int64_t index, TextBudget&,
                                                           const WindowBudget&) {
    const auto at = static_cast<std::size_t>(index);
    if (at + 1 >= segmentStarts_.size()) {
        return std::nullopt; // the one segment of an empty text
    }
    const std::size_t begin = segmentStarts_[at];
    const std::size_t length = segmentStarts_[at + 1] - begin;
    return ExtractedPage{index + 1, text_.substr(begin, length), method_};
}

} // namespace kelvor
