#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kelvor {

// A chat message's reference to an attached file, kept in the message's
// metadata under "attachments".
struct ChatAttachmentRef {
    std::string id;
    std::string fileName;
    std::string localPath;
    std::optional<std::string> mimeType; // never the empty text
    std::int64_t byteSize = 0;

    // Reads one metadata entry; nullopt when "id", "file_name" or "local_path"
    // is missing or not a string. Never throws.
    static std::optional<ChatAttachmentRef> fromEntry(const nlohmann::json& entry);

    // Every reference of a message's metadata, in order; empty when
    // "attachments" is absent or not an array of objects. Never throws.
    static std::vector<ChatAttachmentRef> fromMessageMetadata(const nlohmann::json& metadata);

    // The metadata entry ("mime_type" is "" when the type is not known).
    [[nodiscard]] nlohmann::json toEntry() const;

    friend bool operator==(const ChatAttachmentRef&, const ChatAttachmentRef&) = default;
};

} // namespace kelvor
