#include "store/Database.h"

#include <gtest/gtest.h>

namespace kelvor {
namespace {

TEST(DatabaseTest, RunReportsChangedRows) {
    const auto db = Database::open(":memory:", false);
    db->execute("CREATE TABLE t (a INTEGER)");
    EXPECT_EQ(db->run("INSERT INTO t (a) VALUES (?)", {SQLValue::integer(1)}), 1);
    EXPECT_EQ(db->run("UPDATE t SET a = 2 WHERE a = 99"), 0);
}

} // namespace
} // namespace kelvor
