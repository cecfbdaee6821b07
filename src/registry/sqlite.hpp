// A thin RAII layer over the SQLite C API: one connection, prepared
// statements with numbered parameters, errors as the library's own text.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace morvane::sqlite {

class Statement;

class Connection {
public:
    // Read-write, created when missing, for the calling thread only.
    static std::expected<Connection, std::string> open(const std::filesystem::path& path, int busy_timeout_ms);
    ~Connection();
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&&) = delete;

    std::expected<void, std::string> exec(std::string_view sql);
    std::expected<Statement, std::string> prepare(std::string_view sql);
    std::string error_message() const;
    // Whether the last failure was another connection holding a lock.
    bool last_failure_was_busy() const;
    // Rolls back a transaction left open by a failure; harmless when none is.
    void rollback();

private:
    explicit Connection(sqlite3* db) : db_(db) {}
    sqlite3* db_ = nullptr;
};

class Statement {
public:
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;

    // Parameters are numbered from 1.
    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
    Statement& bind(int index, const std::optional<std::string>& text);
    Statement& bind(int index, std::int64_t value);
    // True while a row is available; the error is the library's text.
    std::expected<bool, std::string> step();
    std::expected<void, std::string> run();  // step to completion, then reset for reuse
    void reset();

    std::string text(int column) const;
    std::optional<std::string> optional_text(int column) const;
    std::int64_t integer(int column) const;

private:
    friend class Connection;
    Statement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}
    sqlite3* db_ = nullptr;
    sqlite3_stmt* statement_ = nullptr;
    bool bind_failed_ = false;
};

}  // namespace morvane::sqlite
