#include "attachments/OpenDocumentCache.h"

#include <algorithm>

namespace kelvor {

void OpenDocumentCache::moveEntriesOf(const std::string& attachmentID, Entries& out) {
    for (auto it = entries_.begin(); it != entries_.end();) {
        const auto next = std::next(it);
        if (it->first.attachmentID == attachmentID) {
            out.splice(out.end(), entries_, it);
        }
        it = next;
    }
}

std::unique_ptr<DocumentSource> OpenDocumentCache::take(const Key& key) {
    Entries removed; // closed after the lock is released
    {
        const std::lock_guard lock(mutex_);
        moveEntriesOf(key.attachmentID, removed);
    }
    const auto found = std::ranges::find_if(removed, [&](const auto& entry) { return entry.first == key; });
    return found == removed.end() ? nullptr : std::move(found->second);
}

void OpenDocumentCache::keep(Key key, std::unique_ptr<DocumentSource> document) {
    Entries dropped; // closed after the lock is released
    const std::lock_guard lock(mutex_);
    moveEntriesOf(key.attachmentID, dropped);
    entries_.emplace_front(std::move(key), std::move(document));
    while (entries_.size() > capacity_) {
        dropped.splice(dropped.end(), entries_, std::prev(entries_.end()));
    }
}

} // namespace kelvor
