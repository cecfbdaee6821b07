#include "registry/registry.hpp"

#include <chrono>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "platform/files.hpp"
#include "registry/sqlite.hpp"

namespace morvane {
namespace {

constexpr char kDatabaseFile[] = "launcher.sqlite3";

constexpr const char* kPragmas =
    "PRAGMA foreign_keys = ON;\n"
    "PRAGMA journal_mode = WAL;\n"
    "PRAGMA busy_timeout = 5000;";

// Runs inside the write transaction that migrate() opened.
constexpr const char* kSchemaV1 = R"sql(CREATE TABLE installed_products (
    product_id TEXT PRIMARY KEY,
    slug TEXT NOT NULL,
    version TEXT NOT NULL,
    installation_path TEXT NOT NULL,
    launch_path TEXT,
    installed_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    status TEXT NOT NULL
);
CREATE TABLE installed_files (
    product_id TEXT NOT NULL REFERENCES installed_products(product_id) ON DELETE CASCADE,
    relative_path TEXT NOT NULL,
    sha256 TEXT NOT NULL,
    size INTEGER NOT NULL,
    PRIMARY KEY (product_id, relative_path)
);
CREATE TABLE download_tasks (
    id TEXT PRIMARY KEY,
    product_id TEXT NOT NULL,
    version TEXT NOT NULL,
    destination TEXT NOT NULL,
    downloaded_bytes INTEGER NOT NULL DEFAULT 0,
    total_bytes INTEGER NOT NULL DEFAULT 0,
    status TEXT NOT NULL,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
CREATE TABLE installation_operations (
    id TEXT PRIMARY KEY,
    product_id TEXT NOT NULL,
    operation TEXT NOT NULL,
    state TEXT NOT NULL,
    journal_path TEXT,
    created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
PRAGMA user_version = 1;
COMMIT;)sql";

constexpr const char* kProductColumns =
    "SELECT product_id, slug, version, installation_path, launch_path, status FROM "
    "installed_products";

RegistryError database_error(std::string text) { return RegistryError{RegistryError::Kind::Database, std::move(text)}; }

// Every job starts here and the connection closes when it ends.
std::expected<sqlite::Connection, RegistryError> connect(const std::filesystem::path& path) {
    auto connection = sqlite::Connection::open(path, Registry::kBusyTimeoutMs);
    if (!connection) return std::unexpected(database_error(connection.error()));
    // Switching a fresh file to WAL needs an exclusive lock, and SQLite does
    // not wait for it through the busy handler: wait here for as long.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Registry::kBusyTimeoutMs);
    while (true) {
        auto pragmas = connection->exec(kPragmas);
        if (pragmas) break;
        if (!connection->last_failure_was_busy() || std::chrono::steady_clock::now() >= deadline)
            return std::unexpected(database_error(pragmas.error()));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::move(*connection);
}

// Runs the body inside BEGIN ... COMMIT (deferred unless told otherwise); any
// failure rolls the whole call back. The body answers what the call does.
template <class Body>
auto in_transaction(sqlite::Connection& db, Body body, std::string_view begin = "BEGIN DEFERRED")
    -> std::expected<typename decltype(body())::value_type, RegistryError> {
    if (auto begun = db.exec(begin); !begun) return std::unexpected(database_error(begun.error()));
    auto done = body();
    if (done) {
        if (auto committed = db.exec("COMMIT"); !committed) done = std::unexpected(committed.error());
    }
    if (!done) {
        db.rollback();
        return std::unexpected(database_error(done.error()));
    }
    if constexpr (std::is_void_v<typename decltype(body())::value_type>) {
        return {};
    } else {
        return std::move(*done);
    }
}

// One statement that changes rows, on a connection of its own.
template <class Bind>
std::expected<void, RegistryError> run_one(const std::filesystem::path& path, std::string_view sql, Bind bind) {
    MORVANE_TRY(db, connect(path));
    auto statement = db->prepare(sql);
    if (!statement) return std::unexpected(database_error(statement.error()));
    bind(*statement);
    if (auto done = statement->run(); !done) return std::unexpected(database_error(done.error()));
    return {};
}

// Every row a query gives, each made into a value by `make`, on a
// connection of its own.
template <class Bind, class Make>
auto collect(const std::filesystem::path& path, std::string_view sql, Bind bind, Make make)
    -> std::expected<std::vector<decltype(make(std::declval<const sqlite::Statement&>()))>, RegistryError> {
    MORVANE_TRY(db, connect(path));
    auto query = db->prepare(sql);
    if (!query) return std::unexpected(database_error(query.error()));
    bind(*query);
    std::vector<decltype(make(*query))> rows;
    while (true) {
        auto row = query->step();
        if (!row) return std::unexpected(database_error(row.error()));
        if (!*row) return rows;
        rows.push_back(make(*query));
    }
}

void bind_nothing(sqlite::Statement&) {}

InstalledProduct product_row(const sqlite::Statement& row) {
    return InstalledProduct{row.text(0), row.text(1), row.text(2), row.text(3), row.optional_text(4), row.text(5)};
}

std::expected<std::int64_t, RegistryError> user_version(sqlite::Connection& db) {
    auto query = db.prepare("PRAGMA user_version");
    if (!query) return std::unexpected(database_error(query.error()));
    auto row = query->step();
    if (!row) return std::unexpected(database_error(row.error()));
    return *row ? query->integer(0) : 0;
}

std::expected<void, RegistryError> migrate(const std::filesystem::path& path) {
    MORVANE_TRY(db, connect(path));
    MORVANE_TRY(version, user_version(*db));
    if (*version > Registry::kSchemaVersion) {
        // Written by a newer launcher: never touch it.
        return std::unexpected(database_error("Query is not read-only"));
    }
    if (*version == Registry::kSchemaVersion) return {};
    // Two commands may find the file empty at once: the write lock is taken
    // first and the version read again, so only one of them creates the schema.
    if (auto locked = db->exec("BEGIN IMMEDIATE"); !locked) return std::unexpected(database_error(locked.error()));
    auto again = user_version(*db);
    if (!again) {
        db->rollback();
        return std::unexpected(again.error());
    }
    if (*again >= Registry::kSchemaVersion) {
        db->rollback();
        return {};
    }
    if (auto created = db->exec(kSchemaV1); !created) {
        db->rollback();
        return std::unexpected(database_error(created.error()));
    }
    return {};
}

}  // namespace

bool names_installation(const InstalledProduct& row, const InstalledProduct& installation) {
    // Both folders are as the installer recorded them: canonical.
    return row.product_id == installation.product_id && row.version == installation.version &&
           platform::same_path(path_from_text(row.installation_path), path_from_text(installation.installation_path));
}

std::expected<Registry, RegistryError> Registry::open(const platform::AppFolders& folders) {
    if (!folders.data) return std::unexpected(RegistryError{RegistryError::Kind::DataDirectory, folders.data.error()});
    return open_in(*folders.data);
}

std::expected<std::optional<Registry>, RegistryError> Registry::open_existing(const platform::AppFolders& folders) {
    if (!folders.data) return std::optional<Registry>{};
    if (!platform::exists_following_links(*folders.data / kDatabaseFile).value_or(false))
        return std::optional<Registry>{};
    MORVANE_TRY(registry, open_in(*folders.data));
    return std::optional<Registry>{std::move(*registry)};
}

std::expected<Registry, RegistryError> Registry::open_in(const std::filesystem::path& folder) {
    if (auto made = platform::create_directories(folder); !made)
        return std::unexpected(RegistryError{RegistryError::Kind::DirectoryCreation, made.error()});
    Registry registry(folder / kDatabaseFile);
    MORVANE_TRY_VOID(migrate(registry.database_path_));
    return registry;
}

std::expected<std::optional<InstalledProduct>, RegistryError> Registry::find_installed(
    const std::string& product_id) const {
    // The product id is the key: one row or none.
    MORVANE_TRY(rows, collect(
                          database_path_, std::string(kProductColumns) + " WHERE product_id = ?1",
                          [&](sqlite::Statement& query) { query.bind(1, product_id); }, product_row));
    if (rows->empty()) return std::optional<InstalledProduct>{};
    return std::optional<InstalledProduct>{std::move(rows->front())};
}

std::expected<std::vector<InstalledProduct>, RegistryError> Registry::list_installed() const {
    return collect(database_path_, std::string(kProductColumns) + " ORDER BY slug", bind_nothing, product_row);
}

std::expected<void, RegistryError> Registry::record_installation(const InstalledProduct& product,
                                                                 const std::vector<InstalledFile>& files,
                                                                 const std::optional<std::string>& operation_id) const {
    MORVANE_TRY(db, connect(database_path_));
    return in_transaction(*db, [&]() -> std::expected<void, std::string> {
        MORVANE_TRY(upsert, db->prepare("INSERT INTO installed_products (product_id, slug, version, "
                                        "installation_path, launch_path, "
                                        "installed_at, updated_at, status) VALUES (?1, ?2, ?3, ?4, ?5, "
                                        "CURRENT_TIMESTAMP, CURRENT_TIMESTAMP, ?6) "
                                        "ON CONFLICT(product_id) DO UPDATE SET slug = excluded.slug, "
                                        "version = excluded.version, "
                                        "installation_path = excluded.installation_path, launch_path = "
                                        "excluded.launch_path, "
                                        "status = excluded.status, updated_at = CURRENT_TIMESTAMP"));
        upsert->bind(1, product.product_id)
            .bind(2, product.slug)
            .bind(3, product.version)
            .bind(4, product.installation_path)
            .bind(5, product.launch_path)
            .bind(6, product.status);
        MORVANE_TRY_VOID(upsert->run());
        MORVANE_TRY(clear, db->prepare("DELETE FROM installed_files WHERE product_id = ?1"));
        clear->bind(1, product.product_id);
        MORVANE_TRY_VOID(clear->run());
        // Prepared once, executed per file: thousands of files cost one commit.
        MORVANE_TRY(insert, db->prepare("INSERT INTO installed_files (product_id, relative_path, "
                                        "sha256, size) VALUES (?1, ?2, ?3, ?4)"));
        for (const auto& file : files) {
            insert->bind(1, product.product_id)
                .bind(2, file.relative_path)
                .bind(3, file.sha256)
                .bind(4, static_cast<std::int64_t>(file.size));
            MORVANE_TRY_VOID(insert->run());
        }
        if (operation_id) {
            MORVANE_TRY(marked, db->prepare("UPDATE installation_operations SET state = ?2 WHERE id = ?1"));
            marked->bind(1, *operation_id).bind(2, kStateRecorded);
            MORVANE_TRY_VOID(marked->run());
        }
        return {};
    });
}

std::expected<bool, RegistryError> Registry::relocate_installation(
    const std::string& product_id, const std::string& from_path, const std::string& installation_path,
    const std::optional<std::string>& launch_path) const {
    MORVANE_TRY(db, connect(database_path_));
    bool moved = false;
    auto done = in_transaction(*db, [&]() -> std::expected<void, std::string> {
        MORVANE_TRY(update, db->prepare("UPDATE installed_products SET installation_path = ?2, launch_path = ?3, "
                                        "updated_at = CURRENT_TIMESTAMP WHERE product_id = ?1 AND "
                                        "installation_path = ?4"));
        update->bind(1, product_id).bind(2, installation_path).bind(3, launch_path).bind(4, from_path);
        MORVANE_TRY_VOID(update->run());
        MORVANE_TRY(changes, db->prepare("SELECT changes()"));
        MORVANE_TRY(row, changes->step());
        moved = *row && changes->integer(0) == 1;
        return {};
    });
    if (!done) return std::unexpected(done.error());
    return moved;
}

std::expected<std::vector<InstalledFile>, RegistryError> Registry::list_installed_files(
    const std::string& product_id) const {
    return collect(
        database_path_,
        "SELECT relative_path, sha256, size FROM installed_files WHERE product_id = ?1 ORDER BY relative_path",
        [&](sqlite::Statement& query) { query.bind(1, product_id); },
        [](const sqlite::Statement& row) {
            return InstalledFile{row.text(0), row.text(1), static_cast<std::uint64_t>(row.integer(2))};
        });
}

std::expected<std::optional<InstallationRecord>, RegistryError> Registry::find_installation(
    const std::string& product_id) const {
    MORVANE_TRY(db, connect(database_path_));
    // One read transaction: both statements see the same moment.
    return in_transaction(*db, [&]() -> std::expected<std::optional<InstallationRecord>, std::string> {
        MORVANE_TRY(product, db->prepare(std::string(kProductColumns) + " WHERE product_id = ?1"));
        product->bind(1, product_id);
        MORVANE_TRY(found, product->step());
        if (!*found) return std::optional<InstallationRecord>{};
        InstallationRecord record{product_row(*product), {}};
        MORVANE_TRY(files, db->prepare("SELECT relative_path, sha256, size FROM installed_files "
                                       "WHERE product_id = ?1 ORDER BY relative_path"));
        files->bind(1, product_id);
        while (true) {
            MORVANE_TRY(row, files->step());
            if (!*row) break;
            record.files.push_back(
                InstalledFile{files->text(0), files->text(1), static_cast<std::uint64_t>(files->integer(2))});
        }
        return std::optional<InstallationRecord>{std::move(record)};
    });
}

std::expected<bool, RegistryError> Registry::remove_installation(const InstalledProduct& removed,
                                                                 const std::optional<std::string>& operation_id) const {
    MORVANE_TRY(db, connect(database_path_));
    // The row is read and deleted under the write lock, taken at the start:
    // a deferred transaction that read first could not write once another
    // writer had committed meanwhile.
    return in_transaction(
        *db,
        [&]() -> std::expected<bool, std::string> {
            MORVANE_TRY(current, db->prepare(std::string(kProductColumns) + " WHERE product_id = ?1"));
            current->bind(1, removed.product_id);
            MORVANE_TRY(found, current->step());
            const bool elsewhere = *found && !names_installation(product_row(*current), removed);
            current->reset();
            if (elsewhere) return false;
            for (const char* sql : {"DELETE FROM download_tasks WHERE product_id = ?1",
                                    "DELETE FROM installed_products WHERE product_id = ?1"}) {
                MORVANE_TRY(statement, db->prepare(sql));
                statement->bind(1, removed.product_id);
                MORVANE_TRY_VOID(statement->run());
            }
            if (operation_id) {
                MORVANE_TRY(ended, db->prepare("DELETE FROM installation_operations WHERE id = ?1"));
                ended->bind(1, *operation_id);
                MORVANE_TRY_VOID(ended->run());
            }
            return true;
        },
        "BEGIN IMMEDIATE");
}

std::expected<void, RegistryError> Registry::begin_operation(const InstallationOperation& operation) const {
    return run_one(database_path_,
                   "INSERT INTO installation_operations (id, product_id, operation, state, journal_path) "
                   "VALUES (?1, ?2, ?3, ?4, ?5)",
                   [&](sqlite::Statement& statement) {
                       statement.bind(1, operation.id)
                           .bind(2, operation.product_id)
                           .bind(3, operation.operation)
                           .bind(4, operation.state)
                           .bind(5, operation.target);
                   });
}

std::expected<void, RegistryError> Registry::set_operation_state(const std::string& id, std::string_view state) const {
    return run_one(database_path_, "UPDATE installation_operations SET state = ?2 WHERE id = ?1",
                   [&](sqlite::Statement& statement) { statement.bind(1, id).bind(2, state); });
}

std::expected<void, RegistryError> Registry::end_operation(const std::string& id) const {
    return run_one(database_path_, "DELETE FROM installation_operations WHERE id = ?1",
                   [&](sqlite::Statement& statement) { statement.bind(1, id); });
}

std::expected<std::vector<InstallationOperation>, RegistryError> Registry::list_operations() const {
    // The path column is named for a journal file; it holds the target.
    return collect(database_path_,
                   "SELECT id, product_id, operation, state, journal_path FROM installation_operations "
                   "ORDER BY created_at, rowid",
                   bind_nothing, [](const sqlite::Statement& row) {
                       return InstallationOperation{row.text(0), row.text(1), row.text(2), row.text(3),
                                                    row.optional_text(4).value_or("")};
                   });
}

std::expected<void, RegistryError> Registry::upsert_download_task(const DownloadTask& task) const {
    return run_one(database_path_,
                   "INSERT INTO download_tasks (id, product_id, version, destination, downloaded_bytes, "
                   "total_bytes, status, "
                   "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, CURRENT_TIMESTAMP) "
                   "ON CONFLICT(id) DO UPDATE SET destination = excluded.destination, "
                   "downloaded_bytes = excluded.downloaded_bytes, total_bytes = excluded.total_bytes, "
                   "status = excluded.status, updated_at = CURRENT_TIMESTAMP",
                   [&](sqlite::Statement& statement) {
                       statement.bind(1, task.id)
                           .bind(2, task.product_id)
                           .bind(3, task.version)
                           .bind(4, task.destination)
                           .bind(5, static_cast<std::int64_t>(task.downloaded_bytes))
                           .bind(6, static_cast<std::int64_t>(task.total_bytes))
                           .bind(7, task.status);
                   });
}

std::expected<std::vector<DownloadTask>, RegistryError> Registry::list_download_tasks() const {
    return collect(database_path_,
                   "SELECT id, product_id, version, destination, downloaded_bytes, total_bytes, status "
                   "FROM download_tasks ORDER BY id",
                   bind_nothing, [](const sqlite::Statement& row) {
                       return DownloadTask{row.text(0),
                                           row.text(1),
                                           row.text(2),
                                           row.text(3),
                                           static_cast<std::uint64_t>(row.integer(4)),
                                           static_cast<std::uint64_t>(row.integer(5)),
                                           row.text(6)};
                   });
}

std::expected<void, RegistryError> Registry::remove_download_task(const std::string& id) const {
    return run_one(database_path_, "DELETE FROM download_tasks WHERE id = ?1",
                   [&](sqlite::Statement& statement) { statement.bind(1, id); });
}

}  // namespace morvane
