#include "meetings/summary/MeetingFoldLocks.h"

namespace kelvor {

MeetingFoldLocks::Hold::Hold(MeetingFoldLocks& owner, std::string id) : owner_(owner), id_(std::move(id)) {}

MeetingFoldLocks::Hold::~Hold() {
    const std::lock_guard lock(owner_.mutex_);
    const auto it = owner_.entries_.find(id_);
    it->second->mutex.unlock();
    if (--it->second->users == 0) {
        owner_.entries_.erase(it);
    }
}

std::unique_ptr<MeetingFoldLocks::Hold> MeetingFoldLocks::hold(const std::string& pipelineID) {
    Entry* entry = nullptr;
    {
        const std::lock_guard lock(mutex_);
        auto& slot = entries_[pipelineID];
        if (!slot) {
            slot = std::make_unique<Entry>();
        }
        ++slot->users;
        entry = slot.get();
    }
    entry->mutex.lock(); // the entry lives while users > 0
    return std::make_unique<Hold>(*this, pipelineID);
}

} // namespace kelvor
