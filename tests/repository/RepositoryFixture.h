#pragma once

#include "repository/MemoryRepository.h"
#include "store/Connection.h"
#include "support/FakeLLMBackend.h"
#include "support/TestStore.h"

#include <chrono>
#include <gtest/gtest.h>
#include <memory>

namespace kelvor::testing {

// A repository over a real temporary encrypted store with the migrated memory schema,
// and a wall clock that stands still.
class RepositoryFixture : public ::testing::Test {
protected:
    RepositoryFixture();

    // Rows of a table, for checks made behind the repository's back.
    std::int64_t count(const std::string& table, const std::string& where = "1");

    static WallClock::TimePoint startTime();

    TestStore store;
    std::shared_ptr<Database> db;
    std::shared_ptr<ManualWallClock> clock;
    std::shared_ptr<FakeLLMBackend> backend = std::make_shared<FakeLLMBackend>();
    std::unique_ptr<MemoryRepository> repo;
};

inline RepositoryFixture::RepositoryFixture()
    : db(store.open()), clock(std::make_shared<ManualWallClock>(startTime())) {
    Connection::migrate(*db);
    repo = std::make_unique<MemoryRepository>(db, backend, clock);
}

inline WallClock::TimePoint RepositoryFixture::startTime() {
    using namespace std::chrono;
    return sys_days{year{2024} / 5 / 6} + hours{10};
}

inline std::int64_t RepositoryFixture::count(const std::string& table, const std::string& where) {
    return db->scalar("SELECT COUNT(*) FROM " + table + " WHERE " + where)->asInteger().value_or(-1);
}

} // namespace kelvor::testing
