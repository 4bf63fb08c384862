#include "memory/MemoryService.h"
#include "repository/MemoryRepository.h"

#include <limits>

namespace kelvor {

void MemoryService::updateMeetingNoteTitle(const std::string& id, const std::optional<std::string>& title) {
    checkOpen();
    repository_->setMeetingNoteTitle(id, title);
}

void MemoryService::updateMeetingNoteMetadata(const std::string& id, const std::string& notesMarkdown) {
    checkOpen();
    repository_->updateMeetingNoteMetadata(id, notesMarkdown);
}

void MemoryService::updateMeetingNoteSummary(const std::string& id, const std::string& summary) {
    checkOpen();
    repository_->setMeetingNoteSummary(id, summary);
}

void MemoryService::updateMeetingNoteStructured(const std::string& id,
                                                const std::vector<std::string>& decisions,
                                                const std::vector<std::string>& people,
                                                const std::vector<Dictionary>& actionItems) {
    checkOpen();
    repository_->setMeetingNoteStructured(id, decisions, people, actionItems);
}

bool MemoryService::reindexMeetingNote(const std::string& id) {
    checkOpen();
    return repository_->indexMeetingNote(id);
}

std::vector<MeetingTranscriptSegment>
MemoryService::meetingTranscriptSegments(const std::string& pipelineID) {
    checkOpen();
    return repository_->transcriptSegments(pipelineID, std::vector<std::string>{"pending_summary", "folded"});
}

std::optional<MeetingNote> MemoryService::meetingNote(const std::string& id) {
    checkOpen();
    return repository_->meetingNote(id);
}

CountedResult<MeetingNote> MemoryService::listMeetingNotes(std::int64_t limit) {
    checkOpen();
    auto items = repository_->listMeetingNotes(limit);
    return {static_cast<std::int64_t>(items.size()), std::move(items)};
}

bool MemoryService::deleteMeetingNote(const std::string& id) {
    checkOpen();
    const bool deleted = repository_->deleteMeetingNote(id);
    if (deleted) {
        artifacts_->deleteDiarizationTrack(id);
    }
    return deleted;
}

std::vector<MeetingTranscriptLine> MemoryService::meetingTranscript(const std::string& id) {
    checkOpen();
    return repository_->meetingTranscript(id);
}

bool MemoryService::deleteMeetingPipeline(const std::string& id) {
    checkOpen();
    std::vector<std::string> paths;
    try {
        paths = repository_->audioChunkPaths(id);
    } catch (const std::exception&) {
        // The start-up purge finds those folders later.
        paths.clear();
    }
    const bool deleted = repository_->deleteMeetingPipeline(id);
    if (deleted) {
        artifacts_->deleteMeetingChunkFiles(paths);
        artifacts_->deleteDiarizationTrack(id);
    }
    return deleted;
}

void MemoryService::purgeOrphanedMeetingArtifacts() {
    checkOpen();
    std::set<std::string> keep;
    for (const MeetingPipeline& pipeline :
         repository_->listMeetingPipelines(std::numeric_limits<std::int64_t>::max())) {
        keep.insert(pipeline.id);
    }
    {
        // Those this process started count too, should one have begun and ended since the list.
        const std::lock_guard lock(mutex_);
        keep.insert(startedHere_.begin(), startedHere_.end());
    }
    artifacts_->purgeOrphanedMeetingCaptureArtifacts(keep, repository_->allAudioChunkPaths());
}

SearchResult<MeetingNoteSearchHit> MemoryService::searchMeetingNotes(const std::string& query,
                                                                     std::int64_t limit,
                                                                     const std::optional<std::string>& date) {
    checkOpen();
    std::optional<std::vector<DateRangeFilter>> filters;
    if (date) {
        DateRangeFilter filter;
        filter.start = *date;
        filters = std::vector<DateRangeFilter>{filter};
    }
    auto hits = repository_->searchMeetingNotes(query, limit, filters);
    return {query, static_cast<std::int64_t>(hits.size()), std::move(hits)};
}

} // namespace kelvor
