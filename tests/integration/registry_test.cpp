// The registry on real database files.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "registry/registry.hpp"
#include "support/sqlite_query.hpp"
#include "support/temp_dir.hpp"

namespace morvane {
namespace {

using testing::TempDir;

// The database is read by its file path rather than through a Registry, so the expected values do
// not rest on the code under test. Columns come back joined by "|" and each row ends in a newline.
// Given a path with nothing there, it also leaves a database file behind, which some tests use to
// plant one.
std::string query(const std::filesystem::path& file, const std::string& sql) {
    return testing::sqlite_query(file, sql);
}

// The paths are derived from the slug: "replays" gives "/games/replays" and "/games/replays/run".
// Nothing exists there on disk; these tests look only at rows.
InstalledProduct product(std::string id, std::string slug, std::string version = "1.0.0") {
    // Named before the slug moves into the record.
    const std::string folder = "/games/" + slug;
    return InstalledProduct{std::move(id), std::move(slug), std::move(version), folder, folder + "/run", "installed"};
}

// The version number and the table list pinned here are what a first opening has to produce; the
// next test plants a higher version than this one.
TEST(RegistryTest, FreshFolderGetsTheSchemaInWalMode) {
    TempDir dir;
    // Neither "nested" nor "data" exists yet, so opening has to create the whole chain of folders.
    auto registry = Registry::open_in(dir / "nested/data");
    ASSERT_TRUE(registry.has_value()) << registry.error().display();
    auto file = registry->database_path();
    EXPECT_EQ(file, dir / "nested/data/launcher.sqlite3");
    EXPECT_EQ(query(file, "PRAGMA user_version"), "1\n");
    // WAL mode is stored in the database file itself, which is why a query from outside the
    // registry can see it.
    EXPECT_EQ(query(file, "PRAGMA journal_mode"), "wal\n");
    EXPECT_EQ(query(file, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
              "download_tasks\ninstallation_operations\ninstalled_files\ninstalled_products\nsettings\n");
    // Opening again changes nothing.
    auto schema = query(file, "SELECT sql FROM sqlite_master ORDER BY name");
    // The stored SQL of the whole schema is compared, so a second opening that altered a table or
    // added an index would show, not just one that added a table.
    ASSERT_TRUE(Registry::open_in(dir / "nested/data").has_value());
    EXPECT_EQ(query(file, "SELECT sql FROM sqlite_master ORDER BY name"), schema);
}

// A database one schema version ahead must come through a refused opening with its version and its
// tables as they were.
TEST(RegistryTest, NewerSchemaIsRefusedAndLeftAlone) {
    TempDir dir;
    auto file = dir / "launcher.sqlite3";
    // One table of its own and version 2, where a fresh database gets 1, stand in for the file of
    // a later launcher.
    query(file, "CREATE TABLE future (x); PRAGMA user_version = 2;");
    auto registry = Registry::open_in(dir.path());
    ASSERT_FALSE(registry.has_value());
    EXPECT_EQ(registry.error().display(), "local database operation failed: Query is not read-only");
    EXPECT_EQ(query(file, "PRAGMA user_version"), "2\n");
    // The launcher's own tables must not have been added beside the foreign one before the
    // refusal.
    EXPECT_EQ(query(file, "SELECT name FROM sqlite_master"), "future\n");
}

TEST(RegistryTest, UnusableFoldersAndFilesAreReported) {
    TempDir dir;
    query(dir / "blocker", "");  // a file where the folder should go
    // Cut to zero bytes, the blocker is a plain empty file whatever the query wrote. The query has
    // to come first, since resize_file fails on a file that does not exist.
    std::filesystem::resize_file(dir / "blocker", 0);
    // The folder asked for lies below a regular file, so it cannot be created, and the failure is
    // reported as one of the folder and not of the database.
    auto blocked = Registry::open_in(dir / "blocker/data");
    ASSERT_FALSE(blocked.has_value());
#ifdef _WIN32
    // Windows's own answer: CreateDirectoryW finds a name there.
    EXPECT_EQ(blocked.error().display(), "cannot prepare local database directory: File already exists (os error 183)");
#else
    EXPECT_EQ(blocked.error().display(), "cannot prepare local database directory: Not a directory (os error 20)");
#endif

    {
        // The inner scope closes the stream, so that all bytes are on disk before the registry
        // opens the file.
        std::ofstream garbage(dir / "launcher.sqlite3");
        // 4096 bytes of "x" lack the header every SQLite database starts with, so SQLite itself
        // rejects the file.
        garbage << std::string(4096, 'x');
    }
    auto corrupt = Registry::open_in(dir.path());
    ASSERT_FALSE(corrupt.has_value());
    EXPECT_EQ(corrupt.error().display(), "local database operation failed: file is not a database");
}

// Recording an id that is there already works as an update: version, launch path and file list are
// taken from the new call, while installed_at stays from the first.
TEST(RegistryTest, RecordingReplacesTheFileListAndKeepsTheFirstInstallTime) {
    TempDir dir;
    auto registry = Registry::open_in(dir.path()).value();
    ASSERT_TRUE(registry.record_installation(product("p1", "replays"), {{"a.txt", "aa", 1}, {"dir/b.txt", "bb", 2}})
                    .has_value());
    // Both times are set to the same moment long past. Without this the two recordings could fall
    // within one second, and the later updated_at could not be told from installed_at.
    query(registry.database_path(),
          "UPDATE installed_products SET installed_at = '2020-01-01 00:00:00', updated_at = '2020-01-01 00:00:00'");
    auto updated = product("p1", "replays", "1.1.0");
    // A launch path that the new version no longer has must be cleared in the row, not left over
    // from 1.0.0.
    updated.launch_path.reset();
    ASSERT_TRUE(registry.record_installation(updated, {{"c.txt", "cc", 3}}).has_value());

    auto found = registry.find_installed("p1").value();
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->version, "1.1.0");
    EXPECT_FALSE(found->launch_path.has_value());
    auto files = registry.list_installed_files("p1").value();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].relative_path, "c.txt");
    EXPECT_EQ(files[0].size, 3u);
    // The comparison is done in SQL and comes back as 1 when updated_at moved on. Timestamps of
    // this fixed-width form sort as text in time order.
    auto times =
        query(registry.database_path(), "SELECT installed_at, updated_at > installed_at FROM installed_products");
    EXPECT_EQ(times, "2020-01-01 00:00:00|1\n");

