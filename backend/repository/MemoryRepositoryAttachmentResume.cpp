#include "repository/MemoryRepository.h"
#include "repository/RepositoryRows.h"
#include "store/RowDecoding.h"

namespace kelvor {

std::vector<ChatAttachment> MemoryRepository::unfinishedChatAttachments() {
    return withDatabase([&](Database& db) {
        return rowdecoding::decodeAll<ChatAttachment>(
            db.query("SELECT * FROM chat_attachments\n"
                     "WHERE status IN ('pending', 'extracting', 'chunking', 'embedding')\n"
                     "ORDER BY created_at ASC, id ASC"));
    });
}

} // namespace kelvor
