#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace kelvor::app {

// The result of a backend call as it reaches the main thread: a value or the
// exception the call threw. Outcome<> stands for a call without a value.
template <class T = std::monostate> class Outcome {
public:
    static Outcome success(T value) { return Outcome(std::move(value), nullptr); }
    static Outcome failure(std::exception_ptr error) { return Outcome(std::nullopt, std::move(error)); }

    [[nodiscard]] bool ok() const noexcept { return error_ == nullptr; }
    [[nodiscard]] const std::exception_ptr& error() const noexcept { return error_; }
    // The value; rethrows the call's exception.
    const T& value() const {
        if (error_) {
            std::rethrow_exception(error_);
        }
        return *value_;
    }
    T& value() {
        if (error_) {
            std::rethrow_exception(error_);
        }
        return *value_;
    }

private:
    Outcome(std::optional<T> value, std::exception_ptr error)
        : value_(std::move(value)), error_(std::move(error)) {}
    std::optional<T> value_;
    std::exception_ptr error_;
};

template <class T = std::monostate> using Reply = std::function<void(Outcome<T>)>;

// The description a user sees for a failure (what() of a std::exception).
std::string describeError(const std::exception_ptr& error);

// Runs one step of a best-effort sequence: a failure is dropped and the sequence goes on.
void bestEffort(const std::function<void()>& step);

// Runs blocking backend work off the main thread and brings its result back.
// run() starts `work` on the pool; its value or exception is delivered to
// `reply` on the main thread by a queued invocation, only while `receiver`
// still exists (a QPointer guard checked on the main thread). Deliveries keep
// the order in which the work finished. post() hops any callable the same way
// (backend callbacks arrive on backend threads). Both are thread-safe.
class BackendCall {
public:
    template <class Work, class T = std::invoke_result_t<Work>>
    using ValueOf = std::conditional_t<std::is_void_v<T>, std::monostate, std::decay_t<T>>;

    template <class F> static void post(QObject* receiver, F&& action) {
        post(QPointer<QObject>(receiver), std::forward<F>(action));
    }

    template <class F> static void post(QPointer<QObject> guard, F&& action) {
        auto shared = std::make_shared<std::decay_t<F>>(std::forward<F>(action));
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard = std::move(guard), shared] {
                if (guard) {
                    (*shared)();
                }
            },
            Qt::QueuedConnection);
    }

    template <class Work, class V = ValueOf<Work>>
    static void run(QObject* receiver, QThreadPool& pool, Work work, Reply<V> reply) {
        QPointer<QObject> guard(receiver);
        pool.start([guard, work = std::move(work), reply = std::move(reply)]() mutable {
            auto outcome = std::make_shared<Outcome<V>>(capture<V>(work));
            post(guard, [reply = std::move(reply), outcome] { reply(std::move(*outcome)); });
        });
    }

    // Delivers an outcome that is already known, on the next turn of the main loop.
    template <class V> static void deliver(QObject* receiver, Reply<V> reply, Outcome<V> outcome) {
        auto shared = std::make_shared<Outcome<V>>(std::move(outcome));
        post(receiver, [reply = std::move(reply), shared] { reply(std::move(*shared)); });
    }

private:
    template <class V, class Work> static Outcome<V> capture(Work& work) {
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
                work();
                return Outcome<V>::success(std::monostate{});
            } else {
                return Outcome<V>::success(work());
            }
        } catch (...) {
            return Outcome<V>::failure(std::current_exception());
        }
    }
};

} // namespace kelvor::app
