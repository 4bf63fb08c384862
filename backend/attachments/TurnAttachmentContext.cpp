// The turn's attachment context: what a chat turn stores with the user
// message and tells the model about the attached files.
#include "attachments/AttachmentReferenceError.h"
#include "attachments/ChatAttachmentIndexer.h"
#include "attachments/ChatAttachmentRefMetadata.h"
#include "attachments/extract/FileTypes.h"
#include "repository/MemoryRepository.h"
#include "util/Text.h"

#include <algorithm>
#include <map>

namespace kelvor {

namespace {

constexpr std::string_view attachedFilesNote =
    "The user attached the following file(s) to this chat. Read the inline content where shown, and call "
    "search_attached_documents to read any other file \xE2\x80\x94 you have the complete document available "
    "to "
    "search, not just an excerpt, so re-query with different terms to cover more of it. Refer to each file "
    "by the "
    "exact quoted name.";
constexpr std::string_view truncationMarker = "\n\n[attachment context truncated]";

std::string escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '&') {
            out += "&amp;";
        } else if (c == '"') {
            out += "&quot;";
        } else {
            out += c;
        }
    }
    return out;
}

std::string counted(std::int64_t n, const char* singular) {
    return std::to_string(n) + " " + singular + (n == 1 ? "" : "s");
}

const std::string& nameOf(const ChatAttachment& row,
                          const std::unordered_map<std::string, std::string>& names) {
    const auto it = names.find(row.id);
    return it != names.end() ? it->second : row.fileName;
}

std::vector<std::string> cleanedIDs(const std::vector<std::string>& ids) {
    std::vector<std::string> cleaned;
    for (const std::string& id : ids) {
        if (!id.empty() && std::find(cleaned.begin(), cleaned.end(), id) == cleaned.end()) {
            cleaned.push_back(id);
        }
    }
    return cleaned;
}

} // namespace

ChatAttachmentIndexer::TurnContext
ChatAttachmentIndexer::turnAttachmentContext(const std::vector<std::string>& attachmentIDs,
                                             const std::string& sessionID, MemoryRepository& repository,
                                             bool reminderWanted) {
    const std::vector<ChatAttachment> resolved =
        resolveAttachments(cleanedIDs(attachmentIDs), sessionID, repository);
    TurnContext context;
    if (!resolved.empty()) {
        nlohmann::json entries = nlohmann::json::array();
        for (const ChatAttachment& row : resolved) {
            entries.push_back(chatAttachmentRefEntry(
                ChatAttachmentRef{row.id, row.fileName, row.localPath, row.mimeType, row.byteSize}));
        }
        context.metadata["attachments"] = std::move(entries);
    }
    std::vector<ChatAttachment> ready;
    for (ChatAttachment& row : repository.chatAttachments(sessionID)) {
        if (row.status == "ready") {
            ready.push_back(std::move(row));
        }
    }
    const auto names = uniqueDisplayNames(ready);
    if (!resolved.empty()) {
        context.contextText = attachedFilesBlock(resolved, names);
    } else if (reminderWanted && !ready.empty()) {
        context.contextText = availableFilesNote(ready, names);
    }
    return context;
}

std::vector<ChatAttachment>
ChatAttachmentIndexer::resolveAttachments(const std::vector<std::string>& attachmentIDs,
                                          const std::string& sessionID, MemoryRepository& repository) {
    std::vector<ChatAttachment> rows;
    std::vector<std::string> notReady;
    for (const std::string& id : attachmentIDs) {
        std::optional<ChatAttachment> row = repository.chatAttachment(id);
        if (!row) {
            throw AttachmentReferenceError::attachmentNotFound(id);
        }
        if (row->sessionID != sessionID) {
            throw AttachmentReferenceError::attachmentSessionMismatch(id);
        }
        if (row->status != "ready") {
            notReady.push_back(id);
            continue;
        }
        rows.push_back(std::move(*row));
    }
    if (!notReady.empty()) {
        throw AttachmentReferenceError::attachmentsNotReady(std::move(notReady));
    }
    return rows;
}

std::unordered_map<std::string, std::string>
ChatAttachmentIndexer::uniqueDisplayNames(const std::vector<ChatAttachment>& rows) {
    std::unordered_map<std::string, std::string> names;
    std::map<std::string, int> seen;
    for (const ChatAttachment& row : rows) {
        const std::string base = row.fileName.empty() ? "attachment" : row.fileName;
        const int k = ++seen[base];
        names[row.id] = k == 1 ? base : base + " (" + std::to_string(k) + ")";
    }
    return names;
}

std::string ChatAttachmentIndexer::fileSummary(const ChatAttachment& attachment) {
    const std::filesystem::path name = attachment.fileName;
    // The unit count, when known and at least 1 (0 otherwise).
    const std::int64_t n = std::max<std::int64_t>(0, attachment.pdfPageCount.value_or(0));
    if (isPDFAttachment(name, attachment.mimeType)) {
        return n > 0 ? "PDF, " + counted(n, "page") : "PDF";
    }
    if (const auto kind = officeKindOf(name, attachment.mimeType)) {
        switch (*kind) {
        case OOXMLKind::docx:
            return "Word document";
        case OOXMLKind::xlsx:
            return n > 0 ? "Excel spreadsheet, " + counted(n, "sheet") : "Excel spreadsheet";
        case OOXMLKind::pptx:
            return n > 0 ? "PowerPoint presentation, " + counted(n, "slide") : "PowerPoint presentation";
        }
    }
    if (isImageAttachment(name, attachment.mimeType)) {
        return "image";
    }
    return "text file";
}

std::string
ChatAttachmentIndexer::attachedFilesBlock(const std::vector<ChatAttachment>& rows,
                                          const std::unordered_map<std::string, std::string>& names) {
    std::string listLines;
    std::string fileBlocks;
    for (const ChatAttachment& row : rows) {
        const std::string& name = nameOf(row, names);
        const bool shownInline = row.extractedText && !row.extractedText->empty();
        if (!listLines.empty()) {
            listLines += "\n";
        }
        listLines += "- \"" + name + "\" (" + fileSummary(row) +
                     (shownInline ? ") \xE2\x80\x94 full content shown below"
                                  : ") \xE2\x80\x94 searchable via search_attached_documents");
        if (shownInline) {
            if (!fileBlocks.empty()) {
                fileBlocks += "\n\n";
            }
            fileBlocks += "<file name=\"" + escaped(name) + "\">\n" + *row.extractedText + "\n</file>";
        }
    }
    std::string block =
        "<attached_files note=\"" + escaped(attachedFilesNote) + "\">\n" + listLines + "\n</attached_files>";
    if (!fileBlocks.empty()) {
        block += "\n\n" + fileBlocks;
    }
    if (graphemeCount(block) <= attachedFilesBlockLimit) {
        return block;
    }
    const std::size_t keep = attachedFilesBlockLimit - graphemeCount(truncationMarker);
    return std::string(graphemePrefix(block, keep)) + std::string(truncationMarker);
}

std::string
ChatAttachmentIndexer::availableFilesNote(const std::vector<ChatAttachment>& rows,
                                          const std::unordered_map<std::string, std::string>& names) {
    std::string quoted;
    for (const ChatAttachment& row : rows) {
        if (!quoted.empty()) {
            quoted += ", ";
        }
        quoted += "\"" + nameOf(row, names) + "\"";
    }
    return "<available_files>Files you can read in this chat with search_attached_documents: " + quoted +
           ". You hold each complete document \xE2\x80\x94 search it (re-querying as needed) when the user "
           "asks about "
           "it.</available_files>";
}

} // namespace kelvor
