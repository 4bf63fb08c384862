#include "agent/ChatService.h"
#include "inference/LLMBackend.h"

#include <algorithm>
#include <cmath>

namespace kelvor {

namespace {

Clock::Duration delayOf(double seconds) {
    const double nanoseconds = std::max(seconds, 0.0) * 1e9;
    return std::chrono::duration_cast<Clock::Duration>(
        std::chrono::nanoseconds(static_cast<std::int64_t>(nanoseconds)));
}

} // namespace

std::shared_ptr<SessionHandle> ChatService::retireLocked(std::shared_ptr<SessionHandle> session) {
    if (session && kvUsers_ > 0) {
        retiredSessions_.push_back(std::move(session));
        return nullptr;
    }
    return session;
}

std::shared_ptr<SessionHandle> ChatService::borrowKVSession() {
    {
        const std::lock_guard lock(mutex_);
        if (kvSession_) {
            ++kvUsers_;
            return kvSession_;
        }
    }
    std::shared_ptr<SessionHandle> fresh = parts_.backend->makeSession();
    {
        const std::lock_guard lock(mutex_);
        ++kvUsers_;
        if (!kvSession_) {
            kvSession_ = fresh;
            return fresh;
        }
    }
    // Another generation made one meanwhile: share it.
    parts_.backend->resetSession(fresh);
    const std::lock_guard lock(mutex_);
    return kvSession_;
}

void ChatService::installBorrowedKVSession(std::shared_ptr<SessionHandle> session) {
    std::shared_ptr<SessionHandle> released;
    {
        const std::lock_guard lock(mutex_);
        released = retireLocked(std::exchange(kvSession_, std::move(session)));
        ++kvUsers_;
    }
    if (released) {
        parts_.backend->resetSession(released);
    }
}

void ChatService::returnKVSession() {
    std::vector<std::shared_ptr<SessionHandle>> released;
    {
        const std::lock_guard lock(mutex_);
        kvUsers_ = std::max(kvUsers_ - 1, 0);
        if (kvUsers_ == 0) {
            released.swap(retiredSessions_);
        }
    }
    for (const auto& session : released) {
        parts_.backend->resetSession(session);
    }
}

bool ChatService::hasKVSession() const {
    const std::lock_guard lock(mutex_);
    return kvSession_ != nullptr;
}

void ChatService::releaseKVSession() {
    std::shared_ptr<SessionHandle> released;
    {
        const std::lock_guard lock(mutex_);
        // While a generation uses it, the reset waits for the generation's end.
        released = retireLocked(std::exchange(kvSession_, nullptr));
    }
    if (released) {
        parts_.backend->resetSession(released);
    }
}

void ChatService::settleAfterTurn() {
    if (isActiveSlot()) {
        scheduleIdleRelease();
    } else {
        releaseKVSession();
    }
}

void ChatService::setActiveSlot(bool active) {
    const std::lock_guard lock(mutex_);
    isActiveSlot_ = active;
}

bool ChatService::isActiveSlot() const {
    const std::lock_guard lock(mutex_);
    return isActiveSlot_;
}

void ChatService::cancelIdleRelease() {
    std::optional<TimerQueue::TimerID> kvTimer;
    std::optional<TimerQueue::TimerID> modelTimer;
    {
        const std::lock_guard lock(mutex_);
        ++idleGeneration_;
        kvTimer = std::exchange(kvIdleTimer_, std::nullopt);
        modelTimer = std::exchange(modelIdleTimer_, std::nullopt);
    }
    if (parts_.timers) {
        for (const auto& timer : {kvTimer, modelTimer}) {
            if (timer) {
                parts_.timers->cancel(*timer);
            }
        }
    }
}

void ChatService::scheduleIdleRelease() {
    if (!isActiveSlot() || !parts_.timers) {
        return;
    }
    cancelIdleRelease();
    std::uint64_t generation = 0;
    {
        const std::lock_guard lock(mutex_);
        generation = idleGeneration_;
    }
    const std::weak_ptr<ChatService> weak = weak_from_this();
    const TimerQueue::TimerID kvTimer =
        parts_.timers->schedule(delayOf(parts_.idlePolicy.kvIdleSeconds), [weak, generation] {
            if (const auto service = weak.lock()) {
                service->kvIdleFired(generation);
            }
        });
    const TimerQueue::TimerID modelTimer =
        parts_.timers->schedule(delayOf(parts_.idlePolicy.modelIdleSeconds), [weak, generation] {
            if (const auto service = weak.lock()) {
                service->modelIdleFired(generation);
            }
        });
    bool superseded = false;
    {
        const std::lock_guard lock(mutex_);
        superseded = idleGeneration_ != generation;
        if (!superseded) {
            kvIdleTimer_ = kvTimer;
            modelIdleTimer_ = modelTimer;
        }
    }
    if (superseded) {
        parts_.timers->cancel(kvTimer);
        parts_.timers->cancel(modelTimer);
    }
}

void ChatService::kvIdleFired(std::uint64_t generation) {
    {
        const std::lock_guard lock(mutex_);
        if (idleGeneration_ != generation || !isActiveSlot_ || inFlightTurn_ || !kvSession_) {
            return;
        }
        kvIdleTimer_.reset();
    }
    releaseKVSession();
}

void ChatService::modelIdleFired(std::uint64_t generation) {
    {
        const std::lock_guard lock(mutex_);
        if (idleGeneration_ != generation || !isActiveSlot_ || inFlightTurn_) {
            return;
        }
        modelIdleTimer_.reset();
    }
    parts_.backend->unloadHeavyModel();
    parts_.backend->unloadEmbeddingModel();
    parts_.backend->unloadVisionModel();
}

} // namespace kelvor
