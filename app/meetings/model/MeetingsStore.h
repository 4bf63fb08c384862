#pragma once

#include "meetings/model/MeetingValues.h"

#include <QObject>
#include <functional>
#include <memory>
#include <vector>

namespace kelvor::app {

class MeetingListSource;

// The observable list of meeting groups in display order. Main thread only.
// A reload snapshots the live state, then asks the source for the notes and,
// once they arrive, the pipelines, without blocking; when both arrive it
// replaces the list as a whole. A failing listing or an absent source leaves
// the list and `hasLoaded` as they were; errors are not shown. Overlapping
// reloads are not serialised: the one answered last wins. Replies arriving
// after the store is gone are dropped. A reload's `done` runs once it has
// ended, whether it changed anything or not, always later on the main thread
// (never from inside the call); it does not run once the store is gone.
class MeetingsStore final : public QObject {
    Q_OBJECT

public:
    static constexpr std::int64_t noteLimit = 100;
    static constexpr std::int64_t pipelineLimit = 200;

    explicit MeetingsStore(QObject* parent = nullptr);
    ~MeetingsStore() override;

    [[nodiscard]] const std::vector<MeetingGroup>& groups() const { return groups_; }
    // True once a reload has completed; never set back.
    [[nodiscard]] bool hasLoaded() const { return hasLoaded_; }

    // The source is held weakly, as the pane's coordinator is.
    void setCoordinator(std::weak_ptr<MeetingListSource> source);
    void reloadMeetings(std::function<void()> done = {});

    // The time that stands in for starts that do not parse; the system clock by default.
    void setClock(std::function<MeetingDate()> now);

signals:
    // Only when the new list differs by value from the old one.
    void groupsChanged();
    void hasLoadedChanged();

private:
    void publish(std::vector<MeetingGroup> groups);

    std::weak_ptr<MeetingListSource> source_;
    std::vector<MeetingGroup> groups_;
    bool hasLoaded_ = false;
    std::function<MeetingDate()> now_;
};

} // namespace kelvor::app
