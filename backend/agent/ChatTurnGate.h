#pragma once

#include "runtime/HandOverLock.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

namespace kelvor {

// Lets one chat turn run at a time in the whole application, whatever its
// session, and admits waiting turns strictly in arrival order with direct
// hand-over. Holding the gate is a move-only Holder: only it can release, and
// only once (its destructor releases when the holder forgot). Thread-safe; a
// Holder may outlive the gate object it came from.
class ChatTurnGate {
public:
    class Holder {
    public:
        Holder(Holder&& other) noexcept = default;
        Holder& operator=(Holder&& other) noexcept;
        Holder(const Holder&) = delete;
        Holder& operator=(const Holder&) = delete;
        ~Holder();

        // Passes the gate to the next waiter or frees it. A second call, or a
        // call on a moved-from holder, does nothing.
        void release() noexcept;
        [[nodiscard]] bool holds() const noexcept { return lock_ != nullptr; }

    private:
        friend class ChatTurnGate;
        explicit Holder(std::shared_ptr<HandOverLock> lock) noexcept : lock_(std::move(lock)) {}
        std::shared_ptr<HandOverLock> lock_;
    };

    ChatTurnGate();
    ChatTurnGate(const ChatTurnGate&) = delete;
    ChatTurnGate& operator=(const ChatTurnGate&) = delete;

    [[nodiscard]] std::size_t waiterCount() const { return lock_->waiterCount(); }
    [[nodiscard]] bool isHeld() const { return lock_->isOwned(); }

    // The gate when it is free and nobody waits; nothing otherwise.
    std::optional<Holder> tryAcquire();
    // Waits in arrival order; throws CancelledError when `stop` fires first
    // (then the gate is not held by the caller).
    Holder acquire(std::stop_token stop);

    // acquire, run the body, release whether it returned or threw.
    template <class F> std::invoke_result_t<F> withTurn(std::stop_token stop, F&& body) {
        Holder holder = acquire(std::move(stop));
        return std::invoke(std::forward<F>(body));
    }

    // Blocks until exactly `count` turns wait (tests).
    void awaitWaiterCount(std::size_t count) const { lock_->awaitWaiterCount(count); }

private:
    std::shared_ptr<HandOverLock> lock_;
};

} // namespace kelvor
