#include "agent/ChatTurnGate.h"

namespace kelvor {

ChatTurnGate::Holder& ChatTurnGate::Holder::operator=(Holder&& other) noexcept {
    if (this != &other) {
        release();
        lock_ = std::move(other.lock_);
    }
    return *this;
}

ChatTurnGate::Holder::~Holder() {
    release();
}

void ChatTurnGate::Holder::release() noexcept {
    if (const auto lock = std::exchange(lock_, nullptr)) {
        lock->release();
    }
}

ChatTurnGate::ChatTurnGate() : lock_(std::make_shared<HandOverLock>()) {}

std::optional<ChatTurnGate::Holder> ChatTurnGate::tryAcquire() {
    if (!lock_->tryAcquire()) {
        return std::nullopt;
    }
    return Holder(lock_);
}

ChatTurnGate::Holder ChatTurnGate::acquire(std::stop_token stop) {
    lock_->acquire(0, std::move(stop));
    return Holder(lock_);
}

} // namespace kelvor
