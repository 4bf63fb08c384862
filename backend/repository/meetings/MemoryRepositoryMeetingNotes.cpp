#include "repository/JsonObjectText.h"
#include "repository/MemoryRepository.h"
#include "repository/meetings/MeetingStatements.h"
#include "store/RepositoryError.h"
#include "store/RowDecoding.h"
#include "store/Timestamps.h"
#include "util/Json.h"
#include "util/Text.h"

namespace kelvor {

namespace {

using repository_rows::nullable;

// Trimmed; blank or absent is none.
std::optional<std::string> noteTitle(const std::optional<std::string>& title) {
    if (!title) {
        return std::nullopt;
    }
    std::string text = trimmed(*title);
    if (text.empty()) {
        return std::nullopt;
    }
    return text;
}

} // namespace

MeetingNote MemoryRepository::finalizeMeeting(const std::string& pipelineID,
                                              const std::optional<std::string>& endedAt,
                                              const std::optional<std::string>& title,
                                              const std::string& summary, const nlohmann::json& structured,
                                              const std::optional<std::string>& modelID) {
    return transaction([&](Transaction& tx) {
        return finalizeMeeting(tx, pipelineID, endedAt, title, summary, structured, modelID);
    });
}

MeetingNote MemoryRepository::finalizeMeeting(Transaction& tx, const std::string& pipelineID,
                                              const std::optional<std::string>& endedAt,
                                              const std::optional<std::string>& title,
                                              const std::string& summary, const nlohmann::json& structured,
                                              const std::optional<std::string>& modelID) {
    const std::string structuredText = jsonObjectText(structured, "structured note");
    const std::optional<MeetingPipeline> pipeline = meeting_statements::pipeline(tx, pipelineID);
    if (!pipeline) {
        throw RepositoryError::meetingPipelineNotFound(pipelineID);
    }
    // Chunks that used up their leases are given up, not waited for.
    if (meeting_statements::unfinishedChunkCount(tx, pipelineID) > 0) {
        throw RepositoryError::meetingNotFinalizableWithPendingAudio();
    }
    const std::string end = endedAt ? *endedAt : pipeline->endedAt.value_or(isoTimestamp(clock_->now()));
    // The pipeline's own title wins, even a blank one.
    const std::optional<std::string> noteName = noteTitle(pipeline->title ? pipeline->title : title);
    tx.run("INSERT INTO meeting_notes\n"
           "(id, title, started_at, ended_at, summary, structured_json, model_id, source_app, "
           "calendar_event_id,\n"
           "metadata_json)\n"
           "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
           {pipelineID, nullable(noteName), pipeline->startedAt, end, summary, structuredText,
            nullable(modelID), nullable(pipeline->sourceApp), nullable(pipeline->calendarEventID),
            writeJsonCompact(pipeline->metadata)});
    tx.run("INSERT INTO meeting_transcript (meeting_id, lane, start_ms, end_ms, text, speaker)\n"
           "SELECT ?, lane, start_ms, end_ms, text, speaker FROM meeting_transcript_segments\n"
           "WHERE pipeline_id = ? AND status != 'suppressed'\n"
           "ORDER BY start_ms, id",
           {pipelineID, pipelineID});
    tx.run("DELETE FROM meeting_pipeline WHERE id = ?", {pipelineID});
    auto note = meeting_statements::note(tx, pipelineID);
    if (!note) {
        throw RepositoryError::meetingPipelineNotFound(pipelineID);
    }
    return std::move(*note);
}

std::optional<MeetingNote> MemoryRepository::meetingNote(const std::string& id) {
    return withDatabase([&](Database& db) { return meeting_statements::note(db, id); });
}

std::vector<MeetingNote> MemoryRepository::listMeetingNotes(std::int64_t limit) {
    return withDatabase([&](Database& db) {
        return rowdecoding::decodeAll<MeetingNote>(db.query(
            "SELECT * FROM meeting_notes ORDER BY started_at DESC, created_at DESC LIMIT ?", {limit}));
    });
}

std::vector<MeetingTranscriptLine> MemoryRepository::meetingTranscript(const std::string& meetingID) {
    return withDatabase([&](Database& db) {
        return rowdecoding::decodeAll<MeetingTranscriptLine>(
            db.query("SELECT * FROM meeting_transcript WHERE meeting_id = ? ORDER BY start_ms ASC, id ASC",
                     {meetingID}));
    });
}

void MemoryRepository::setMeetingNoteTitle(const std::string& id, const std::optional<std::string>& title) {
    const std::optional<std::string> name = noteTitle(title);
    transaction([&](Transaction& tx) {
        tx.run("UPDATE meeting_notes SET title = ? WHERE id = ?", {nullable(name), id});
    });
}

void MemoryRepository::setMeetingNoteSummary(const std::string& id, const std::string& summary) {
    transaction([&](Transaction& tx) {
        tx.run("UPDATE meeting_notes SET summary = ? WHERE id = ?", {summary, id});
    });
}

void MemoryRepository::setMeetingNoteStructured(const std::string& id,
                                                const std::vector<std::string>& decisions,
                                                const std::vector<std::string>& people,
                                                const std::vector<nlohmann::json>& actionItems) {
    transaction([&](Transaction& tx) {
        const std::optional<MeetingNote> note = meeting_statements::note(tx, id);
        if (!note) {
            return;
        }
        nlohmann::json structured = note->structured;
        structured["decisions"] = decisions;
        structured["people"] = people;
        structured["action_items"] = actionItems;
        tx.run("UPDATE meeting_notes SET structured_json = ? WHERE id = ?",
               {writeJsonCompact(structured), id});
    });
}

void MemoryRepository::updateMeetingNoteMetadata(const std::string& id, const std::string& notesMarkdown) {
    transaction([&](Transaction& tx) { updateMeetingNoteMetadata(tx, id, notesMarkdown); });
}

void MemoryRepository::updateMeetingNoteMetadata(Transaction& tx, const std::string& id,
                                                 const std::string& notesMarkdown) {
    const std::optional<MeetingNote> note = meeting_statements::note(tx, id);
    if (!note) {
        return;
    }
    nlohmann::json metadata = note->metadata;
    metadata[MeetingMetadataKey::notesMarkdown] = notesMarkdown;
    tx.run("UPDATE meeting_notes SET metadata_json = ? WHERE id = ?", {writeJsonCompact(metadata), id});
}

bool MemoryRepository::deleteMeetingNote(const std::string& id) {
    return transaction([&](Transaction& tx) { return deleteMeetingNote(tx, id); });
}

bool MemoryRepository::deleteMeetingNote(Transaction& tx, const std::string& id) {
    if (tx.query("SELECT id FROM meeting_notes WHERE id = ?", {id}).empty()) {
        return false;
    }
    // The vector table has no foreign key to the note.
    tx.run("DELETE FROM vec_meeting_notes WHERE meeting_id = ?", {id});
    tx.run("DELETE FROM meeting_notes WHERE id = ?", {id});
    return true;
}

} // namespace kelvor
