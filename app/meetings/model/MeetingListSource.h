#pragma once

#include "coordinator/BackendCall.h"
#include "meetings/model/MeetingGrouping.h"

#include <QPointer>
#include <cstdint>
#include <optional>
#include <vector>

namespace kelvor::app {

class BackendCoordinator;

// What the meetings store reads of the coordinator: the live snapshot and the
// two listings. Main thread only; replies come later on the main thread
// (never from inside the call) or not at all once the source is gone.
class MeetingListSource {
public:
    virtual ~MeetingListSource() = default;

    // None once the coordinator behind the source is gone.
    [[nodiscard]] virtual std::optional<MeetingLiveSnapshot> liveSnapshot() const = 0;
    virtual void listMeetingNotes(std::int64_t limit, Reply<std::vector<MeetingNote>> reply) = 0;
    virtual void listMeetingPipelines(std::int64_t limit, Reply<std::vector<MeetingPipeline>> reply) = 0;
};

// The application's coordinator as a source; holds it weakly.
class CoordinatorMeetingListSource final : public MeetingListSource {
public:
    explicit CoordinatorMeetingListSource(BackendCoordinator& coordinator);

    [[nodiscard]] std::optional<MeetingLiveSnapshot> liveSnapshot() const override;
    void listMeetingNotes(std::int64_t limit, Reply<std::vector<MeetingNote>> reply) override;
    void listMeetingPipelines(std::int64_t limit, Reply<std::vector<MeetingPipeline>> reply) override;

private:
    QPointer<BackendCoordinator> coordinator_;
};

} // namespace kelvor::app
