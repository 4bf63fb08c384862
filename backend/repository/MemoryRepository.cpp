#include "repository/MemoryRepository.h"

#include "inference/LLMBackend.h"
#include "repository/EventVectorIndex.h"
#include "toolkit/ThreadPool.h"

#include <sqlite3.h>
#include <stdexcept>

namespace kelvor {

MemoryRepository::MemoryRepository(std::shared_ptr<Database> db, std::shared_ptr<LLMBackend> backend,
                                   std::shared_ptr<const WallClock> clock,
                                   std::shared_ptr<toolkit::ThreadPool> pool, ReaderOpener openReader)
    : db_(std::move(db)),
      backend_(std::move(backend)),
      clock_(clock ? std::move(clock) : systemWallClock()),
      eventVectors_(
          db_ ? std::make_unique<EventVectorIndex>(
                    *db_, pool ? std::move(pool) : toolkit::ThreadPool::processPool(), std::move(openReader))
              : nullptr) {}

MemoryRepository::~MemoryRepository() {
    stopEventVectorLoad();
}

void MemoryRepository::loadEventVectorsInBackground() {
    if (!eventVectors_) {
        return;
    }
    const std::lock_guard lock(loadMutex_);
    {
        const std::lock_guard state(loadStateMutex_);
        if (loadRunning_) {
            return;
        }
        loadRunning_ = true;
    }
    eventVectorLoad_.stopAndJoin();
    eventVectorLoad_ = spawn([this](std::stop_token stop) {
        struct Ended {
            MemoryRepository& repository;
            ~Ended() {
                {
                    const std::lock_guard state(repository.loadStateMutex_);
                    repository.loadRunning_ = false;
                }
                repository.loadEnded_.notify_all();
            }
        } ended{*this};
        while (!stop.stop_requested() && !refreshEventVectorsStep()) {
            EventVectorIndex::loadStepDone();
        }
        eventVectors_->prepareStep(); // closes the readers of a load that ended
    });
}

bool MemoryRepository::refreshEventVectorsStep() {
    eventVectors_->prepareStep();
    return withDatabase([&](Database& db) { return eventVectors_->refresh(db); });
}

void MemoryRepository::waitForEventVectorLoad() {
    {
        std::unique_lock state(loadStateMutex_);
        loadEnded_.wait(state, [&] { return !loadRunning_; });
    }
    const std::lock_guard lock(loadMutex_);
    if (eventVectorLoad_.joinable()) {
        eventVectorLoad_.join();
    }
}

void MemoryRepository::stopEventVectorLoad() noexcept {
    const std::lock_guard lock(loadMutex_);
    eventVectorLoad_.stopAndJoin();
}

std::size_t MemoryRepository::eventVectorCopyBytes() const {
    return eventVectors_ ? eventVectors_->heldBytes() : 0;
}

MemoryRepository::Guard::Guard(const MemoryRepository& repository)
    : repository_(repository), reentrant_(repository.heldByCurrentThread()) {
    if (!reentrant_) {
        repository_.mutex_.lock();
        repository_.owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
}

MemoryRepository::Guard::~Guard() {
    if (!reentrant_) {
        repository_.owner_.store(std::thread::id{}, std::memory_order_relaxed);
        repository_.mutex_.unlock();
    }
}

bool MemoryRepository::heldByCurrentThread() const noexcept {
    // Only the owning thread can ever read its own id here, so a relaxed load
    // is enough to tell "mine" from "not mine".
    return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

std::vector<float> MemoryRepository::embed(const std::string& text, std::stop_token stop) {
    return backendOutsideLock().embedDefaultPriority(text, std::move(stop));
}

LLMBackend& MemoryRepository::backendOutsideLock() const {
    if (heldByCurrentThread()) {
        throw std::logic_error("MemoryRepository: a model call is made before or between repository "
                               "operations, never inside one");
    }
    if (!backend_) {
        throw std::logic_error("MemoryRepository: no language-model backend");
    }
    return *backend_;
}

DatabaseError MemoryRepository::nestedTransactionError() {
    // What SQLite itself answers to a BEGIN inside an open transaction.
    return DatabaseError(SQLITE_ERROR, "cannot start a transaction within a transaction", "BEGIN IMMEDIATE");
}

} // namespace kelvor
