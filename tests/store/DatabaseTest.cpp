#include "store/Database.h"

#include "support/TempDirectory.h"

#include <gtest/gtest.h>

namespace kelvor {
namespace {

std::shared_ptr<Database> memoryDatabase() {
    return Database::open(":memory:", false);
}

template <typename F> DatabaseError captureError(F&& f) {
    try {
        f();
    } catch (const DatabaseError& error) {
        return error;
    }
    ADD_FAILURE() << "expected a DatabaseError";
    return DatabaseError(0, "");
}

TEST(DatabaseTest, RunReportsChangedRowsAndSelectKeepsPreviousCount) {
    const auto db = memoryDatabase();
    db->execute("CREATE TABLE t (a INTEGER)");
    EXPECT_EQ(db->run("INSERT INTO t (a) VALUES (?)", {SQLValue::integer(1)}), 1);
    EXPECT_EQ(db->run("INSERT INTO t (a) VALUES (2), (3)"), 2);
    EXPECT_EQ(db->run("SELECT a FROM t"), 2);
    EXPECT_EQ(db->run("UPDATE t SET a = 2 WHERE a = 99"), 0);
    EXPECT_EQ(db->lastInsertRowID(), 3);
}

TEST(DatabaseTest, ScalarOfEmptyTableAndOfNoRow) {
    const auto db = memoryDatabase();
    db->execute("CREATE TABLE t (a INTEGER)");
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM t"), SQLValue::integer(0));
    EXPECT_EQ(db->scalar("SELECT a FROM t WHERE a = 1"), std::nullopt);
    db->run("INSERT INTO t (a) VALUES (7)");
    EXPECT_EQ(db->scalar("SELECT a, a + 1 AS b FROM t"), SQLValue::integer(7));
}

TEST(DatabaseTest, ValuesRoundTripByStorageClass) {
    const auto db = memoryDatabase();
    db->execute("CREATE TABLE t (i, r, s, b, n)");
    const Blob bytes{0x00, 0x01, 0xFF};
    db->run("INSERT INTO t VALUES (?, ?, ?, ?, ?)",
            {SQLValue::integer(-5), SQLValue::real(2.5), SQLValue::text("héllo"), SQLValue::blob(bytes),
             SQLValue()});
    const auto rows = db->query("SELECT * FROM t");
    ASSERT_EQ(rows.size(), 1u);
    const Row& row = rows.front();
    EXPECT_EQ(row.int64("i"), -5);
    EXPECT_EQ(row.doubleValue("r"), 2.5);
    EXPECT_EQ(row.string("s"), "héllo");
    EXPECT_EQ(row.data("b"), bytes);
    EXPECT_TRUE(row.isNull("n"));
    // No conversion between storage classes; a missing column is not null.
    EXPECT_EQ(row.doubleValue("i"), std::nullopt);
    EXPECT_EQ(row.int64("r"), std::nullopt);
    EXPECT_FALSE(row.isNull("missing"));
    EXPECT_EQ(row.value("missing"), std::nullopt);
}

TEST(DatabaseTest, EmptyBlobIsStoredAsZeroLengthBlobNotNull) {
    const auto db = memoryDatabase();
    db->execute("CREATE TABLE t (b BLOB)");
    db->run("INSERT INTO t VALUES (?)", {SQLValue::blob({})});
    EXPECT_EQ(db->scalar("SELECT b IS NULL FROM t"), SQLValue::integer(0));
    EXPECT_EQ(db->scalar("SELECT typeof(b) FROM t"), SQLValue::text("blob"));
    EXPECT_EQ(db->scalar("SELECT b FROM t"), SQLValue::blob({}));
}

TEST(DatabaseTest, InvalidUtf8ReadsBackWithReplacementCharacter) {
    const auto db = memoryDatabase();
    db->execute("CREATE TABLE t (s TEXT)");
    db->execute("INSERT INTO t VALUES (CAST(X'61FF62C3' AS TEXT))");
    EXPECT_EQ(db->scalar("SELECT s FROM t"), SQLValue::text("a\xEF\xBF\xBD"
                                                            "b\xEF\xBF\xBD"));
}

TEST(DatabaseTest, LaterColumnWithSameNameWins) {
    const auto db = memoryDatabase();
    const auto rows = db->query("SELECT 1 AS x, 2 AS x");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front().int64("x"), 2);
}

struct ErrorCase {
    const char* name;
    std::function<void(Database&)> call;
    int code;
    std::string message;
    std::optional<std::string> sql;
};

TEST(DatabaseTest, FailuresCarryCodeMessageAndStatementText) {
    const std::vector<ErrorCase> cases = {
        {"execute", [](Database& db) { db.execute("CREATE TABLE t (a); CREATE TABLE t (a)"); }, 1,
         "table t already exists", "CREATE TABLE t (a); CREATE TABLE t (a)"},
        {"prepare", [](Database& db) { db.query("SELEC 1"); }, 1, "near \"SELEC\": syntax error", "SELEC 1"},
        {"bind",
         [](Database& db) {
             db.query("SELECT ?", {SQLValue(1), SQLValue(2)});
         },
         25, "column index out of range", std::nullopt},
        {"step of run", [](Database& db) { db.run("INSERT INTO u (a) VALUES (NULL)"); }, 19,
         "NOT NULL constraint failed: u.a", "INSERT INTO u (a) VALUES (NULL)"},
        {"step of query", [](Database& db) { db.query("SELECT json('{bad')"); }, 1, "malformed JSON",
         "SELECT json('{bad')"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto db = memoryDatabase();
        db->execute("CREATE TABLE u (a NOT NULL)");
        const DatabaseError error = captureError([&] { c.call(*db); });
        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(error.message(), c.message);
        EXPECT_EQ(error.sql(), c.sql);
        std::string text = "SQLite error " + std::to_string(c.code) + ": " + c.message;
        if (c.sql) {
            text += " (sql: " + *c.sql + ")";
        }
        EXPECT_EQ(std::string(error.what()), text);
    }
}

TEST(DatabaseTest, OpenFailureHasNoStatementText) {
    const testing::TempDirectory dir;
    const DatabaseError error =
        captureError([&] { Database::open((dir.path() / "missing" / "x.db").string(), false); });
    EXPECT_EQ(error.code(), 14);
    EXPECT_EQ(error.message(), "unable to open database file");
    EXPECT_EQ(error.sql(), std::nullopt);
}

TEST(DatabaseTest, SensitiveStatementNeverReachesTheError) {
    const auto db = memoryDatabase();
    const std::string secret = "0123456789abcdef0123456789abcdef";
    const DatabaseError error =
        captureError([&] { db->executeSensitive("PRAGMA key = \"x'" + secret + "'"); });
    EXPECT_NE(error.code(), 0);
    EXPECT_EQ(error.sql(), std::nullopt);
    EXPECT_EQ(std::string(error.what()).find(secret), std::string::npos);
    EXPECT_EQ(std::string(error.what()).find("PRAGMA"), std::string::npos);
}

TEST(DatabaseTest, TransactionRollsBackWhenTheBodyFails) {
    const auto db = memoryDatabase();
    db->execute("CREATE TABLE t (a INTEGER)");
    EXPECT_THROW(db->transaction([&] {
        db->run("INSERT INTO t VALUES (1)");
        throw std::runtime_error("body failed");
    }),
                 std::runtime_error);
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM t"), SQLValue::integer(0));
    // The connection is usable again: no transaction was left open.
    EXPECT_EQ(db->transaction([&] { return db->run("INSERT INTO t VALUES (2)"); }), 1);
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM t"), SQLValue::integer(1));
}

TEST(DatabaseTest, TransactionRollsBackWhenTheCommitFails) {
    const auto db = memoryDatabase();
    db->execute("PRAGMA foreign_keys = ON");
    db->execute("CREATE TABLE parent (id INTEGER PRIMARY KEY);"
                "CREATE TABLE child (p INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED)");
    const DatabaseError error = captureError([&] {
        db->transaction([&] {
            db->run("INSERT INTO parent VALUES (1)");
            db->run("INSERT INTO child VALUES (42)"); // violation surfaces only at COMMIT
        });
    });
    EXPECT_EQ(error.code(), 19);
    EXPECT_EQ(error.sql(), "COMMIT");
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM parent"), SQLValue::integer(0));
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM child"), SQLValue::integer(0));
}

TEST(DatabaseTest, FailingBeginSkipsTheBody) {
    const auto db = memoryDatabase();
    db->begin();
    bool ran = false;
    EXPECT_THROW(db->transaction([&] { ran = true; }), DatabaseError);
    EXPECT_FALSE(ran);
    db->rollback();
}

} // namespace
} // namespace kelvor
