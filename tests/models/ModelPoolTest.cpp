#include "models/ModelPool.h"

#include "support/LogCapture.h"

#include <atomic>
#include <barrier>
#include <gtest/gtest.h>
#include <latch>
#include <thread>

namespace kelvor {
namespace {

using namespace std::chrono_literals;

struct Model {
    std::string id;
};

using Pool = ModelPool<const Model>;

// A pool over a manual clock whose timers fire only when the test runs them.
class ModelPoolTest : public ::testing::Test {
protected:
    std::shared_ptr<Pool> makePool(Pool::Loader loader = {}) {
        if (!loader) {
            loader = [this](const std::string& id) {
                ++loads;
                return std::make_shared<const Model>(Model{id});
            };
        }
        return Pool::create(std::move(loader), "test", timers, 30, [this] { ++evictions; });
    }

    // Moves the clock and fires the timers that came due.
    void advance(Clock::Duration duration) {
        clock->advance(duration);
        timers->runDue();
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<TimerQueue> timers = std::make_shared<TimerQueue>(clock);
    std::atomic<int> loads{0};
    std::atomic<int> evictions{0};
};

TEST_F(ModelPoolTest, ConcurrentLeasesShareOneLoad) {
    std::latch release(1);
    auto pool = makePool([&](const std::string& id) {
        ++loads;
        release.wait();
        return std::make_shared<const Model>(Model{id});
    });
    std::shared_ptr<Pool::Lease> first;
    std::shared_ptr<Pool::Lease> second;
    std::jthread a([&] { first = pool->lease("m"); });
    while (loads.load() == 0) {
        std::this_thread::yield();
    }
    std::jthread b([&] { second = pool->lease("m"); });
    while (pool->loadWaiterCount() < 1) {
        std::this_thread::yield();
    }
    release.count_down();
    a.join();
    b.join();
    EXPECT_EQ(loads.load(), 1);
    EXPECT_EQ(first->payload(), second->payload());
    ASSERT_EQ(pool->snapshot().size(), 1u);
    EXPECT_EQ(pool->snapshot()[0].refcount, 2);
    EXPECT_TRUE(pool->snapshot()[0].inUse);
}

TEST_F(ModelPoolTest, LeasesArrivingAsALoadEndsNeverLoadAgain) {
    // Latecomers call lease at the very moment the loader returns, so they
    // land on either side of the step that ends the load; every side must
    // find the one load.
    constexpr int rounds = 200;
    constexpr int latecomers = 4;
    for (int round = 0; round < rounds; ++round) {
        std::barrier loadEnds(latecomers + 1);
        std::atomic<int> roundLoads{0};
        auto pool = makePool([&](const std::string& id) {
            ++roundLoads;
            if (roundLoads.load() == 1) {
                loadEnds.arrive_and_wait();
            }
            return std::make_shared<const Model>(Model{id});
        });
        std::vector<std::shared_ptr<Pool::Lease>> leases(latecomers + 1);
        {
            std::vector<std::jthread> threads;
            threads.emplace_back([&] { leases[0] = pool->lease("m"); });
            for (int i = 1; i <= latecomers; ++i) {
                threads.emplace_back([&, i] {
                    loadEnds.arrive_and_wait();
                    leases[static_cast<std::size_t>(i)] = pool->lease("m");
                });
            }
        }
        ASSERT_EQ(roundLoads.load(), 1) << "round " << round;
        for (const auto& lease : leases) {
            EXPECT_EQ(lease->payload(), leases[0]->payload());
        }
        ASSERT_EQ(pool->snapshot().size(), 1u);
        EXPECT_EQ(pool->snapshot()[0].refcount, latecomers + 1);
    }
}

TEST_F(ModelPoolTest, FailedLoadReachesEveryWaiterAndIsForgotten) {
    testing::LogCapture log;
    std::latch release(1);
    std::atomic<bool> fail{true};
    auto pool = makePool([&](const std::string& id) -> std::shared_ptr<const Model> {
        if (++loads == 1) {
            release.wait();
        }
        if (fail) {
            throw std::runtime_error("weights unreadable");
        }
        return std::make_shared<const Model>(Model{id});
    });
    std::atomic<int> failures{0};
    const auto attempt = [&] {
        try {
            (void)pool->lease("m");
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "weights unreadable");
            ++failures;
        }
    };
    std::jthread a(attempt);
    while (loads.load() == 0) {
        std::this_thread::yield();
    }
    std::jthread b(attempt);
    std::jthread c(attempt);
    while (pool->loadWaiterCount() < 2) {
        std::this_thread::yield();
    }
    release.count_down();
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(failures.load(), 3);
    EXPECT_EQ(loads.load(), 1);
    EXPECT_EQ(log.messages("ml.pool.test", spdlog::level::err),
              std::vector<std::string>(3, "model load failed"));
    EXPECT_EQ(pool->loadedCount(), 0u);

