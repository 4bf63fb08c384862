#include "agent/ChatService.h"
#include "inference/LLMBackend.h"

#include <cmath>

namespace kelvor {

namespace {

Clock::Duration delayOf(double seconds) {
    const double nanoseconds = std::max(seconds, 0.0) * 1e9;
    return std::chrono::duration_cast<Clock::Duration>(
        std::chrono::nanoseconds(static_cast<std::int64_t>(nanoseconds)));
}

} // namespace

std::shared_ptr<SessionHandle> ChatService::borrowKVSession() {
    {
        const std::lock_guard lock(mutex_);
        if (kvSession_) {
            kvInUse_ = true;
            return kvSession_;
        }
    }
    std::shared_ptr<SessionHandle> fresh = parts_.backend->makeSession();
    installBorrowedKVSession(fresh);
    return fresh;
}

void ChatService::installBorrowedKVSession(std::shared_ptr<SessionHandle> session) {
    std::shared_ptr<SessionHandle> replaced;
    {
        const std::lock_guard lock(mutex_);
        replaced = std::exchange(kvSession_, std::move(session));
        kvInUse_ = true;
        kvReleaseDeferred_ = false;
    }
    if (replaced) {
        parts_.backend->resetSession(replaced);
    }
}

void ChatService::returnKVSession() {
    std::shared_ptr<SessionHandle> released;
    {
        const std::lock_guard lock(mutex_);
        kvInUse_ = false;
        if (kvReleaseDeferred_) {
            kvReleaseDeferred_ = false;
            released = std::move(kvSession_);
            kvSession_.reset();
        }
    }
    if (released) {
        parts_.backend->resetSession(released);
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
        if (!kvSession_) {
            return;
        }
        if (kvInUse_) {
            // A generation is using it: its end releases it.
            kvReleaseDeferred_ = true;
            return;
        }
        released = std::move(kvSession_);
        kvSession_.reset();
    }
    parts_.backend->resetSession(released);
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
