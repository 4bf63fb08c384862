#pragma once

#include "runtime/CancelledError.h"
#include "runtime/Clock.h"
#include "runtime/Log.h"
#include "runtime/TimerQueue.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace kelvor {

// Keep-alives above this (about 31 years) start no eviction timer: the model
// stays until evicted explicitly.
inline constexpr double modelPoolLongestKeepAliveSeconds = 1e9;

template <class Payload> class ModelPool;

// One counted use of a pooled model. The payload is shared: a run that holds
// it keeps the model alive even after an eviction. release() gives the count
// back once (later calls do nothing); a lease destroyed without release gives
// it back then. Thread-safe.
template <class Payload> class ModelLease {
public:
    ModelLease(std::shared_ptr<Payload> payload, std::shared_ptr<ModelPool<Payload>> pool,
               std::string modelID)
        : payload_(std::move(payload)), pool_(std::move(pool)), modelID_(std::move(modelID)) {}
    ModelLease(const ModelLease&) = delete;
    ModelLease& operator=(const ModelLease&) = delete;
    ~ModelLease() { release(); }

    [[nodiscard]] const std::shared_ptr<Payload>& payload() const noexcept { return payload_; }
    [[nodiscard]] const std::string& modelID() const noexcept { return modelID_; }

    // True on the first call only.
    bool markReleased() {
        const std::lock_guard lock(releaseLock_);
        if (releasedFlag_) {
            return false;
        }
        releasedFlag_ = true;
        return true;
    }

    void release() {
        if (markReleased()) {
            pool_->release(modelID_);
        }
    }

private:
    std::shared_ptr<Payload> payload_;
    std::shared_ptr<ModelPool<Payload>> pool_;
    std::string modelID_;
    std::mutex releaseLock_;
    bool releasedFlag_ = false;
};