    fail = false;
    EXPECT_EQ(pool->lease("m")->payload()->id, "m");
    EXPECT_EQ(loads.load(), 2);
}

TEST_F(ModelPoolTest, KeepAliveEvictsAfterTheLastRelease) {
    auto pool = makePool();
    pool->lease("m", 30.0)->release();
    advance(29s);
    EXPECT_EQ(pool->loadedCount(), 1u);
    advance(1s);
    EXPECT_EQ(pool->loadedCount(), 0u);
    EXPECT_EQ(evictions.load(), 1);
}

TEST_F(ModelPoolTest, ALeaseDuringKeepAliveCancelsTheEviction) {
    auto pool = makePool();
    pool->lease("m", 30.0)->release();
    advance(10s);
    auto again = pool->lease("m", 30.0);
    advance(25s); // past the first release's deadline
    EXPECT_EQ(pool->loadedCount(), 1u);
    again->release();
    advance(29s);
    EXPECT_EQ(pool->loadedCount(), 1u);
    advance(1s);
    EXPECT_EQ(pool->loadedCount(), 0u);
    EXPECT_EQ(evictions.load(), 1);
    EXPECT_EQ(loads.load(), 1);
}

TEST_F(ModelPoolTest, AStaleTimerFindsANewerGeneration) {
    auto pool = makePool();
    pool->lease("m", 30.0)->release(); // timer due at 30 s
    advance(10s);
    pool->release("m"); // still 0, restarts the keep-alive: due at 40 s
    advance(20s);
    EXPECT_EQ(pool->loadedCount(), 1u);
    EXPECT_EQ(evictions.load(), 0);
    advance(10s);
    EXPECT_EQ(pool->loadedCount(), 0u);
    EXPECT_EQ(evictions.load(), 1);
}

TEST_F(ModelPoolTest, KeepAliveNotAboveZeroKeepsTheModelUntilEvicted) {
    for (const double keepAlive : {0.0, -5.0, std::nan(""), 1e12}) {
        auto pool = makePool();
        pool->lease("m", keepAlive)->release();
        advance(24h * 400);
        EXPECT_EQ(pool->loadedCount(), 1u) << keepAlive;
        EXPECT_EQ(timers->pendingCount(), 0u) << keepAlive;
        EXPECT_TRUE(pool->evictIfIdle("m")) << keepAlive;
        EXPECT_EQ(pool->loadedCount(), 0u) << keepAlive;
    }
    EXPECT_EQ(evictions.load(), 4);
}

TEST_F(ModelPoolTest, ALaterLeaseSetsTheEntrysKeepAlive) {
    auto pool = makePool();
    auto interactive = pool->lease("m", 120.0);
    auto background = pool->lease("m");
    EXPECT_EQ(pool->snapshot()[0].keepAliveSeconds, 30.0);
    interactive->release();
    background->release();
    advance(30s);
    EXPECT_EQ(pool->loadedCount(), 0u);
}

TEST_F(ModelPoolTest, ExplicitEvictions) {
    auto pool = makePool();
    EXPECT_FALSE(pool->evictIfIdle("absent"));
    auto held = pool->lease("held");
    pool->preload("a");
    pool->preload("b");
    EXPECT_FALSE(pool->evictIfIdle("held"));
    EXPECT_EQ(pool->evictAllIdle(), 2);
    EXPECT_EQ(evictions.load(), 2);
    EXPECT_EQ(pool->loadedCount(), 1u);
    EXPECT_FALSE(pool->removeEntry("a"));
    EXPECT_TRUE(pool->removeEntry("held"));
    EXPECT_EQ(evictions.load(), 2); // removeEntry alone never reports an eviction
    held->release();                // no entry any more: ignored
    EXPECT_EQ(pool->loadedCount(), 0u);
}

TEST_F(ModelPoolTest, EvictingALeasedModelNeverFreesItWhileInUse) {
    auto pool = makePool();
    auto lease = pool->lease("m");
    std::weak_ptr<const Model> model = lease->payload();
    EXPECT_TRUE(pool->evict("m"));
    EXPECT_EQ(evictions.load(), 1);
    EXPECT_FALSE(model.expired());
    EXPECT_EQ(lease->payload()->id, "m");
    lease.reset();
    EXPECT_TRUE(model.expired());
}

TEST_F(ModelPoolTest, ReleaseIsCountedOncePerLease) {
    auto pool = makePool();
    auto first = pool->lease("m");
    auto second = pool->lease("m");
    first->release();
    first->release();
    EXPECT_EQ(pool->snapshot()[0].refcount, 1);
    pool->release("absent");
    second->release();
    pool->release("m"); // more releases than leases stay at 0
    EXPECT_EQ(pool->snapshot()[0].refcount, 0);
}

TEST_F(ModelPoolTest, ADroppedLeaseGivesItsCountBack) {
    auto pool = makePool();
    pool->lease("m", 30.0).reset();
    ASSERT_EQ(pool->snapshot().size(), 1u);
    EXPECT_EQ(pool->snapshot()[0].refcount, 0);
    EXPECT_EQ(timers->pendingCount(), 1u);
    advance(30s);
    EXPECT_EQ(pool->loadedCount(), 0u);
}

TEST_F(ModelPoolTest, SnapshotMeasuresIdleTimeFromTheLastUse) {
    auto pool = makePool();
    auto lease = pool->lease("m", 120.0);
    clock->advance(5s);
    const auto snapshot = pool->snapshot();
    ASSERT_EQ(snapshot.size(), 1u);
    EXPECT_EQ(snapshot[0], (Pool::LoadedSnapshot{"m", 1, true, 5.0, 120.0}));
}

TEST_F(ModelPoolTest, AWaiterCanGiveUpWithoutStoppingTheLoad) {
    std::latch release(1);
    auto pool = makePool([&](const std::string& id) {
        ++loads;
        release.wait();
        return std::make_shared<const Model>(Model{id});
    });
    std::jthread loader([&] { pool->lease("m")->release(); });
    while (loads.load() == 0) {
        std::this_thread::yield();
    }
    std::stop_source stop;
    std::jthread waiter(
        [&] { EXPECT_THROW((void)pool->lease("m", std::nullopt, stop.get_token()), CancelledError); });
    while (pool->loadWaiterCount() < 1) {
        std::this_thread::yield();
    }
    stop.request_stop();
    waiter.join();
    release.count_down();
    loader.join();
    EXPECT_EQ(pool->loadedCount(), 1u);
}

} // namespace
} // namespace kelvor
