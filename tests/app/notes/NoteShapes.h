#pragma once

#include "notes/model/NoteBlock.h"

#include <ostream>
#include <string>
#include <vector>

// Blocks without their ids, for comparing documents in tests.
namespace kelvor::testing {

struct Shape {
    NoteBlockKind kind;
    std::string text;
    bool checked = false;
    bool operator==(const Shape&) const = default;
};

inline void PrintTo(const Shape& s, std::ostream* os) {
    *os << rawValue(s.kind) << "(\"" << s.text << "\"" << (s.checked ? ", checked" : "") << ")";
}

inline std::vector<Shape> shapesOf(const std::vector<NoteBlock>& blocks) {
    std::vector<Shape> out;
    for (const NoteBlock& b : blocks) {
        out.push_back({b.kind, b.text, b.checked});
    }
    return out;
}

inline std::vector<NoteBlock> blocksOf(const std::vector<Shape>& shapes) {
    std::vector<NoteBlock> out;
    for (const Shape& s : shapes) {
        out.push_back(NoteBlock::make(s.kind, s.text, s.checked));
    }
    return out;
}

} // namespace kelvor::testing