// A reference-counted cache of loaded models. Concurrent leases of one id
// share one load (single flight); the model stays loaded while leased and for
// a keep-alive after its last release, then an eviction timer on the pool's
// TimerQueue unloads it (generations make stale timers harmless). The loader
// runs on the first caller's thread, never under the pool's lock. A monitor:
// every operation is thread-safe; onEvicted and payload destruction run
// outside the lock. Create with create(); timers hold the pool weakly.
template <class Payload> class ModelPool : public std::enable_shared_from_this<ModelPool<Payload>> {
public:
    using Loader = std::function<std::shared_ptr<Payload>(const std::string& modelID)>;
    using Lease = ModelLease<Payload>;

    struct LoadedSnapshot {
        std::string modelID;
        std::int64_t refcount = 0;
        bool inUse = false;
        double idleSeconds = 0;
        double keepAliveSeconds = 0;
        friend bool operator==(const LoadedSnapshot&, const LoadedSnapshot&) = default;
    };

    static std::shared_ptr<ModelPool> create(Loader loader, const std::string& name,
                                             std::shared_ptr<TimerQueue> timers,
                                             double defaultKeepAliveSeconds = 30,
                                             std::function<void()> onEvicted = {}) {
        return std::shared_ptr<ModelPool>(new ModelPool(std::move(loader), name, std::move(timers),
                                                        defaultKeepAliveSeconds, std::move(onEvicted)));
    }

    ModelPool(const ModelPool&) = delete;
    ModelPool& operator=(const ModelPool&) = delete;
    ~ModelPool() {
        for (const auto& [id, entry] : entries_) {
            if (entry.timer) {
                timers_->cancel(*entry.timer);
            }
        }
    }

    // Loads the model when needed and counts one more lease. Fails with the
    // loader's error (every waiter of a failed load gets it), or CancelledError
    // when `stop` fires while waiting for another caller's load.
    std::shared_ptr<Lease> lease(const std::string& modelID,
                                 std::optional<double> keepAliveSeconds = std::nullopt,
                                 std::stop_token stop = {}) {
        const double keepAlive = keepAliveSeconds.value_or(defaultKeepAliveSeconds_);
        std::shared_ptr<Loading> loading;
        bool loader = false;
        {
            std::unique_lock lock(mutex_);
            if (auto found = entries_.find(modelID); found != entries_.end()) {
                found->second.keepAlive = keepAlive;
                return leaseLocked(found->second, modelID);
            }
            auto& slot = loading_[modelID];
            if (!slot) {
                slot = std::make_shared<Loading>();
                loader = true;
            }
            loading = slot;
        }
        if (loader) {
            return runLoader(modelID, loading, keepAlive);
        }
        std::unique_lock lock(mutex_);
        ++loadWaiters_;
        const bool done = loaded_.wait(lock, stop, [&] { return loading->done; });
        --loadWaiters_;
        if (!done) {
            throw CancelledError();
        }
        if (loading->error) {
            lock.unlock();
            log_->error("model load failed");
            std::rethrow_exception(loading->error);
        }
        auto found = entries_.find(modelID);
        if (found == entries_.end()) { // evicted since: the loaded payload is still at hand
            found = fileEntryLocked(modelID, loading->payload, keepAlive);
        }
        return leaseLocked(found->second, modelID);
    }

    // A lease released at once: the model ends loaded and idle.
    void preload(const std::string& modelID, std::optional<double> keepAliveSeconds = std::nullopt) {
        lease(modelID, keepAliveSeconds)->release();
    }

    bool evictIfIdle(const std::string& modelID) {
        std::shared_ptr<Payload> dropped;
        {
            const std::lock_guard lock(mutex_);
            const auto found = entries_.find(modelID);
            if (found == entries_.end() || found->second.refcount > 0) {
                return false;
            }
            dropped = removeEntryLocked(modelID);
        }
        dropped.reset();
        notifyEvicted();
        return true;
    }

    std::int64_t evictAllIdle() {
        std::vector<std::shared_ptr<Payload>> dropped;
        {
            const std::lock_guard lock(mutex_);
            std::vector<std::string> idle;
            for (const auto& [id, entry] : entries_) {
                if (entry.refcount == 0) {
                    idle.push_back(id);
                }
            }
            for (const auto& id : idle) {
                dropped.push_back(removeEntryLocked(id));
            }
        }
        const auto count = static_cast<std::int64_t>(dropped.size());
        for (auto& payload : dropped) {
            payload.reset();
            notifyEvicted();
        }
        return count;
    }

    // Removes the entry whatever its count; a lease still held keeps its payload.
    bool evict(const std::string& modelID) {
        std::shared_ptr<Payload> dropped;
        {
            const std::lock_guard lock(mutex_);
            if (!entries_.contains(modelID)) {
                return false;
            }
            dropped = removeEntryLocked(modelID);
        }
        dropped.reset();
        notifyEvicted();
        return true;
    }

    // Removes the entry and its timer without calling onEvicted.
    bool removeEntry(const std::string& modelID) {
        std::shared_ptr<Payload> dropped;
        const std::lock_guard lock(mutex_);
        if (!entries_.contains(modelID)) {
            return false;
        }
        dropped = removeEntryLocked(modelID);
        return true;
    }

    [[nodiscard]] std::vector<LoadedSnapshot> snapshot() const {
        const std::lock_guard lock(mutex_);
        std::vector<LoadedSnapshot> out;
        const Clock::TimePoint now = clock_->now();
        for (const auto& [id, entry] : entries_) {
            out.push_back(LoadedSnapshot{id, entry.refcount, entry.refcount > 0,
                                         std::chrono::duration<double>(now - entry.lastUsed).count(),
                                         entry.keepAlive});
        }
        return out;
    }

    // Callers waiting for another caller's load (diagnostics and tests).
    [[nodiscard]] std::size_t loadWaiterCount() const {
        const std::lock_guard lock(mutex_);
        return loadWaiters_;
    }

    [[nodiscard]] std::size_t loadedCount() const {
        const std::lock_guard lock(mutex_);
        return entries_.size();
    }

    // Drops one lease's count (never below 0); at 0 the keep-alive starts.
    void release(const std::string& modelID) {
        const std::lock_guard lock(mutex_);
        const auto found = entries_.find(modelID);
        if (found == entries_.end()) {
            return;
        }
        Entry& entry = found->second;
        if (entry.refcount >= 1) {
            --entry.refcount;
        }
        entry.lastUsed = clock_->now();
        if (entry.refcount == 0) {
            entry.generation = ++generationCounter_;
            // The previous timer is only forgotten; its generation no longer matches.
            entry.timer = scheduleEvictionLocked(modelID, entry.generation, entry.keepAlive);
        }
    }

    // The eviction timer's check: unloads only an idle entry of that generation.
    void evictIfGenerationMatches(const std::string& modelID, std::uint64_t generation) {
        std::shared_ptr<Payload> dropped;
        {
            const std::lock_guard lock(mutex_);
            const auto found = entries_.find(modelID);
            if (found == entries_.end() || found->second.generation != generation ||
                found->second.refcount != 0) {
                return;
            }
            dropped = removeEntryLocked(modelID);
        }
        dropped.reset();
        notifyEvicted();
    }

private:
    struct Entry {
        std::shared_ptr<Payload> payload;
        double keepAlive = 0;
        std::int64_t refcount = 0;
        Clock::TimePoint lastUsed;
        std::uint64_t generation = 0;
        std::optional<TimerQueue::TimerID> timer;
    };

    struct Loading {
        bool done = false;
        std::shared_ptr<Payload> payload;
        std::exception_ptr error;
    };

    ModelPool(Loader loader, const std::string& name, std::shared_ptr<TimerQueue> timers,
              double defaultKeepAliveSeconds, std::function<void()> onEvicted)
        : loader_(std::move(loader)),
          defaultKeepAliveSeconds_(defaultKeepAliveSeconds),
          onEvicted_(std::move(onEvicted)),
          log_(Log::category("ml.pool." + name)),
          timers_(std::move(timers)),
          clock_(timers_->clock()) {}

    // Runs the load outside the lock, then in one locked step ends the
    // loading record, files the entry and takes the loader's lease: a caller
    // arriving at any moment finds either the load in flight or the entry.
    std::shared_ptr<Lease> runLoader(const std::string& modelID, const std::shared_ptr<Loading>& loading,
                                     double keepAlive) {
        std::shared_ptr<Payload> payload;
        std::exception_ptr error;
        try {
            payload = loader_(modelID);
        } catch (...) {
            error = std::current_exception();
        }
        std::unique_lock lock(mutex_);
        loading->payload = payload;
        loading->error = error;
        loading->done = true;
        if (const auto found = loading_.find(modelID); found != loading_.end() && found->second == loading) {
            loading_.erase(found);
        }
        loaded_.notify_all();
        if (error) {
            lock.unlock();
            log_->error("model load failed");
            std::rethrow_exception(error);
        }
        auto found = entries_.find(modelID);
        if (found == entries_.end()) {
            found = fileEntryLocked(modelID, std::move(payload), keepAlive);
        }
        return leaseLocked(found->second, modelID);
    }

    typename std::map<std::string, Entry>::iterator
    fileEntryLocked(const std::string& modelID, std::shared_ptr<Payload> payload, double keepAlive) {
        return entries_.emplace(modelID, Entry{std::move(payload), keepAlive, 0, clock_->now(), 0, {}}).first;
    }

    std::shared_ptr<Lease> leaseLocked(Entry& entry, const std::string& modelID) {
        ++entry.refcount;
        entry.lastUsed = clock_->now();
        if (entry.timer) {
            timers_->cancel(*entry.timer);
        }
        return std::make_shared<Lease>(entry.payload, this->shared_from_this(), modelID);
    }

    std::optional<TimerQueue::TimerID> scheduleEvictionLocked(const std::string& modelID,
                                                              std::uint64_t generation, double keepAlive) {
        if (!(keepAlive > 0) || keepAlive > modelPoolLongestKeepAliveSeconds) {
            return std::nullopt;
        }
        const auto delay =
            std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(keepAlive));
        std::weak_ptr<ModelPool> weak = this->weak_from_this();
        return timers_->schedule(delay, [weak, modelID, generation] {
            if (const auto pool = weak.lock()) {
                pool->evictIfGenerationMatches(modelID, generation);
            }
        });
    }

    // Removes the entry and cancels its timer; the payload is handed back so
    // the caller drops it after unlocking.
    std::shared_ptr<Payload> removeEntryLocked(const std::string& modelID) {
        const auto found = entries_.find(modelID);
        if (found->second.timer) {
            timers_->cancel(*found->second.timer);
        }
        std::shared_ptr<Payload> payload = std::move(found->second.payload);
        entries_.erase(found);
        return payload;
    }

    void notifyEvicted() const {
        if (onEvicted_) {
            onEvicted_();
        }
    }

    const Loader loader_;
    const double defaultKeepAliveSeconds_;
    const std::function<void()> onEvicted_;
    const std::shared_ptr<spdlog::logger> log_;
    const std::shared_ptr<TimerQueue> timers_;
    const std::shared_ptr<Clock> clock_;

    mutable std::mutex mutex_;
    std::condition_variable_any loaded_;
    std::map<std::string, Entry> entries_;
    std::map<std::string, std::shared_ptr<Loading>> loading_;
    std::uint64_t generationCounter_ = 0;
    std::size_t loadWaiters_ = 0;
};

} // namespace kelvor
