#include "toolkit/Generation.h"

#include "toolkit/ToolkitError.h"

#include <algorithm>

namespace kelvor::toolkit {

GenerationResult generate(Session& session, std::span<const std::int32_t> prompt,
                          const GenerationSettings& settings, const TokenCallback& onToken,
                          const std::stop_token& stop) {
    if (prompt.empty()) {
        throw ToolkitError("cannot generate from an empty prompt");
    }
    const auto stopTokens = settings.stopTokens.value_or(session.model().config().eosTokenIds);
    GenerationResult result;
    std::size_t reuse = session.commonPrefix(prompt);
    // The last prompt token is always fed again so its logits are fresh.
    reuse = std::min(reuse, prompt.size() - 1);
    // A recurrent state holds every token fed so far, so it can only be continued: a prompt that does
    // not extend the session's tokens starts over.
    if (!session.cache().rewindable() && reuse < session.length()) {
        reuse = 0;
    }
    session.truncate(reuse);
    result.reusedPrefix = reuse;
    result.prefilledTokens = prompt.size() - reuse;
    const std::vector<float>* logits = session.append(prompt.subspan(reuse), settings.prefillStep, stop);
    if (logits == nullptr) {
        result.finish = FinishReason::cancelled;
        return result;
    }

    Sampler sampler(settings.sampling);
    while (result.tokens.size() < settings.maxTokens) {
        if (stop.stop_requested()) {
            result.finish = FinishReason::cancelled;
            return result;
        }
        const auto recent = session.tokens();
        const auto token = sampler.sample(*logits, recent);
        result.tokens.push_back(token);
        if (std::find(stopTokens.begin(), stopTokens.end(), token) != stopTokens.end()) {
            result.finish = FinishReason::stopToken;
            return result;
        }
        if (onToken && !onToken(token)) {
            result.finish = FinishReason::rejected;
            return result;
        }
        if (result.tokens.size() == settings.maxTokens) {
            break;
        }
        // A full context ends the answer as a token budget does, instead of failing it.
        const std::size_t limit = session.model().config().maxPositionEmbeddings;
        if (limit > 0 && session.length() >= limit) {
            break;
        }
        const std::int32_t next[] = {token};
        logits = &session.append(next);
    }
    result.finish = FinishReason::maxTokens;
    return result;
}

} // namespace kelvor::toolkit
