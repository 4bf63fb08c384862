#include "coordinator/BackendCoordinator.h"
#include "inference/ChatTimestamp.h"
#include "repository/MemoryRepository.h"

#include <algorithm>

namespace kelvor::app {

namespace {

template <class T> std::vector<T> orDefault(const std::function<std::vector<T>()>& read) {
    try {
        return read();
    } catch (...) {
        return {};
    }
}

// Everything is read and assembled off the main thread; the lists are the
// newest 200 notes and pipelines.
std::vector<MeetingTranscriptEntry> assembleTranscript(const std::string& sessionID,
                                                       const std::shared_ptr<MemoryRepository>& repository,
                                                       const std::shared_ptr<MemoryService>& memory,
                                                       std::chrono::system_clock::time_point now) {
    using namespace TranscriptAssembly;
    const auto startOf = [now](const std::string& text) { return ChatTimestamp::parse(text).value_or(now); };

    std::vector<MeetingNote> notes =
        orDefault<MeetingNote>([&] { return repository->listMeetingNotes(200); });
    std::erase_if(notes, [&](const MeetingNote& note) {
        return meetingSessionKey(note.metadata, note.id) != sessionID;
    });
    std::stable_sort(notes.begin(), notes.end(), [](const MeetingNote& a, const MeetingNote& b) {
        return meetingSegmentIndex(a.metadata) < meetingSegmentIndex(b.metadata);
    });
    std::vector<MeetingTranscriptEntry> entries;
    if (memory) {
        for (const MeetingNote& note : notes) {
            std::vector<RawTranscriptLine> lines;
            for (const MeetingTranscriptLine& line :
                 orDefault<MeetingTranscriptLine>([&] { return memory->meetingTranscript(note.id); })) {
                if (auto raw = rawLine(line.lane, line.startMS, line.endMS, line.text, line.speaker)) {
                    lines.push_back(std::move(*raw));
                }
            }
            std::ranges::move(mergeTranscriptLines(lines, note.id, startOf(note.startedAt)),
                              std::back_inserter(entries));
        }
    }

    std::vector<MeetingPipeline> pipelines =
        orDefault<MeetingPipeline>([&] { return repository->listMeetingPipelines(200, std::nullopt); });
    std::erase_if(pipelines, [&](const MeetingPipeline& pipeline) {
        const auto found = pipeline.metadata.is_object()
                               ? pipeline.metadata.find(MeetingMetadataKey::sessionID)
                               : pipeline.metadata.end();
        return !pipeline.metadata.is_object() || found == pipeline.metadata.end() || !found->is_string() ||
               found->get_ref<const std::string&>() != sessionID;
    });
    std::stable_sort(pipelines.begin(), pipelines.end(),
                     [](const MeetingPipeline& a, const MeetingPipeline& b) {
                         return meetingSegmentIndex(a.metadata) < meetingSegmentIndex(b.metadata);
                     });
    for (const MeetingPipeline& pipeline : pipelines) {
        std::vector<RawTranscriptLine> lines;
        if (memory) {
            for (const MeetingTranscriptSegment& segment : orDefault<MeetingTranscriptSegment>(
                     [&] { return memory->meetingTranscriptSegments(pipeline.id); })) {
                if (auto raw =
                        rawLine(segment.lane, segment.startMS, segment.endMS, segment.text, std::nullopt)) {
                    lines.push_back(std::move(*raw));
                }
            }
        }
        std::ranges::move(mergeTranscriptLines(lines, "live-" + pipeline.id, startOf(pipeline.startedAt)),
                          std::back_inserter(entries));
    }
    return entries;
}

} // namespace

void BackendCoordinator::loadMeetingTranscript(const std::string& sessionID,
                                               Reply<std::vector<MeetingTranscriptEntry>> reply) {
    const std::shared_ptr<MemoryRepository> repository = handle_ ? handle_->repository : nullptr;
    if (!repository) {
        BackendCall::deliver(this, std::move(reply),
                             Outcome<std::vector<MeetingTranscriptEntry>>::success({}));
        return;
    }
    const auto memory = memoryService();
    const std::shared_ptr<const WallClock> clock = env_.wallClock;
    call([sessionID, repository, memory,
          clock] { return assembleTranscript(sessionID, repository, memory, clock->now()); },
         std::move(reply));
}

} // namespace kelvor::app
