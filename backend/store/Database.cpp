#include "store/Database.h"

#include "util/Utf8.h"

#include <limits>
#include <sqlite3.h>

namespace kelvor {

namespace {

constexpr int openReadWriteFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
constexpr int openReadOnlyFlags = SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX;

std::string errorMessage(sqlite3* db) {
    const char* message = sqlite3_errmsg(db);
    return message != nullptr ? std::string(message) : std::string();
}

} // namespace

DatabaseError::DatabaseError(int code, std::string message, std::optional<std::string> sql)
    : Error(textForm(code, message, sql)), code_(code), message_(std::move(message)), sql_(std::move(sql)) {}

std::string DatabaseError::textForm(int code, const std::string& message,
                                    const std::optional<std::string>& sql) {
    std::string text = "SQLite error " + std::to_string(code) + ": " + message;
    if (sql) {
        text += " (sql: " + *sql + ")";
    }
    return text;
}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

Statement::~Statement() {
    sqlite3_finalize(handle_);
}

std::shared_ptr<Database> Database::open(const std::string& path, bool readOnly) {
    sqlite3* handle = nullptr;
    const int rc =
        sqlite3_open_v2(path.c_str(), &handle, readOnly ? openReadOnlyFlags : openReadWriteFlags, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = handle != nullptr ? errorMessage(handle)
                                                : "sqlite3_open_v2 failed (rc=" + std::to_string(rc) + ")";
        sqlite3_close_v2(handle);
        throw DatabaseError(rc, std::move(message));
    }
    // A writer that finds the file briefly locked (another connection's transaction,
    // a reader repairing the WAL index) waits for it instead of failing.
    sqlite3_busy_timeout(handle, busyTimeoutMilliseconds);
    return std::shared_ptr<Database>(new Database(path, handle));
}

Database::~Database() {
    sqlite3_close_v2(handle_);
}

sqlite3* Database::requireHandle() const {
    if (handle_ == nullptr) {
        throw DatabaseError(SQLITE_MISUSE, "database handle already closed");
    }
    return handle_;
}

sqlite3* Database::handle() const {
    return requireHandle();
}

void Database::execute(const std::string& sql) {
    sqlite3* db = requireHandle();
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        std::string message = error != nullptr ? std::string(error) : errorMessage(db);
        sqlite3_free(error);
        throw DatabaseError(rc, std::move(message), sql);
    }
}

void Database::executeSensitive(const std::string& sql) {
    sqlite3* db = requireHandle();
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    sqlite3_free(error);
    if (rc != SQLITE_OK) {
        throw DatabaseError(rc, sqlite3_errstr(rc));
    }
}

Statement Database::prepare(const std::string& sql) {
    sqlite3* db = requireHandle();
    sqlite3_stmt* statement = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(statement);
        throw DatabaseError(rc, errorMessage(db), sql);
    }
    return Statement(statement);
}

void Database::bind(const Statement& statement, const std::vector<SQLValue>& values) {
    sqlite3* db = requireHandle();
    sqlite3_stmt* stmt = statement.handle();
    for (std::size_t i = 0; i < values.size(); ++i) {
        const int index = static_cast<int>(i + 1);
        const SQLValue& value = values[i];
        int rc = SQLITE_OK;
        switch (value.kind()) {
        case SQLValue::Case::integer:
            rc = sqlite3_bind_int64(stmt, index, *value.asInteger());
            break;
        case SQLValue::Case::real:
            rc = sqlite3_bind_double(stmt, index, *value.asReal());
            break;
        case SQLValue::Case::text: {
            const std::string text = *value.asText();
            rc = sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
            break;
        }
        case SQLValue::Case::blob: {
            const Blob bytes = *value.asBlob();
            if (bytes.empty()) {
                rc = sqlite3_bind_zeroblob(stmt, index, 0);
            } else if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
                rc = SQLITE_TOOBIG;
            } else {
                rc = sqlite3_bind_blob(stmt, index, bytes.data(), static_cast<int>(bytes.size()),
                                       SQLITE_TRANSIENT);
            }
            break;
        }
        case SQLValue::Case::null:
            rc = sqlite3_bind_null(stmt, index);
            break;
        }
        if (rc != SQLITE_OK) {
            throw DatabaseError(rc, errorMessage(db));
        }
    }
}

