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

void MeetingsStore::reloadMeetings(std::function<void()> done) {
    QPointer<MeetingsStore> self(this);
    // Runs `done` when the reload ends, unless the store is gone.
    auto finish = [self, done = std::move(done)] {
        if (self && done) {
            done();
        }
    };
    const std::shared_ptr<MeetingListSource> source = source_.lock();
    std::optional<MeetingLiveSnapshot> snapshot = source ? source->liveSnapshot() : std::nullopt;
    if (!snapshot) {
        QMetaObject::invokeMethod(this, std::move(finish), Qt::QueuedConnection);
        return;
    }
    source->listMeetingNotes(noteLimit, [self, snapshot = std::move(*snapshot),
                                         finish](Outcome<std::vector<MeetingNote>> notes) mutable {
        if (!self || !notes.ok()) {
            finish();
            return;
        }
        const std::shared_ptr<MeetingListSource> source = self->source_.lock();
        if (!source) {
            finish();
            return;
        }
        source->listMeetingPipelines(pipelineLimit, [self, snapshot = std::move(snapshot),
                                                     notes = std::move(notes.value()), finish](
                                                        Outcome<std::vector<MeetingPipeline>> pipelines) {
            if (self && pipelines.ok()) {
                const MeetingDate now = self->now_();
                std::vector<MeetingNoteItem> items;
                items.reserve(notes.size());
                for (const MeetingNote& note : notes) {
                    items.push_back(MeetingGrouping::makeMeetingNoteItem(note, now));
                }
                self->publish(MeetingGrouping::buildMeetingGroups(items, pipelines.value(), snapshot, now));
            }
            finish();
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
