/*
 * Wraps SQLite handles in owning objects and turns result codes into std::expected values. A
 * Connection opens the database and prepares Statements; values are bound to a Statement, then
 * step() or run() executes it and the column readers take the current row. Statements keep the
 * connection's raw handle for error texts, so they must be destroyed before their Connection.
 */
#include "registry/sqlite.hpp"

#include <sqlite3.h>

namespace morvane::sqlite {

std::expected<Connection, std::string> Connection::open(const std::filesystem::path& path, int busy_timeout_ms) {
    sqlite3* db = nullptr;
    // SQLite takes UTF-8 names; on Linux these are the name's bytes as they are.
    const std::u8string name = path.u8string();
    // NOMUTEX leaves out the connection's own lock, so two threads must not use one connection at
    // the same time.
    int rc = sqlite3_open_v2(reinterpret_cast<const char*>(name.c_str()), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        // A failed open usually still yields a handle that must be closed, and closing null does
        // nothing. The message is copied first because its text belongs to the handle.
        sqlite3_close(db);
        return std::unexpected(message);
    }
    sqlite3_extended_result_codes(db, 1);
    if (sqlite3_busy_timeout(db, busy_timeout_ms) != SQLITE_OK) {
        std::string message = sqlite3_errmsg(db);
        sqlite3_close(db);
        return std::unexpected(message);
    }
    return Connection(db);
}

Connection::~Connection() {
    if (db_) sqlite3_close(db_);
}

// Clearing the source leaves one owner, so the handle is closed once.
Connection::Connection(Connection&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }

std::string Connection::error_message() const { return sqlite3_errmsg(db_); }

// The low byte of an extended code is its primary code: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
// 0xFF gives 5, SQLITE_BUSY.
bool Connection::last_failure_was_busy() const { return (sqlite3_extended_errcode(db_) & 0xFF) == SQLITE_BUSY; }

std::expected<void, std::string> Connection::exec(std::string_view sql) {
    // sqlite3_exec needs a terminating zero, which a string_view need not have.
    std::string text(sql);
    char* error = nullptr;
    if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : error_message();
        sqlite3_free(error);
        return std::unexpected(message);
    }
    return {};
}

void Connection::rollback() {
    // Autocommit is off while a transaction is open; a ROLLBACK outside one would itself be an
    // error.
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

std::expected<Statement, std::string> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* statement = nullptr;
    // The length is passed because the view may lack a terminating zero. Only the first statement
    // in the text is compiled.
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK)
        return std::unexpected(error_message());
    return Statement(db_, statement);
}

Statement::~Statement() {
    if (statement_) sqlite3_finalize(statement_);
}

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), statement_(other.statement_), bind_failed_(other.bind_failed_) {
    other.statement_ = nullptr;
}

Statement& Statement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go away before
    // step(). A failure is only noted here, which keeps calls chainable, and step() reports it.
    if (sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK)
        bind_failed_ = true;
    return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& text) {
    if (text) return bind(index, std::string_view(*text));
    if (sqlite3_bind_null(statement_, index) != SQLITE_OK) bind_failed_ = true;
    return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(statement_, index, value) != SQLITE_OK) bind_failed_ = true;
    return *this;
}

std::expected<bool, std::string> Statement::step() {
    if (bind_failed_) return std::unexpected(std::string(sqlite3_errmsg(db_)));
    int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return std::unexpected(std::string(sqlite3_errmsg(db_)));
}

std::expected<void, std::string> Statement::run() {
    while (true) {
        auto row = step();
        if (!row) {
            // The error text was already copied into row, so resetting cannot lose it.
            reset();
            return std::unexpected(row.error());
        }
        if (!*row) break;
    }
    reset();
    return {};
}

void Statement::reset() {
    sqlite3_reset(statement_);
    // sqlite3_reset keeps the bound values; without this call a parameter left unbound next time
    // would reuse the old one.
    sqlite3_clear_bindings(statement_);
    bind_failed_ = false;
}

std::string Statement::text(int column) const {
    const unsigned char* value = sqlite3_column_text(statement_, column);
    // NULL reads as an empty string here; optional_text() tells the two apart.
    if (!value) return {};
    return std::string(reinterpret_cast<const char*>(value),
                       static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
}

std::optional<std::string> Statement::optional_text(int column) const {
    if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return std::nullopt;
    return text(column);
}

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(statement_, column); }

}  // namespace morvane::sqlite
