#pragma once

#include "runtime/InferencePriority.h"

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace kelvor {

// The values that belong to the running task and the tasks it starts. Each
// thread has a current context; spawn() carries the caller's context to the
// new thread, so bindings follow the work.
struct TaskContext {
    // Read by the model runtime for every call that passes no priority.
    InferencePriority currentInferencePriority = InferencePriority::background;
    // Seconds; when present it replaces the keep-alive a model pool applies
    // after a lease taken in this task ends.
    std::optional<double> modelKeepAliveOverride;

    friend bool operator==(const TaskContext&, const TaskContext&) = default;

    // A copy of the calling thread's context (the defaults outside any binding).
    [[nodiscard]] static TaskContext current() noexcept;

    class Scope;
};

// Installs a context on the calling thread for the scope's lifetime and
// restores the previous one after, also when the scope is left by an error.
class TaskContext::Scope {
public:
    explicit Scope(TaskContext context) noexcept;
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    TaskContext previous_;
};

[[nodiscard]] InferencePriority currentInferencePriority() noexcept;
[[nodiscard]] std::optional<double> modelKeepAliveOverride() noexcept;

// The call's own priority when it names one, else the task's.
[[nodiscard]] inline InferencePriority
resolvedInferencePriority(std::optional<InferencePriority> priority) noexcept {
    return priority.value_or(currentInferencePriority());
}

// Runs the operation with a copy of the current context changed by `change`.
template <class Change, class F> std::invoke_result_t<F> withTaskContext(Change&& change, F&& operation) {
    TaskContext context = TaskContext::current();
    std::forward<Change>(change)(context);
    const TaskContext::Scope scope(std::move(context));
    return std::invoke(std::forward<F>(operation));
}

// Runs the operation with currentInferencePriority bound to `priority`; the
// binding ends with the operation and is seen by tasks and streams it starts.
template <class F> std::invoke_result_t<F> withInferencePriority(InferencePriority priority, F&& operation) {
    return withTaskContext([priority](TaskContext& c) { c.currentInferencePriority = priority; },
                           std::forward<F>(operation));
}

// Runs the operation with modelKeepAliveOverride bound to `seconds`. An absent
// value binds "no override", so the pools keep their own keep-alive.
template <class F> std::invoke_result_t<F> withModelKeepAlive(std::optional<double> seconds, F&& operation) {
    return withTaskContext([seconds](TaskContext& c) { c.modelKeepAliveOverride = seconds; },
                           std::forward<F>(operation));
}

} // namespace kelvor
