#include "database.hpp"

#include <sqlite3.h>

#include <utility>

namespace morvane::devservice {
namespace {

std::string failure(sqlite3* db, std::string_view what) {
    return std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
}

}  // namespace

Statement::Statement(Statement&& other) noexcept
    : bind_failure_(std::move(other.bind_failure_)),
      db_(std::exchange(other.db_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(stmt_);
        bind_failure_ = std::move(other.bind_failure_);
        db_ = std::exchange(other.db_, nullptr);
        stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::bind(int index, std::string_view text) {
    if (sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK &&
        bind_failure_.empty())
        bind_failure_ = failure(db_, "binding a parameter");
    return *this;
}

Statement& Statement::bind(int index, std::int64_t number) {
    if (sqlite3_bind_int64(stmt_, index, number) != SQLITE_OK && bind_failure_.empty())
        bind_failure_ = failure(db_, "binding a parameter");
    return *this;
}

Statement& Statement::bind_null(int index) {
    if (sqlite3_bind_null(stmt_, index) != SQLITE_OK && bind_failure_.empty())
        bind_failure_ = failure(db_, "binding a parameter");
    return *this;
}

std::expected<bool, std::string> Statement::step() {
    if (!bind_failure_.empty()) return std::unexpected(bind_failure_);
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return std::unexpected(failure(db_, "running a statement"));
}

std::expected<void, std::string> Statement::run() {
    auto row = step();
    if (!row) return std::unexpected(row.error());
    return {};
}

std::string Statement::text(int column) const {
    const unsigned char* value = sqlite3_column_text(stmt_, column);
    if (value == nullptr) return {};
    return std::string(reinterpret_cast<const char*>(value),
                       static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::optional<std::string> Statement::optional_text(int column) const {
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
    return text(column);
}

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

std::expected<Database, std::string> Database::open(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    int rc =
        sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    Database opened(db);
    if (rc != SQLITE_OK) return std::unexpected(failure(db, "opening " + file.string()));
    sqlite3_busy_timeout(db, 5000);
    auto pragmas = opened.exec("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA synchronous=NORMAL;");
    if (!pragmas) return std::unexpected(pragmas.error());
    return opened;
}

Database::Database(Database&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Database& Database::operator=(Database&& other) noexcept {
    if (this != &other) {
        sqlite3_close(db_);
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

Database::~Database() { sqlite3_close(db_); }

std::expected<void, std::string> Database::exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : sqlite3_errmsg(db_);
        sqlite3_free(message);
        return std::unexpected("running SQL: " + text);
    }
    return {};
}

std::expected<Statement, std::string> Database::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
        return std::unexpected(failure(db_, "preparing a statement"));
    }
    return Statement(db_, stmt);
}

int Database::changes() const { return sqlite3_changes(db_); }

std::expected<Transaction, std::string> Transaction::begin(Database& db) {
    auto started = db.exec("BEGIN IMMEDIATE");
    if (!started) return std::unexpected(started.error());
    return Transaction(db);
}

Transaction::~Transaction() {
    if (db_ != nullptr) (void)db_->exec("ROLLBACK");
}

std::expected<void, std::string> Transaction::commit() {
    auto done = db_->exec("COMMIT");
    if (done) db_ = nullptr;
    return done;
}

}  // namespace morvane::devservice
