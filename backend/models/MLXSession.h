#pragma once

#include "inference/SessionHandle.h"
#include "inference/TokenizerBridge.h"
#include "toolkit/Session.h"

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kelvor {

// The backend's conversation session: an engine session (key-value cache and
// the tokens fed through it) for one model, and the record of those tokens.
// The fields are guarded by `mutex`; one generation at a time uses the
// session (SessionUse), and a reset waits for it.
class MLXSession final : public SessionHandle {
public:
    MLXSession() = default;

    std::mutex mutex;
    std::condition_variable changed;
    bool inUse = false;
    std::shared_ptr<toolkit::Session> cache;
    std::optional<std::string> modelID;
    std::optional<std::vector<TokenId>> prefilledTokenIDs;
};

// The session behind a handle, or null for any other handle.
[[nodiscard]] inline MLXSession* asMLXSession(const std::shared_ptr<SessionHandle>& handle) {
    return dynamic_cast<MLXSession*>(handle.get());
}

// Marks a session in use for one generation, waiting while another holds it.
class SessionUse {
public:
    explicit SessionUse(MLXSession* session) : session_(session) {
        if (session_ != nullptr) {
            std::unique_lock lock(session_->mutex);
            session_->changed.wait(lock, [this] { return !session_->inUse; });
            session_->inUse = true;
        }
    }
    SessionUse(const SessionUse&) = delete;
    SessionUse& operator=(const SessionUse&) = delete;
    ~SessionUse() {
        if (session_ != nullptr) {
            {
                const std::lock_guard lock(session_->mutex);
                session_->inUse = false;
            }
            session_->changed.notify_all();
        }
    }

private:
    MLXSession* session_;
};

struct PrefillPlan {
    std::shared_ptr<toolkit::Session> cache; // null: a fresh cache of the generator's own
    std::vector<TokenId> inputTokenIDs;      // still to prefill
    std::size_t cachedPrefixCount = 0;
};

// Reuses the session's cache only when it was built for `modelID` (and, when
// given, over `model`), holds exactly its recorded tokens, that record is a
// prefix of the prompt, and at least one token is new; otherwise the session
// gets a fresh cache from `freshCache` and the whole prompt is prefilled.
[[nodiscard]] PrefillPlan prefillPlan(MLXSession* session, const std::string& modelID,
                                      std::span<const TokenId> prompt,
                                      const std::function<std::shared_ptr<toolkit::Session>()>& freshCache,
                                      const toolkit::LanguageModel* model = nullptr);

} // namespace kelvor
