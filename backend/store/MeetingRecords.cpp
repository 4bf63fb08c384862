#include "store/MeetingRecords.h"

#include "store/RowDecoding.h"

namespace kelvor {

namespace col = rowdecoding;

MeetingPipeline MeetingPipeline::fromRow(const Row& row) {
    MeetingPipeline pipeline;
    pipeline.id = col::text(row, "id");
    pipeline.title = col::optionalText(row, "title");
    pipeline.startedAt = col::text(row, "started_at");
    pipeline.endedAt = col::optionalText(row, "ended_at");
    pipeline.status = col::text(row, "status");
    pipeline.sourceApp = col::optionalText(row, "source_app");
    pipeline.calendarEventID = col::optionalText(row, "calendar_event_id");
    pipeline.metadata = col::jsonObject(row, "metadata_json");
    pipeline.rollingSummary = col::optionalText(row, "rolling_summary");
    pipeline.lastError = col::optionalText(row, "last_error");
    pipeline.createdAt = col::text(row, "created_at");
    pipeline.updatedAt = col::text(row, "updated_at");
    return pipeline;
}

MeetingNote MeetingNote::fromRow(const Row& row) {
    MeetingNote note;
    note.id = col::text(row, "id");
    note.title = col::optionalText(row, "title");
    note.startedAt = col::text(row, "started_at");
    note.endedAt = col::text(row, "ended_at");
    note.summary = col::text(row, "summary");
    note.structured = col::jsonObject(row, "structured_json");
    note.modelID = col::optionalText(row, "model_id");
    note.sourceApp = col::optionalText(row, "source_app");
    note.calendarEventID = col::optionalText(row, "calendar_event_id");
    note.metadata = col::jsonObject(row, "metadata_json");
    note.createdAt = col::text(row, "created_at");
    return note;
}

MeetingAudioChunk MeetingAudioChunk::fromRow(const Row& row) {
    MeetingAudioChunk chunk;
    chunk.id = col::integer(row, "id");
    chunk.pipelineID = col::text(row, "pipeline_id");
    chunk.lane = col::text(row, "lane");
    chunk.startMS = col::integer(row, "start_ms");
    chunk.endMS = col::integer(row, "end_ms");
    chunk.path = col::text(row, "path");
    chunk.status = col::text(row, "status");
    chunk.claimedAt = col::optionalText(row, "claimed_at");
    chunk.attemptCount = col::integer(row, "attempt_count");
    chunk.error = col::optionalText(row, "error");
    return chunk;
}

MeetingTranscriptSegment MeetingTranscriptSegment::fromRow(const Row& row) {
    MeetingTranscriptSegment segment;
    segment.id = col::integer(row, "id");
    segment.pipelineID = col::text(row, "pipeline_id");
    segment.lane = col::text(row, "lane");
    segment.startMS = col::integer(row, "start_ms");
    segment.endMS = col::integer(row, "end_ms");
    segment.text = col::text(row, "text");
    segment.status = col::text(row, "status");
    segment.energyDBFS = col::optionalReal(row, "energy_dbfs");
    segment.modelID = col::optionalText(row, "model_id");
    return segment;
}

MeetingTranscriptLine MeetingTranscriptLine::fromRow(const Row& row) {
    MeetingTranscriptLine line;
    line.id = col::integer(row, "id");
    line.meetingID = col::text(row, "meeting_id");
    line.lane = col::text(row, "lane");
    line.startMS = col::integer(row, "start_ms");
    line.endMS = col::integer(row, "end_ms");
    line.text = col::text(row, "text");
    line.speaker = col::optionalInteger(row, "speaker");
    return line;
}

} // namespace kelvor
