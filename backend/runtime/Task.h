#pragma once

#include "runtime/TaskContext.h"

#include <atomic>
#include <concepts>
#include <exception>
#include <memory>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>

namespace kelvor {

// An owned background task: a joinable thread and its stop source. Destroying
// (or move-assigning over) a running task requests stop and joins it, so
// shutdown is orderly and nothing is ever detached. Start one with spawn().
class Task {
public:
    Task() noexcept = default;
    Task(Task&&) noexcept = default;
    Task& operator=(Task&& other) noexcept;
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task();

    [[nodiscard]] bool joinable() const noexcept { return thread_.joinable(); }
    // Whether the body has returned (or thrown); true for an empty task.
    [[nodiscard]] bool finished() const noexcept { return !outcome_ || outcome_->finished.load(); }
    [[nodiscard]] std::thread::id id() const noexcept { return thread_.get_id(); }
    [[nodiscard]] std::stop_source stopSource() const noexcept { return stopSource_; }
    [[nodiscard]] std::stop_token stopToken() const noexcept { return stopSource_.get_token(); }

    // Thread-safe; the body sees it through its stop token.
    void requestStop() noexcept { stopSource_.request_stop(); }

    // Waits for the body to end and rethrows the error it ended with, if any.
    void join();

    // Requests stop, then joins; the body's error is dropped.
    void stopAndJoin() noexcept;

private:
    struct Outcome {
        std::exception_ptr error;
        std::atomic<bool> finished{false};
    };

    template <class F> friend Task spawn(F&& body);

    Task(std::jthread thread, std::shared_ptr<Outcome> outcome) noexcept;

    std::jthread thread_;
    std::stop_source stopSource_{std::nostopstate};
    std::shared_ptr<Outcome> outcome_;
};

// Starts `body` on a new thread that runs with the caller's TaskContext.
// The body takes a std::stop_token (or nothing); an error it throws is kept
// for Task::join().
template <class F> Task spawn(F&& body) {
    using Body = std::decay_t<F>;
    static_assert(std::invocable<Body&, std::stop_token> || std::invocable<Body&>,
                  "a task body takes a std::stop_token or nothing");
    auto outcome = std::make_shared<Task::Outcome>();
    std::jthread thread([context = TaskContext::current(), outcome,
                         body = Body(std::forward<F>(body))](std::stop_token stop) mutable {
        const TaskContext::Scope scope(context);
        try {
            if constexpr (std::invocable<Body&, std::stop_token>) {
                body(std::move(stop));
            } else {
                body();
            }
        } catch (...) {
            outcome->error = std::current_exception();
        }
        outcome->finished = true;
    });
    return Task(std::move(thread), std::move(outcome));
}

} // namespace kelvor