    // An empty list is valid input: it clears the recorded files and does not mean "leave them as
    // they are".
    ASSERT_TRUE(registry.record_installation(updated, {}).has_value());
    EXPECT_TRUE(registry.list_installed_files("p1").value().empty());
}

// The old folder acts as a precondition of the update: the row moves only if it still holds the
// path the caller read earlier, so a change made in between is not overwritten.
TEST(RegistryTest, RelocationMovesOnlyTheRowThatStillNamesTheOldFolder) {
    TempDir dir;
    auto registry = Registry::open_in(dir.path()).value();
    // The second product is there to show that moving "p1" leaves other rows alone.
    for (const std::string slug : {"replays", "maps"}) {
        InstalledProduct row{slug == "replays" ? "p1" : "p2", slug,       "1.0.0", "/games/" + slug,
                             "/games/" + slug + "/run",       "installed"};
        ASSERT_TRUE(registry.record_installation(row, {{"a.txt", "aa", 1}}).has_value());
    }
    query(registry.database_path(),
          "UPDATE installed_products SET installed_at = '2020-01-01 00:00:00', updated_at = '2020-01-01 00:00:00'");
    // The last column is 0 while a row still has its set-back times and 1 once it has been
    // written, so one query shows both the paths and whether anything was touched.
    const std::string rows =
        "SELECT product_id, version, installation_path, launch_path, installed_at, "
        "updated_at > installed_at FROM installed_products ORDER BY product_id";

    // The result equals a bool only if it holds that value; a database error would fail the
    // comparison too. A stale old folder and an unknown product both answer false, without an
    // error.
    EXPECT_EQ(registry.relocate_installation("p1", "/games/elsewhere", "/disk2/replays", "/disk2/replays/run"), false);
    EXPECT_EQ(registry.relocate_installation("nobody", "/games/replays", "/disk2/replays", std::nullopt), false);
    EXPECT_EQ(query(registry.database_path(), rows),
              "p1|1.0.0|/games/replays|/games/replays/run|2020-01-01 00:00:00|0\n"
              "p2|1.0.0|/games/maps|/games/maps/run|2020-01-01 00:00:00|0\n");

    EXPECT_EQ(registry.relocate_installation("p1", "/games/replays", "/disk2/replays", "/disk2/replays/run"), true);
    EXPECT_EQ(query(registry.database_path(), rows),
              "p1|1.0.0|/disk2/replays|/disk2/replays/run|2020-01-01 00:00:00|1\n"
              "p2|1.0.0|/games/maps|/games/maps/run|2020-01-01 00:00:00|0\n");
    // Files are recorded relative to the installation folder, so a move leaves their rows valid
    // and they must survive it.
    auto files = registry.list_installed_files("p1").value();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].relative_path, "a.txt");
}

