#include "notes/model/NoteBlock.h"

#include "platform/random/SecureRandom.h"

namespace kelvor {

namespace {

constexpr std::array<std::string_view, 10> rawValues{
    "text", "heading1", "heading2", "heading3", "bulleted", "numbered", "todo", "quote", "divider", "code"};

} // namespace

std::string_view rawValue(NoteBlockKind kind) noexcept {
    return rawValues[static_cast<std::size_t>(kind)];
}

std::optional<NoteBlockKind> noteBlockKindFromRawValue(std::string_view raw) noexcept {
    for (const NoteBlockKind kind : allNoteBlockKinds) {
        if (rawValue(kind) == raw) {
            return kind;
        }
    }
    return std::nullopt;
}

NoteBlock NoteBlock::make(NoteBlockKind kind, std::string text, bool checked) {
    return NoteBlock{randomUuid(), kind, std::move(text), checked};
}

} // namespace kelvor
