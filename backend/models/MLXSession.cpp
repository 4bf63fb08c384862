#include "models/MLXSession.h"

#include <algorithm>

namespace kelvor {

PrefillPlan prefillPlan(MLXSession* session, const std::string& modelID, std::span<const TokenId> prompt,
                        const std::function<std::shared_ptr<toolkit::Session>()>& freshCache,
                        const toolkit::LanguageModel* model) {
    const std::vector<TokenId> all(prompt.begin(), prompt.end());
    if (session == nullptr) {
        return PrefillPlan{nullptr, all, 0};
    }
    const std::lock_guard lock(session->mutex);
    const bool modelDiffers = session->modelID && *session->modelID != modelID;
    if (session->cache && !modelDiffers && (model == nullptr || &session->cache->model() == model)) {
        static const std::vector<TokenId> none;
        const std::vector<TokenId>& previous =
            session->prefilledTokenIDs ? *session->prefilledTokenIDs : none;
        const auto mismatch = std::mismatch(previous.begin(), previous.end(), prompt.begin(), prompt.end());
        const auto common = static_cast<std::size_t>(mismatch.first - previous.begin());
        if (common == previous.size() && common < prompt.size() &&
            session->cache->length() == previous.size()) {
            return PrefillPlan{
                session->cache,
                std::vector<TokenId>(prompt.begin() + static_cast<std::ptrdiff_t>(common), prompt.end()),
                common};
        }
    }
    session->cache = freshCache();
    session->modelID = modelID;
    session->prefilledTokenIDs = std::vector<TokenId>{};
    return PrefillPlan{session->cache, all, 0};
}

} // namespace kelvor