// Recording is all or nothing: a failure in the file list must also undo the change of version and
// the removal of the old list.
TEST(RegistryTest, DuplicatePathRollsBackTheWholeCall) {
    TempDir dir;
    auto registry = Registry::open_in(dir.path()).value();
    ASSERT_TRUE(registry.record_installation(product("p1", "replays"), {{"keep.txt", "k", 1}}).has_value());
    // The first "x.txt" is acceptable and only the second breaks the uniqueness of a path within a
    // product, so the call fails with part of its work possibly done.
    auto failed =
        registry.record_installation(product("p1", "replays", "2.0.0"), {{"x.txt", "1", 1}, {"x.txt", "2", 2}});
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().display().starts_with("local database operation failed: UNIQUE constraint failed"))
        << failed.error().display();
    // Still 1.0.0 and not 2.0.0, and below still "keep.txt": nothing of the failed call remained.
    EXPECT_EQ(registry.find_installed("p1").value()->version, "1.0.0");
    auto files = registry.list_installed_files("p1").value();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].relative_path, "keep.txt");
}

TEST(RegistryTest, ListingIsBySlugAndRemovalCascades) {
    TempDir dir;
    auto registry = Registry::open_in(dir.path()).value();
    // Recorded in the order zeta, alpha, morv, so a listing in order of insertion would not pass
    // for one sorted by slug.
    for (auto [id, slug] : {std::pair{"p3", "zeta"}, {"p1", "alpha"}, {"p2", "morv"}}) {
        ASSERT_TRUE(registry.record_installation(product(id, slug), {{"f", "s", 1}}).has_value());
    }
    // A download of the product about to be removed, to show that the removal reaches this table
    // as well as the file list.
    ASSERT_TRUE(registry.upsert_download_task({"t1", "p2", "1.0.0", "/cache/x.zip", 5, 10, "downloading"}).has_value());
    std::vector<std::string> slugs;
    // Held in a variable: a range over value() of a temporary would dangle.
    const auto installed = registry.list_installed().value();
    for (const auto& p : installed) slugs.push_back(p.slug);
    EXPECT_EQ(slugs, (std::vector<std::string>{"alpha", "morv", "zeta"}));

    ASSERT_TRUE(registry.remove_installation(product("p2", "morv")).value());
    EXPECT_FALSE(registry.find_installed("p2").value().has_value());
    EXPECT_EQ(query(registry.database_path(), "SELECT count(*) FROM installed_files WHERE product_id = 'p2'"), "0\n");
    EXPECT_EQ(query(registry.database_path(), "SELECT count(*) FROM download_tasks"), "0\n");
    // Removing what is no longer there answers true, so a removal can be repeated after it has
    // already gone through.
    EXPECT_TRUE(registry.remove_installation(product("p2", "morv")).value()) << "removed already";
    EXPECT_FALSE(registry.find_installed("unknown").value().has_value());
}

// A removal names what it removed; a row that names another installation
// since is another run's, and stays with everything of the product.
TEST(RegistryTest, ARemovalDeletesTheRowsOnlyWhileTheyNameTheInstallationRemoved) {
    // Each variant differs from the recorded row in one field only, the folder or the version, so
    // each is shown to be enough by itself to keep the rows.
    const InstalledProduct recorded = product("p1", "replays");
    InstalledProduct elsewhere = recorded;
    elsewhere.installation_path = "/other/replays";
    InstalledProduct older = recorded;
    older.version = "0.9.0";
    struct Case {
        const char* name;
        InstalledProduct removed;
        bool deleted;
    };
    std::vector<Case> cases = {
        {"another folder", elsewhere, false},
        {"another version", older, false},
        {"the installation recorded", recorded, true},
    };
#ifdef _WIN32
    // On Windows paths that differ only in letter case name the same folder, so "/GAMES/Replays"
    // has to match the recorded "/games/replays".
    InstalledProduct other_case = recorded;
    other_case.installation_path = "/GAMES/Replays";
    cases.push_back({"its folder in other letter case", other_case, true});
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto registry = Registry::open_in(dir.path()).value();
        ASSERT_TRUE(registry.record_installation(recorded, {{"f", "s", 1}}).has_value());
        ASSERT_TRUE(registry.upsert_download_task({"t1", "p1", "1.0.0", "/a.zip", 0, 10, "completed"}).has_value());
        // With this each of the four tables holds exactly one row, so the counts below are 1
        // everywhere if the removal was declined and 0 everywhere if it took place.
        ASSERT_TRUE(registry.begin_operation({"op", "p1", "uninstall", "removing", c.removed.installation_path}));

        auto removed = registry.remove_installation(c.removed, "op");
        ASSERT_TRUE(removed.has_value()) << removed.error().display();
        // A declined removal is a successful call that answers false, which is why has_value() is
        // checked separately above.
        EXPECT_EQ(*removed, c.deleted);
        const std::string left = c.deleted ? "0\n" : "1\n";
        for (const char* table : {"installed_products", "installed_files", "download_tasks", "installation_operations"})
            EXPECT_EQ(query(registry.database_path(), std::string("SELECT count(*) FROM ") + table), left) << table;
    }
}

