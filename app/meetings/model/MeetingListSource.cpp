#include "meetings/model/MeetingListSource.h"

#include "coordinator/BackendCoordinator.h"

namespace kelvor::app {

CoordinatorMeetingListSource::CoordinatorMeetingListSource(BackendCoordinator& coordinator)
    : coordinator_(&coordinator) {}

std::optional<MeetingLiveSnapshot> CoordinatorMeetingListSource::liveSnapshot() const {
    if (!coordinator_) {
        return std::nullopt;
    }
    return MeetingLiveSnapshot{
        .meetingSessionID = coordinator_->meetingSessionID(),
        .meetingRecording = coordinator_->meetingRecording(),
        .meetingTitle = coordinator_->meetingTitle(),
        .activeMeetingPipelineID = coordinator_->activeMeetingPipelineID(),
        .liveSummary = coordinator_->liveSummary(),
        .processingSummaries = coordinator_->processingSummaries(),
    };
}

void CoordinatorMeetingListSource::listMeetingNotes(std::int64_t limit,
                                                    Reply<std::vector<MeetingNote>> reply) {
    if (coordinator_) {
        coordinator_->listMeetingNotes(limit, std::move(reply));
    }
}

void CoordinatorMeetingListSource::listMeetingPipelines(std::int64_t limit,
                                                        Reply<std::vector<MeetingPipeline>> reply) {
    if (coordinator_) {
        coordinator_->listMeetingPipelines(limit, std::move(reply));
    }
}

} // namespace kelvor::app
