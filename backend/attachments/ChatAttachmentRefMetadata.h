#pragma once

#include "inference/Vocabulary.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace kelvor {

// Attachment references travel in a message's metadata under "attachments":
// an array of objects with "id", "file_name", "local_path", "mime_type" ("" when
// not known) and "byte_size".

// One entry; nullopt when "id", "file_name" or "local_path" is missing or not
// a string (an empty object too). A non-integer "byte_size" reads as 0 and an
// empty "mime_type" as none. Never throws.
std::optional<ChatAttachmentRef> chatAttachmentRefFromEntry(const nlohmann::json& entry);

// Every reference of a message's metadata, in order, unreadable entries
// skipped; empty when "attachments" is absent or not an array of objects.
// Never throws.
std::vector<ChatAttachmentRef> chatAttachmentRefsFromMessageMetadata(const nlohmann::json& metadata);

// The metadata entry of a reference.
nlohmann::json chatAttachmentRefEntry(const ChatAttachmentRef& ref);

} // namespace kelvor
