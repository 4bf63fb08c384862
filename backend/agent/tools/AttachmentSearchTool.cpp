#include "agent/tools/AttachmentSearchTool.h"

#include "attachments/ChatAttachmentIndexer.h"
#include "repository/MemoryRepository.h"

#include <algorithm>

namespace kelvor {

namespace {

constexpr std::int64_t chunkSearchThreshold = 8000;

struct Excerpt {
    const ChatAttachment* attachment;
    std::string text;
    std::optional<std::int64_t> pageNumber;
};

} // namespace

std::string searchAttachedDocuments(const nlohmann::json& arguments, MemoryRepository& repository,
                                    const AgentToolContext& context, const std::string& userText,
                                    std::stop_token stop) {
    if (!context.chatSessionID) {
        return "Attachment search is only available during an active chat session.";
    }
    const std::string query = AgentRunner::stringArgument(arguments, "query").value_or(userText);
    // A negative limit counts as absent.
    const auto given = AgentRunner::integerArgument(arguments, "limit");
    const std::int64_t limit = given && *given >= 0 ? std::min<std::int64_t>(*given, 20) : 8;
    const HybridSearchMode mode = AgentRunner::searchModeArgument(
        arguments.is_object() && arguments.contains("mode") ? &arguments["mode"] : nullptr);

    std::vector<ChatAttachment> ready = repository.chatAttachments(*context.chatSessionID);
    std::erase_if(ready, [](const ChatAttachment& attachment) { return attachment.status != "ready"; });
    if (ready.empty()) {
        return "No ready attachments in this chat session.";
    }
    const auto names = ChatAttachmentIndexer::uniqueDisplayNames(ready);

    std::vector<Excerpt> excerpts;
    std::vector<std::string> chunkCandidates;
    for (const ChatAttachment& attachment : ready) {
        if (attachment.extractedText && !attachment.extractedText->empty()) {
            if (AgentRunner::attachmentTextMatches(query, *attachment.extractedText)) {
                excerpts.push_back({&attachment, *attachment.extractedText, 1});
            }
        } else if (!attachment.extractedText && attachment.extractedCharCount > chunkSearchThreshold) {
            chunkCandidates.push_back(attachment.id);
        }
    }
    const auto containmentCount = static_cast<std::int64_t>(excerpts.size());
    std::vector<AttachmentChunkSearchHit> hits;
    if (!chunkCandidates.empty() && limit - containmentCount >= 1) {
        hits = repository.hybridSearchAttachmentChunks(query, chunkCandidates, limit - containmentCount, mode,
                                                       MemoryRepository::defaultRankFusionK, 1.0, 1.0,
                                                       std::move(stop));
    }
    for (const AttachmentChunkSearchHit& hit : hits) {
        excerpts.push_back({&hit.attachment, hit.chunk.text, hit.chunk.pageNumber});
    }
    if (excerpts.empty()) {
        return "No matching attachment excerpts found.";
    }

    std::string text = "Found " + std::to_string(excerpts.size()) + " attachment excerpt(s):";
    const std::size_t shown = std::min(excerpts.size(), static_cast<std::size_t>(limit));
    for (std::size_t i = 0; i < shown; ++i) {
        const Excerpt& excerpt = excerpts[i];
        const auto name = names.find(excerpt.attachment->id);
        text += "\n\n[" + (name != names.end() ? name->second : excerpt.attachment->fileName);
        if (excerpt.pageNumber) {
            text += ", page " + std::to_string(*excerpt.pageNumber);
        }
        text += "]\n  " + AgentRunner::clippedText(excerpt.text, 900);
    }
    return text;
}

} // namespace kelvor