// The task id decides which row is updated. Its product and version stay from the first call,
// while destination, byte counts and status follow the latest.
TEST(RegistryTest, DownloadTaskUpsertKeepsItsProduct) {
    TempDir dir;
    auto registry = Registry::open_in(dir.path()).value();
    ASSERT_TRUE(registry.upsert_download_task({"t1", "p1", "1.0.0", "/a.zip", 0, 10, "downloading"}).has_value());
    ASSERT_TRUE(registry.upsert_download_task({"t1", "p2", "9.9.9", "/b.zip", 10, 10, "completed"}).has_value());
    EXPECT_EQ(
        query(registry.database_path(),
              "SELECT product_id, version, destination, downloaded_bytes, total_bytes, status FROM download_tasks"),
        "p1|1.0.0|/b.zip|10|10|completed\n");
}

// Four threads share one registry and write at the same time; none of the calls may fail merely
// because another holds the write lock.
TEST(RegistryTest, ConcurrentWritersWaitForEachOther) {
    TempDir dir;
    auto registry = Registry::open_in(dir.path()).value();
    std::vector<InstalledFile> files;
    // 2000 rows make each recording long enough for the writers to run into each other.
    for (int i = 0; i < 2000; ++i) files.push_back({"file-" + std::to_string(i), "sha", 1});
    std::vector<std::thread> writers;
    std::atomic<int> failures = 0;
    for (int w = 0; w < 4; ++w) {
        // The writer's number is captured by value because the loop goes on changing it while the
        // thread runs; the rest is shared by reference, with the failure count atomic.
        writers.emplace_back([&, w] {
            for (int round = 0; round < 5; ++round) {
                auto id = "p" + std::to_string(w);
                if (!registry.record_installation(product(id, id), files)) ++failures;
                if (!registry.upsert_download_task({id, id, "1", "/x", 1, 1, "completed"})) ++failures;
            }
        });
    }
    for (auto& t : writers) t.join();
    EXPECT_EQ(failures, 0);
    // Four products with 2000 files each make 8000: the five rounds replace a product's list and
    // do not add to it.
    EXPECT_EQ(query(registry.database_path(), "SELECT count(*) FROM installed_files"), "8000\n");
    EXPECT_EQ(query(registry.database_path(), "PRAGMA integrity_check"), "ok\n");
}

// Waiting for a lock has an end: after some seconds the call gives up with an error, and the
// earlier record stays whole.
TEST(RegistryTest, AWriterHoldingTheLockTooLongFailsTheOperationCleanly) {
    TempDir dir;
    auto registry = Registry::open_in(dir.path()).value();
    ASSERT_TRUE(registry.record_installation(product("p1", "a"), {{"f", "s", 1}}).has_value());
    sqlite3* holder = nullptr;
    // sqlite3_open expects UTF-8, which u8string gives on both systems. This second connection
    // plays the other writer.
    sqlite3_open(reinterpret_cast<const char*>(registry.database_path().u8string().c_str()), &holder);
    // BEGIN IMMEDIATE takes the write lock at once, without anything having to be written first.
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    auto started = std::chrono::steady_clock::now();
    auto blocked = registry.record_installation(product("p1", "a", "2.0.0"), {{"g", "s", 1}});
    auto waited = std::chrono::steady_clock::now() - started;
    // The lock is released and the connection closed before the first ASSERT, since a failing
    // ASSERT leaves the test at once and would skip both.
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    ASSERT_FALSE(blocked.has_value());
    EXPECT_EQ(blocked.error().display(), "local database operation failed: database is locked");
    // The lower bound shows that the call kept waiting for the lock and did not fail on the first
    // refusal.
    EXPECT_GE(waited, std::chrono::milliseconds(4500));
    EXPECT_EQ(registry.find_installed("p1").value()->version, "1.0.0");
    EXPECT_EQ(registry.list_installed_files("p1").value()[0].relative_path, "f");
}

}  // namespace
}  // namespace morvane
