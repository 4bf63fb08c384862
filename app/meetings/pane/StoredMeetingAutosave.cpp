#include "meetings/pane/StoredMeetingAutosave.h"

#include "notes/model/NoteMarkdown.h"
#include "util/Text.h"

namespace kelvor::app {

namespace {

struct Action {
    std::string task;
    std::string owner;
    bool done;
    friend bool operator==(const Action&, const Action&) = default;
};

} // namespace

std::vector<std::string> cleanedTexts(const std::vector<EditableText>& rows) {
    std::vector<std::string> texts;
    for (const EditableText& row : rows) {
        std::string text = trimmed(row.text);
        if (!text.empty()) {
            texts.push_back(std::move(text));
        }
    }
    return texts;
}

StoredMeetingAutosavePlan planStoredMeetingAutosave(const MeetingGroup& baseline,
                                                    const StoredMeetingEdits& edits) {
    StoredMeetingAutosavePlan plan;
    for (const MeetingNoteItem& segment : baseline.segments) {
        plan.noteIDs.push_back(segment.id);
    }
    std::string notes = writeNoteMarkdown(edits.notes);
    if (trimmed(notes) != trimmed(baseline.notesMarkdown())) {
        plan.notesMarkdown = std::move(notes);
    }
    std::string summary = writeNoteMarkdown(edits.summary);
    if (trimmed(summary) != trimmed(baseline.combinedSummary())) {
        plan.summaryMarkdown = std::move(summary);
    }

    StoredMeetingStructure structure{cleanedTexts(edits.participants), cleanedTexts(edits.decisions), {}};
    std::vector<Action> actions;
    for (const EditableActionItem& item : edits.actions) {
        std::string task = trimmed(item.task);
        if (!task.empty()) {
            actions.push_back({std::move(task), trimmed(item.owner), item.done});
        }
    }
    std::vector<Action> stored;
    for (const MeetingNoteItem::ActionItem& item : baseline.actionItems()) {
        stored.push_back({item.task, item.owner, item.done});
    }
    const bool same = structure.participants == baseline.participants() &&
                      structure.decisions == baseline.keyDecisions() && actions == stored;
    if (!same) {
        for (const Action& action : actions) {
            structure.actionItems.push_back(
                {{"task", action.task}, {"owner", action.owner}, {"done", action.done}});
        }
        plan.structure = std::move(structure);
    }
    return plan;
}

} // namespace kelvor::app
