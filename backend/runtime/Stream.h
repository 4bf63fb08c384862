#pragma once

#include "runtime/CancelledError.h"
#include "runtime/Task.h"

#include <concepts>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

namespace kelvor {

// An unbounded stream with a single consumer, fed by a producer that runs on a
// task of its own (started with spawn(), so it keeps the creator's
// TaskContext). It ends with completion, an error, or cancellation. When the
// consumer stops (cancel(), a fired stop token in next(), or destroying its
// end) the producer's stop token fires, and destroying the consumer's end waits
// for the producer to return.
template <class T> class Stream {
    enum class End { open, finished, failed };

    struct State {
        std::mutex mutex;
        std::condition_variable_any changed;
        std::deque<T> items;
        End end = End::open;
        std::exception_ptr error;
        bool consumerStopped = false;
    };

public:
    // The producer's end, handed to the producer function.
    class Sink {
    public:
        // Queues an item. Returns false (and drops it) once the consumer has stopped.
        bool yield(T item) {
            const std::lock_guard lock(state_->mutex);
            if (state_->consumerStopped || state_->end != End::open) {
                return false;
            }
            state_->items.push_back(std::move(item));
            state_->changed.notify_all();
            return true;
        }

        // Ends the stream after the queued items; the first end wins.
        void finish() { close(End::finished, nullptr); }
        void fail(std::exception_ptr error) { close(End::failed, std::move(error)); }

        // Fires when the consumer stops.
        [[nodiscard]] const std::stop_token& stopToken() const noexcept { return stop_; }
        [[nodiscard]] bool isCancelled() const noexcept { return stop_.stop_requested(); }

    private:
        friend class Stream;
        Sink(std::shared_ptr<State> state, std::stop_token stop)
            : state_(std::move(state)), stop_(std::move(stop)) {}

        void close(End end, std::exception_ptr error) {
            const std::lock_guard lock(state_->mutex);
            if (state_->end != End::open) {
                return;
            }
            state_->end = end;
            state_->error = std::move(error);
            state_->changed.notify_all();
        }

        std::shared_ptr<State> state_;
        std::stop_token stop_;
    };

    // Starts `producer(sink)` on a new task. Returning ends the stream with
    // completion, throwing ends it with that error.
    template <class F>
    requires std::invocable<F&, Sink&>
    static Stream create(F&& producer) {
        auto state = std::make_shared<State>();
        Task task = spawn(
            [state, producer = std::decay_t<F>(std::forward<F>(producer))](std::stop_token stop) mutable {
                Sink sink(state, std::move(stop));
                try {
                    producer(sink);
                    sink.finish();
                } catch (...) {
                    sink.fail(std::current_exception());
                }
            });
        return Stream(std::move(state), std::move(task));
    }

    // A stream that has already ended with `error`.
    static Stream failed(std::exception_ptr error) {
        auto state = std::make_shared<State>();
        state->end = End::failed;
        state->error = std::move(error);
        return Stream(std::move(state), Task());
    }

    Stream() = default;
    Stream(Stream&&) noexcept = default;
    Stream& operator=(Stream&& other) noexcept {
        if (this != &other) {
            cancel();
            task_ = std::move(other.task_); // joins our previous producer
            state_ = std::move(other.state_);
            producerStop_ = std::exchange(other.producerStop_, std::stop_source(std::nostopstate));
        }
        return *this;
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    ~Stream() { cancel(); }

    // The next item, or nullopt when the stream has finished (or this end was
    // cancelled). Rethrows the producer's error once its queued items are
    // consumed. When `stop` fires while waiting, the stream is cancelled and
    // CancelledError is thrown.
    std::optional<T> next(std::stop_token stop = {}) {
        if (!state_) {
            return std::nullopt;
        }
        std::unique_lock lock(state_->mutex);
        const bool ready = state_->changed.wait(lock, stop, [&] {
            return !state_->items.empty() || state_->end != End::open || state_->consumerStopped;
        });
        if (!ready) {
            lock.unlock();
            cancel();
            throw CancelledError();
        }
        if (!state_->items.empty()) {
            std::optional<T> item(std::move(state_->items.front()));
            state_->items.pop_front();
            return item;
        }
        if (state_->consumerStopped || state_->end == End::finished) {
            return std::nullopt;
        }
        // Failed: report the error once; afterwards the stream reads as finished.
        state_->end = End::finished;
        std::rethrow_exception(std::exchange(state_->error, nullptr));
    }

    // Stops consuming: queued items are dropped and the producer's stop token
    // fires. Thread-safe with respect to a concurrent next().
    void cancel() noexcept {
        if (!state_) {
            return;
        }
        {
            const std::lock_guard lock(state_->mutex);
            state_->consumerStopped = true;
            state_->items.clear();
            state_->changed.notify_all();
        }
        producerStop_.request_stop();
    }

    // Input iteration: for (auto& item : stream). Errors surface from begin() and ++.
    class Iterator {
    public:
        using value_type = T;
        using difference_type = std::ptrdiff_t;

        Iterator() = default;
        explicit Iterator(Stream* stream) : stream_(stream) { advance(); }

        T& operator*() const { return *current_; }
        Iterator& operator++() {
            advance();
            return *this;
        }
        void operator++(int) { advance(); }
        friend bool operator==(const Iterator& it, std::default_sentinel_t) {
            return !it.current_.has_value();
        }

    private:
        void advance() { current_ = stream_->next(); }

        Stream* stream_ = nullptr;
        mutable std::optional<T> current_;
    };

    Iterator begin() { return Iterator(this); }
    std::default_sentinel_t end() { return {}; }

private:
    Stream(std::shared_ptr<State> state, Task task)
        : state_(std::move(state)), producerStop_(task.stopSource()), task_(std::move(task)) {}

    std::shared_ptr<State> state_;
    std::stop_source producerStop_{std::nostopstate};
    Task task_; // last: destroyed first, after cancel() has fired the producer's stop
};

} // namespace kelvor
