#include "RepositoryFixture.h"

#include <chrono>
#include <gtest/gtest.h>
#include <latch>
#include <thread>

namespace kelvor::testing {
namespace {

// A write issued while another connection briefly holds the write lock waits for
// it instead of failing with "database is locked".
class StoreContentionTest : public RepositoryFixture {};

TEST_F(StoreContentionTest, AnEnqueueWaitsForAnotherConnectionsTransaction) {
    const auto other = store.open();
    std::latch locked(1);
    std::thread holder([&] {
        other->execute("BEGIN IMMEDIATE");
        other->run("INSERT INTO user_profile (id, profile) VALUES (1, 'held')");
        locked.count_down();
        // The other connection's transaction lasts a moment; this is what the enqueue waits out.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        other->execute("COMMIT");
    });
    locked.wait();
    const RawEventInbox row = repo->enqueueInboxEvent("Mail", "2024-05-06T10:00:00Z", "queued", std::nullopt,
                                                      nlohmann::json::object(), nlohmann::json::object());
    holder.join();
    EXPECT_GT(row.id, 0);
    EXPECT_EQ(repo->countInboxEvents(), 1);
}

} // namespace
} // namespace kelvor::testing
