#pragma once

#include "attachments/extract/ExtractedDocument.h"
#include "runtime/Clock.h"
#include "util/Error.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace kelvor {

// What one window of extraction may spend: time on a clock and text in bytes.
// Checked between units (pages, sheets, slides, segments): a window always
// starts its first unit, then ends early once its time is spent or its text
// has reached its byte budget, and the rest is left for a later window. A stop
// requested between units throws CancelledError. Readers that can stop a unit
// part-way (a PDF page's text and drawing) also ask interrupted() while it
// runs (UnitInterrupted). The byte budget also holds inside a unit: a reader
// stops producing once its unit's text would pass what is left of it
// (TextBudget), so no unit expands beyond the window.
class WindowBudget {
public:
    static constexpr std::size_t defaultTextBytes = std::size_t{8} << 20;

    // No time limit, the default byte budget, never stopped.
    WindowBudget() = default;
    // `clock` must outlive the budget. `documentTextBytes`: the document's own
    // cap, when `textBytes` is what is left of it (a unit cut there ends the
    // document, and its note says so).
    WindowBudget(const Clock& clock, Clock::Duration time, std::stop_token stop,
                 std::size_t textBytes = defaultTextBytes,
                 std::optional<std::size_t> documentTextBytes = std::nullopt);

    // Throws CancelledError when stopped; else true when a window that has
    // produced `producedBytes` of text so far ends before its next unit.
    [[nodiscard]] bool endsWindow(std::size_t producedBytes) const;

    // True once a stop is requested or the window's time is spent: a unit
    // still running is cut. Never throws; cheap enough to ask every few
    // drawing operators.
    [[nodiscard]] bool interrupted() const;

    // The window's time (zero when unlimited).
    [[nodiscard]] Clock::Duration time() const { return time_; }
    // The text the window may produce, in bytes.
    [[nodiscard]] std::size_t textBytes() const { return textBytes_; }

    // What stands for the rest of unit `index` (zero-based) when its text was
    // cut at the budget; `partial`: some of its text comes before it.
    [[nodiscard]] std::string cutNote(std::int64_t index, bool partial) const;

private:
    const Clock* clock_ = nullptr;
    Clock::Duration time_{};
    Clock::TimePoint deadline_ = Clock::TimePoint::max();
    std::stop_token stop_;
    std::size_t textBytes_ = defaultTextBytes;
    std::optional<std::size_t> documentTextBytes_;
};

// The note that ends a document whose text reached its cap of `bytes`.
[[nodiscard]] std::string documentCapNote(std::int64_t bytes);

// Thrown by a reader whose unit was cut part-way by WindowBudget::interrupted();
// DocumentSource::read handles it.
class UnitInterrupted : public Error {
public:
    UnitInterrupted() : Error("unit interrupted by its window's budget") {}
};

// The text of one window and where it ended.
struct ExtractedWindow {
    ExtractedDocument document;
    std::int64_t end = 0; // the first unit not read: the window's end unless its budget ended it early
    bool cut = false;     // its last unit's text was cut at the window's text budget (with a note)
};

// A document opened once and read window by window, so that windows after the
// first do not parse it again. Not thread-safe: one thread reads a source at a
// time. Errors are the extractors' (ChatAttachmentError, std::system_error).
class DocumentSource {
public:
    virtual ~DocumentSource() = default;

    // Pages of a PDF, sheets, slides, or 2800-character segments.
    [[nodiscard]] virtual std::int64_t unitCount() const = 0;

    // The units of `window` (clamped to the document) in order, one page each
    // that has text, until the window ends or the budget ends it early. A unit
    // cut part-way by the budget (its time, or its text passing what is left
    // of the window's) gives nothing and the window ends before it, so a later
    // window reads it again; the first unit of a window, cut after the
    // window's whole time, is skipped with a "note" page saying so, and one
    // whose text passes the whole window's keeps the text up to it and a note
    // in place of the rest (`cut`), so the document still moves on. A stop
    // throws CancelledError.
    ExtractedWindow read(const PageWindow& window, const WindowBudget& budget = {});

protected:
    // One unit's page; nothing when the unit has no text. `text` holds what is
    // left of the window's text budget: a reader whose unit expands as it is
    // read takes from it as it goes and stops once take() fails, returning what
    // it has (or exhaust() and nothing when it cannot keep part of the unit).
    // A reader that can stop part-way asks window.interrupted() and throws
    // UnitInterrupted when it was cut.
    virtual std::optional<ExtractedPage> readUnit(std::int64_t index, TextBudget& text,
                                                  const WindowBudget& window) = 0;
};

// A text cut into 2800-character segments, counted once: plain text and the
// body of a Word document.
class SegmentedTextSource final : public DocumentSource {
public:
    SegmentedTextSource(std::string text, std::string method);

    [[nodiscard]] std::int64_t unitCount() const override;
    [[nodiscard]] std::int64_t characterCount() const { return characters_; }
    [[nodiscard]] const std::string& text() const { return text_; }

protected:
    std::optional<ExtractedPage> readUnit(std::int64_t index, TextBudget& text,
                                          const WindowBudget& window) override;

private:
    std::string text_;
    std::string method_;
    std::vector<std::size_t> segmentStarts_; // byte offset of each segment, then text_.size()
    std::int64_t characters_ = 0;
};

} // namespace kelvor
