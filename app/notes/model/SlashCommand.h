#pragma once

#include "notes/model/NoteBlock.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvor {

// One row of the "/" menu: the kind it gives the current block, its texts, the
// name of its icon and its lower-case search keywords.
struct SlashCommand {
    NoteBlockKind kind = NoteBlockKind::text;
    std::string title;
    std::string subtitle;
    std::string icon;
    std::vector<std::string> keywords;

    bool operator==(const SlashCommand&) const = default;
};

// The ten commands in menu order; built once, never changes.
std::span<const SlashCommand> slashCommands();

// The commands whose lower-cased title, or one of whose keywords, contains the
// query (trimmed of spaces and tabs and lower-cased), in menu order; all of
// them for a blank query.
std::vector<SlashCommand> filterSlashCommands(std::string_view query);

} // namespace kelvor
