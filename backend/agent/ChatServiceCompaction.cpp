#include "agent/ChatService.h"
#include "inference/LLMBackend.h"
#include "repository/MemoryRepository.h"
#include "runtime/Log.h"

#include <spdlog/spdlog.h>

namespace kelvor {

std::optional<ChatService::PlannedCut> ChatService::compactionPlan() const {
    const std::lock_guard lock(mutex_);
    std::vector<std::size_t> userPositions;
    for (std::size_t i = 0; i < transcript_.size(); ++i) {
        if (transcript_[i].role == "user") {
            userPositions.push_back(i);
        }
    }
    if (userPositions.size() < 2) {
        return std::nullopt;
    }
    const double perToken = parts_.policy.charsPerTokenEstimate;
    std::size_t cut = userPositions.back();
    for (std::size_t k = 1; k < userPositions.size(); ++k) {
        const std::size_t position = userPositions[k];
        std::int64_t suffix = 0;
        for (std::size_t i = position; i < transcript_.size(); ++i) {
            suffix += estimateTokens(transcript_[i], perToken);
        }
        if (suffix <= parts_.policy.compactionTargetTokens) {
            cut = position;
            break;
        }
    }
    // Attachment context messages stay with the user message they precede.
    while (cut > 0 && transcript_[cut - 1].role == "system") {
        --cut;
    }
    std::optional<std::int64_t> watermark;
    for (std::size_t i = 0; i < cut; ++i) {
        if (transcript_[i].messageID) {
            watermark = transcript_[i].messageID;
        }
    }
    if (!watermark) {
        return std::nullopt;
    }
    return PlannedCut{cut, *watermark};
}

void ChatService::compactIfNeeded(const std::string& prompt, bool useHeavy, const ChatEventSink& sink) {
    const auto plan = compactionPlan();
    if (!plan) {
        return;
    }
    const auto emit = [&sink](ChatEvent::Value event) {
        if (sink) {
            sink(ChatEvent{std::move(event)});
        }
    };
    emit(ChatEvent::Compacting{});

    std::shared_ptr<SessionHandle> current;
    {
        const std::lock_guard lock(mutex_);
        current = kvSession_;
        ++kvUsers_;
    }
    std::string summary =
        parts_.agent->summarizeForCompaction(contextMessages(), prompt, *parts_.backend, useHeavy, current);
    returnKVSession();
    if (summary.empty()) {
        summary = "[Earlier conversation omitted to stay within the context budget.]";
    }
    {
        const std::lock_guard lock(mutex_);
        summaryHead_ = summaryHeadMessage(summary);
        const std::size_t cut = std::min(plan->cut, transcript_.size());
        transcript_.erase(transcript_.begin(), transcript_.begin() + static_cast<std::ptrdiff_t>(cut));
        approxTokens_ = recomputedTokensLocked();
    }
    try {
        parts_.repository->upsertChatCompaction(sessionID_, summary, plan->uptoMessageID);
    } catch (const std::exception&) {
        Log::category("chat.idle")->error("compaction watermark write failed");
    }
    releaseKVSession();
    // The fresh session counts as in use while it is prefilled, so a release
    // asked for meanwhile waits for the prefill.
    std::shared_ptr<SessionHandle> fresh = parts_.backend->makeSession();
    installBorrowedKVSession(fresh);
    parts_.agent->prefillSession(contextMessages(), prompt, *parts_.backend, useHeavy, fresh);
    returnKVSession();
    emit(ChatEvent::Compacted{});
}

} // namespace kelvor
