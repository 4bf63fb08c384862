#pragma once

#include "meetings/model/MeetingValues.h"
#include "notes/model/NoteBlock.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kelvor::app {

// What the user has edited of one stored meeting.
struct StoredMeetingEdits {
    std::vector<NoteBlock> notes;
    std::vector<NoteBlock> summary;
    std::vector<EditableText> participants;
    std::vector<EditableText> decisions;
    std::vector<EditableActionItem> actions;
};

// The structured fields as they are written to a note.
struct StoredMeetingStructure {
    std::vector<std::string> participants;
    std::vector<std::string> decisions;
    std::vector<nlohmann::json> actionItems; // {"task", "owner", "done"} each
};

// What one autosave writes: only the parts that differ from the baseline.
struct StoredMeetingAutosavePlan {
    std::vector<std::string> noteIDs; // the baseline's segments, in order
    std::optional<std::string> notesMarkdown;
    std::optional<std::string> summaryMarkdown;
    std::optional<StoredMeetingStructure> structure;

    [[nodiscard]] bool changesAnything() const { return notesMarkdown || summaryMarkdown || structure; }
};

// Each text trimmed; the blank ones dropped; order kept.
std::vector<std::string> cleanedTexts(const std::vector<EditableText>& rows);

// Compares the edits with `baseline` (the group as last loaded or saved).
// Notes and summary count as changed when their Markdown differs after
// trimming both ends (the summary against the combined stored summaries);
// the structured fields when the cleaned lists differ element by element.
// The texts written are the untrimmed Markdown. Pure.
StoredMeetingAutosavePlan planStoredMeetingAutosave(const MeetingGroup& baseline,
                                                    const StoredMeetingEdits& edits);

} // namespace kelvor::app
