#pragma once

#include "attachments/ChatAttachmentStore.h"
#include "attachments/extract/DocumentSource.h"

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>

namespace kelvor {

// Documents a window opened, kept for the attachment's next window, so a
// document is parsed once while it is indexed instead of once per window.
// An entry belongs to one attachment's stored copy as it was when opened: a
// copy whose size or modification time changed is opened afresh. Holds at
// most `capacity` documents, dropping the least recently kept first.
// Thread-safe; take() hands the document over, so no two threads read one.
class OpenDocumentCache {
public:
    struct Key {
        std::string attachmentID;
        std::string path;
        ChatAttachmentStore::FileIdentity identity;
        friend bool operator==(const Key&, const Key&) = default;
    };

    explicit OpenDocumentCache(std::size_t capacity) : capacity_(capacity) {}

    // The document kept under exactly this key, removed from the cache;
    // nullptr when there is none (an entry of the same attachment under
    // another identity is dropped).
    [[nodiscard]] std::unique_ptr<DocumentSource> take(const Key& key);

    // Keeps the document for the next window of its attachment.
    void keep(Key key, std::unique_ptr<DocumentSource> document);

private:
    using Entries = std::list<std::pair<Key, std::unique_ptr<DocumentSource>>>;
    // Moves the attachment's entries to the end of `out`; the lock is held.
    void moveEntriesOf(const std::string& attachmentID, Entries& out);

    const std::size_t capacity_;
    std::mutex mutex_;
    Entries entries_; // most recent first
};

} // namespace kelvor