namespace {

SQLValue decodeValue(sqlite3_stmt* statement, int i) {
    switch (sqlite3_column_type(statement, i)) {
    case SQLITE_INTEGER:
        return SQLValue::integer(sqlite3_column_int64(statement, i));
    case SQLITE_FLOAT:
        return SQLValue::real(sqlite3_column_double(statement, i));
    case SQLITE_TEXT: {
        // Read by the stored length: text may hold NUL bytes, which a C-string read would cut at.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
        const auto length = static_cast<std::size_t>(sqlite3_column_bytes(statement, i));
        return text != nullptr ? SQLValue::text(utf8Repaired(std::string_view(text, length)))
                               : SQLValue::null();
    }
    case SQLITE_BLOB: {
        const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, i));
        const int length = sqlite3_column_bytes(statement, i);
        return (bytes != nullptr && length > 0) ? SQLValue::blob(Blob(bytes, bytes + length))
                                                : SQLValue::blob(Blob{});
    }
    default:
        return SQLValue::null();
    }
}

} // namespace

Row Database::decodeRow(sqlite3_stmt* statement) const {
    Row row;
    const int count = sqlite3_column_count(statement);
    for (int i = 0; i < count; ++i) {
        const char* rawName = sqlite3_column_name(statement, i);
        std::string name = rawName != nullptr ? std::string(rawName) : "col" + std::to_string(i);
        row.values.insert_or_assign(std::move(name), decodeValue(statement, i));
    }
    return row;
}

std::vector<Row> Database::query(const std::string& sql, const std::vector<SQLValue>& values) {
    sqlite3* db = requireHandle();
    const Statement statement = prepare(sql);
    bind(statement, values);
    std::vector<Row> rows;
    int rc = SQLITE_OK;
    while ((rc = sqlite3_step(statement.handle())) == SQLITE_ROW) {
        rows.push_back(decodeRow(statement.handle()));
    }
    if (rc != SQLITE_DONE) {
        throw DatabaseError(rc, errorMessage(db), sql);
    }
    return rows;
}

std::int64_t Database::run(const std::string& sql, const std::vector<SQLValue>& values) {
    sqlite3* db = requireHandle();
    const Statement statement = prepare(sql);
    bind(statement, values);
    const int rc = sqlite3_step(statement.handle());
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        throw DatabaseError(rc, errorMessage(db), sql);
    }
    return sqlite3_changes(db);
}

std::optional<SQLValue> Database::scalar(const std::string& sql, const std::vector<SQLValue>& values) {
    sqlite3* db = requireHandle();
    const Statement statement = prepare(sql);
    bind(statement, values);
    std::optional<SQLValue> first;
    int rc = SQLITE_OK;
    while ((rc = sqlite3_step(statement.handle())) == SQLITE_ROW) {
        if (!first && sqlite3_column_count(statement.handle()) > 0) {
            first = decodeValue(statement.handle(), 0);
        }
    }
    if (rc != SQLITE_DONE) {
        throw DatabaseError(rc, errorMessage(db), sql);
    }
    return first;
}

std::int64_t Database::lastInsertRowID() const noexcept {
    return handle_ != nullptr ? sqlite3_last_insert_rowid(handle_) : 0;
}

int Database::changes() const noexcept {
    return handle_ != nullptr ? sqlite3_changes(handle_) : 0;
}

void Database::begin() {
    execute("BEGIN IMMEDIATE");
}
void Database::commit() {
    execute("COMMIT");
}
void Database::rollback() {
    execute("ROLLBACK");
}

void Database::rollbackQuietly() noexcept {
    try {
        rollback();
    } catch (...) {
        // The first failure is the one the caller sees.
    }
}

} // namespace kelvor
