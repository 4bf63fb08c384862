#pragma once

#include "store/SQLValue.h"
#include "util/Error.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace kelvor {

// The failure of any call on a Database: SQLite's result code, its message and
// the statement text when the failure belongs to one statement.
class DatabaseError : public Error {
public:
    DatabaseError(int code, std::string message, std::optional<std::string> sql = std::nullopt);

    [[nodiscard]] int code() const noexcept { return code_; }
    [[nodiscard]] const std::string& message() const noexcept { return message_; }
    [[nodiscard]] const std::optional<std::string>& sql() const noexcept { return sql_; }

    static std::string textForm(int code, const std::string& message, const std::optional<std::string>& sql);

private:
    int code_;
    std::string message_;
    std::optional<std::string> sql_;
};

// A prepared statement, finalised when it goes out of scope.
class Statement {
public:
    explicit Statement(sqlite3_stmt* handle) noexcept : handle_(handle) {}
    Statement(Statement&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    [[nodiscard]] sqlite3_stmt* handle() const noexcept { return handle_; }

private:
    sqlite3_stmt* handle_;
};

// The one thin layer over SQLCipher's SQLite interface. Shared by reference
// (std::shared_ptr); the connection closes when the last holder lets go.
// Calls are serialised by SQLite itself; Database does not order callers.
class Database {
public:
    // How long a statement waits for a lock another connection holds before it
    // fails with SQLITE_BUSY.
    static constexpr int busyTimeoutMilliseconds = 5000;

    static std::shared_ptr<Database> open(const std::string& path, bool readOnly);

    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();

    [[nodiscard]] const std::string& path() const noexcept { return path_; }

    void execute(const std::string& sql);
    // Runs a statement whose text carries a secret: on failure neither the text
    // nor SQLite's message (which may quote it) reaches the error.
    void executeSensitive(const std::string& sql);
    Statement prepare(const std::string& sql);
    void bind(const Statement& statement, const std::vector<SQLValue>& values);
    std::vector<Row> query(const std::string& sql, const std::vector<SQLValue>& values = {});
    std::int64_t run(const std::string& sql, const std::vector<SQLValue>& values = {});
    std::optional<SQLValue> scalar(const std::string& sql, const std::vector<SQLValue>& values = {});
    [[nodiscard]] std::int64_t lastInsertRowID() const noexcept;
    [[nodiscard]] int changes() const noexcept;

    void begin();
    void commit();
    void rollback();

    // BEGIN IMMEDIATE; body; COMMIT. On a failure of the body or the commit the
    // transaction is rolled back (a failing rollback is ignored) and the first
    // failure rethrown.
    template <typename Body> auto transaction(Body&& body) -> std::invoke_result_t<Body&> {
        begin();
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<Body&>>) {
                body();
                commit();
            } else {
                auto result = body();
                commit();
                return result;
            }
        } catch (...) {
            rollbackQuietly();
            throw;
        }
    }

    // The raw handle, for registering extensions; never null while the object lives.
    [[nodiscard]] sqlite3* handle() const;

private:
    Database(std::string path, sqlite3* handle) noexcept : path_(std::move(path)), handle_(handle) {}
    sqlite3* requireHandle() const;
    Row decodeRow(sqlite3_stmt* statement) const;
    void rollbackQuietly() noexcept;

    std::string path_;
    sqlite3* handle_;
};

} // namespace kelvor
