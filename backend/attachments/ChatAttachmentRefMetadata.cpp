#include "attachments/ChatAttachmentRefMetadata.h"

namespace kelvor {

namespace {

const std::string* stringAt(const nlohmann::json& entry, const char* key) {
    const auto it = entry.find(key);
    if (it == entry.end() || !it->is_string()) {
        return nullptr;
    }
    return it->get_ptr<const std::string*>();
}

std::int64_t byteSizeOf(const nlohmann::json& entry) {
    const auto it = entry.find("byte_size");
    if (it == entry.end()) {
        return 0;
    }
    if (it->is_number_integer()) {
        return it->get<std::int64_t>();
    }
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        return value > static_cast<std::uint64_t>(INT64_MAX) ? 0 : static_cast<std::int64_t>(value);
    }
    return 0;
}

} // namespace

std::optional<ChatAttachmentRef> chatAttachmentRefFromEntry(const nlohmann::json& entry) {
    if (!entry.is_object() || entry.empty()) {
        return std::nullopt;
    }
    const std::string* id = stringAt(entry, "id");
    const std::string* fileName = stringAt(entry, "file_name");
    const std::string* localPath = stringAt(entry, "local_path");
    if (id == nullptr || fileName == nullptr || localPath == nullptr) {
        return std::nullopt;
    }
    ChatAttachmentRef ref{*id, *fileName, *localPath, std::nullopt, byteSizeOf(entry)};
    if (const std::string* mime = stringAt(entry, "mime_type"); mime != nullptr && !mime->empty()) {
        ref.mimeType = *mime;
    }
    return ref;
}

std::vector<ChatAttachmentRef> chatAttachmentRefsFromMessageMetadata(const nlohmann::json& metadata) {
    if (!metadata.is_object()) {
        return {};
    }
    const auto it = metadata.find("attachments");
    if (it == metadata.end() || !it->is_array()) {
        return {};
    }
    std::vector<ChatAttachmentRef> refs;
    for (const auto& element : *it) {
        if (!element.is_object()) {
            return {};
        }
        if (auto ref = chatAttachmentRefFromEntry(element)) {
            refs.push_back(std::move(*ref));
        }
    }
    return refs;
}

nlohmann::json chatAttachmentRefEntry(const ChatAttachmentRef& ref) {
    return nlohmann::json{{"id", ref.id},
                          {"file_name", ref.fileName},
                          {"local_path", ref.localPath},
                          {"mime_type", ref.mimeType.value_or("")},
                          {"byte_size", ref.byteSize}};
}

} // namespace kelvor
