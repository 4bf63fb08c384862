#pragma once

#include "util/Uuid.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

// The block model of meeting notes. Plain C++ (no Qt) so that the backend
// coordinator and the meetings screens share it with the editor.
namespace kelvor {

// The ten block kinds, in the order of their list of all cases. The raw value
// (case name) is what the notes editor stores in its text formats.
enum class NoteBlockKind {
    text,
    heading1,
    heading2,
    heading3,
    bulleted,
    numbered,
    todo,
    quote,
    divider,
    code
};

inline constexpr std::array<NoteBlockKind, 10> allNoteBlockKinds{
    NoteBlockKind::text,     NoteBlockKind::heading1, NoteBlockKind::heading2, NoteBlockKind::heading3,
    NoteBlockKind::bulleted, NoteBlockKind::numbered, NoteBlockKind::todo,     NoteBlockKind::quote,
    NoteBlockKind::divider,  NoteBlockKind::code};

// The raw value: the case name ("heading1", "todo", ...).
std::string_view rawValue(NoteBlockKind kind) noexcept;

// The kind whose raw value is `raw`; nothing for an unknown name.
std::optional<NoteBlockKind> noteBlockKindFromRawValue(std::string_view raw) noexcept;

// One block of a note. `text` is inline Markdown (see InlineMarkdown.h); for
// code it is the code lines joined by line feeds, for a divider empty.
// `checked` only means something for to-dos. Two blocks are equal only when
// all four fields are equal, so equal content under another id differs.
struct NoteBlock {
    Uuid id;
    NoteBlockKind kind = NoteBlockKind::text;
    std::string text;
    bool checked = false;

    // A block with a fresh random id; throws kelvor::Error only when the
    // system's random generator fails.
    static NoteBlock make(NoteBlockKind kind, std::string text = {}, bool checked = false);

    bool operator==(const NoteBlock&) const = default;
};

// A set of inline styles, one bit per style; the empty set is plain text.
class InlineStyle {
public:
    static constexpr int boldBit = 1;
    static constexpr int italicBit = 2;
    static constexpr int underlineBit = 4;
    static constexpr int strikethroughBit = 8;
    static constexpr int highlightBit = 16;

    constexpr InlineStyle() noexcept = default;
    constexpr explicit InlineStyle(int raw) noexcept : raw_(raw) {}

    static constexpr InlineStyle bold() noexcept { return InlineStyle(boldBit); }
    static constexpr InlineStyle italic() noexcept { return InlineStyle(italicBit); }
    static constexpr InlineStyle underline() noexcept { return InlineStyle(underlineBit); }
    static constexpr InlineStyle strikethrough() noexcept { return InlineStyle(strikethroughBit); }
    static constexpr InlineStyle highlight() noexcept { return InlineStyle(highlightBit); }

    constexpr int rawValue() const noexcept { return raw_; }
    constexpr bool isEmpty() const noexcept { return raw_ == 0; }
    // True when every bit of `other` is in this set (the empty set is in every set).
    constexpr bool contains(InlineStyle other) const noexcept { return (raw_ & other.raw_) == other.raw_; }

    constexpr InlineStyle operator|(InlineStyle other) const noexcept {
        return InlineStyle(raw_ | other.raw_);
    }
    constexpr InlineStyle operator&(InlineStyle other) const noexcept {
        return InlineStyle(raw_ & other.raw_);
    }
    constexpr InlineStyle without(InlineStyle other) const noexcept {
        return InlineStyle(raw_ & ~other.raw_);
    }
    constexpr InlineStyle toggled(InlineStyle other) const noexcept { return InlineStyle(raw_ ^ other.raw_); }

    constexpr bool operator==(const InlineStyle&) const noexcept = default;

private:
    int raw_ = 0;
};

// The five styles in format-bar order.
inline constexpr std::array<InlineStyle, 5> allInlineStyles{
    InlineStyle::bold(), InlineStyle::italic(), InlineStyle::underline(), InlineStyle::strikethrough(),
    InlineStyle::highlight()};

// A stretch of visible text and the styles that apply to all of it.
struct InlineRun {
    std::string text;
    InlineStyle style;

    bool operator==(const InlineRun&) const = default;
};

} // namespace kelvor
