#include "notes/model/SlashCommand.h"

#include "util/Text.h"

#include <algorithm>

namespace kelvor {

std::span<const SlashCommand> slashCommands() {
    static const std::vector<SlashCommand> table{
        {NoteBlockKind::text, "Text", "Plain paragraph", "text.alignleft", {"text", "paragraph", "plain"}},
        {NoteBlockKind::heading1,
         "Heading 1",
         "Large section heading",
         "textformat.size.larger",
         {"h1", "heading", "title", "big"}},
        {NoteBlockKind::heading2,
         "Heading 2",
         "Medium section heading",
         "textformat.size",
         {"h2", "heading", "subtitle"}},
        {NoteBlockKind::heading3,
         "Heading 3",
         "Small section heading",
         "textformat.size.smaller",
         {"h3", "heading"}},
        {NoteBlockKind::todo, "To-do", "Checklist item", "checklist", {"todo", "task", "checkbox", "check"}},
        {NoteBlockKind::bulleted,
         "Bulleted list",
         "Simple bullet",
         "list.bullet",
         {"bullet", "list", "unordered"}},
        {NoteBlockKind::numbered,
         "Numbered list",
         "Ordered list",
         "list.number",
         {"number", "ordered", "list"}},
        {NoteBlockKind::quote,
         "Quote",
         "Callout / citation",
         "quote.opening",
         {"quote", "callout", "blockquote"}},
        {NoteBlockKind::divider,
         "Divider",
         "Horizontal rule",
         "minus",
         {"divider", "rule", "line", "separator", "hr"}},
        {NoteBlockKind::code,
         "Code",
         "Monospaced block",
         "chevron.left.forwardslash.chevron.right",
         {"code", "snippet", "mono"}},
    };
    return table;
}

std::vector<SlashCommand> filterSlashCommands(std::string_view query) {
    std::string_view q = query;
    while (!q.empty() && (q.front() == ' ' || q.front() == '\t')) {
        q.remove_prefix(1);
    }
    while (!q.empty() && (q.back() == ' ' || q.back() == '\t')) {
        q.remove_suffix(1);
    }
    const std::span<const SlashCommand> all = slashCommands();
    if (q.empty()) {
        return {all.begin(), all.end()};
    }
    const std::string needle = lowercased(q);
    std::vector<SlashCommand> matching;
    std::copy_if(all.begin(), all.end(), std::back_inserter(matching), [&](const SlashCommand& command) {
        return lowercased(command.title).find(needle) != std::string::npos ||
               std::any_of(command.keywords.begin(), command.keywords.end(),
                           [&](const std::string& k) { return k.find(needle) != std::string::npos; });
    });
    return matching;
}

} // namespace kelvor
