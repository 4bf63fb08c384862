#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

namespace kelvor {

// The private copies of attached files, under "chat_attachments" in the
// application data folder: one folder per chat session, one per attachment
// in it (folders 0700), the copy inside under its sanitised name (0600).
// Stateless; every function may be called from any thread. Callers use a
// distinct attachment id per import. Session and attachment ids must be
// UUIDs (ChatAttachmentError::invalidIdentifier otherwise), and every path is
// checked to lie inside the attachments folder before anything is written or
// removed. File-system failures are thrown as std::system_error /
// std::filesystem::filesystem_error.
class ChatAttachmentStore {
public:
    struct FileIdentity {
        std::int64_t byteSize = 0;
        double modifiedAt = 0.0; // seconds since 1970-01-01 UTC
        friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
    };

    // The folder "chat_attachments" of the application data folder.
    static std::filesystem::path attachmentsDirectory();

    // Copies `source` into the store; throws fileTooLarge above
    // ChatAttachmentError::maximumFileSize (checked before and while copying).
    static std::filesystem::path importFile(std::string_view sessionID, std::string_view attachmentID,
                                            const std::filesystem::path& source, std::string_view fileName);

    static FileIdentity fileIdentity(const std::filesystem::path& file);

    // Remove a chat's folder, or one attachment's; a missing folder is no error.
    static void removeSessionFiles(std::string_view sessionID);
    static void removeAttachmentFiles(std::string_view sessionID, std::string_view attachmentID);

    // One sentence for any error.
    static std::string userFacingMessage(const std::exception& error);
    static std::string userFacingMessage(const std::exception_ptr& error);

    // The name the copy is stored under: letters, marks, digits, ".", "-",
    // "_" and " " kept, every other scalar "_", double spaces halved, and
    // "attachment" for an empty, "." or ".." name.
    static std::string sanitizedFileName(std::string_view name);
};

} // namespace kelvor
