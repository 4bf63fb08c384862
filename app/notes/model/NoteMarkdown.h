#pragma once

#include "notes/model/NoteBlock.h"

#include <string>
#include <string_view>
#include <vector>

// The notes Markdown: the one string in which a meeting's notes are stored
// (meeting metadata "notes_md"). One block per line, a code block per fenced
// range of lines; block texts keep their inline markers untouched. These two
// functions are its only reader and writer. Pure; they never fail.
namespace kelvor {

// The blocks of the text, each with a fresh id; at least one block (an empty
// text block for a blank input).
std::vector<NoteBlock> parseNoteMarkdown(std::string_view markdown);

// The text of the blocks joined by line feeds, with no line feed after the
// last; list numbers restart at 1 after every block that is not numbered.
std::string writeNoteMarkdown(const std::vector<NoteBlock>& blocks);

} // namespace kelvor
