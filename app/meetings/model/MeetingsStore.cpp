#include "meetings/model/MeetingsStore.h"

#include "meetings/model/MeetingGrouping.h"
#include "meetings/model/MeetingListSource.h"

#include <QPointer>

namespace kelvor::app {

MeetingsStore::MeetingsStore(QObject* parent)
    : QObject(parent), now_([] { return std::chrono::system_clock::now(); }) {}

MeetingsStore::~MeetingsStore() = default;

void MeetingsStore::setCoordinator(std::weak_ptr<MeetingListSource> source) {
    source_ = std::move(source);
}

void MeetingsStore::setClock(std::function<MeetingDate()> now) {
    now_ = std::move(now);
}

void MeetingsStore::reloadMeetings() {
    const std::shared_ptr<MeetingListSource> source = source_.lock();
    if (!source) {
        return;
    }
    std::optional<MeetingLiveSnapshot> snapshot = source->liveSnapshot();
    if (!snapshot) {
        return;
    }
    QPointer<MeetingsStore> self(this);
    source->listMeetingNotes(
        noteLimit, [self, snapshot = std::move(*snapshot)](Outcome<std::vector<MeetingNote>> notes) mutable {
            if (!self || !notes.ok()) {
                return;
            }
            const std::shared_ptr<MeetingListSource> source = self->source_.lock();
            if (!source) {
                return;
            }
            source->listMeetingPipelines(pipelineLimit, [self, snapshot = std::move(snapshot),
                                                         notes = std::move(notes.value())](
                                                            Outcome<std::vector<MeetingPipeline>> pipelines) {
                if (!self || !pipelines.ok()) {
                    return;
                }
                const MeetingDate now = self->now_();
                std::vector<MeetingNoteItem> items;
                items.reserve(notes.size());
                for (const MeetingNote& note : notes) {
                    items.push_back(MeetingGrouping::makeMeetingNoteItem(note, now));
                }
                self->publish(MeetingGrouping::buildMeetingGroups(items, pipelines.value(), snapshot, now));
            });
        });
}

void MeetingsStore::publish(std::vector<MeetingGroup> groups) {
    if (groups != groups_) {
        groups_ = std::move(groups);
        emit groupsChanged();
    }
    if (!hasLoaded_) {
        hasLoaded_ = true;
        emit hasLoadedChanged();
    }
}

} // namespace kelvor::app
