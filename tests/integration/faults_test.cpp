// Faults injected into whole launcher processes working against the local
// service: the process killed in the middle of an update, a disk that fills
// up, a database another program holds or has damaged, archive streams the
// service breaks.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <thread>

#include "platform/disk_space.hpp"
#include "support/child.hpp"
#include "support/folder_snapshot.hpp"
#include "support/local_service.hpp"
#include "support/sample_catalog.hpp"
#include "support/serve_host.hpp"
#include "support/sqlite_query.hpp"
#include "support/temp_dir.hpp"
#include "support/test_controls.hpp"
#include "support/zip_builder.hpp"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::is_install_phase;
using testing::kReplaysId;
using testing::replays_install_args;
using testing::ServeHost;
using testing::sqlite_query;

using testing::Snapshot;
using testing::snapshot;

// The installer's staging and backup folders beside a target.
std::vector<fs::path> leftovers(const fs::path& parent, const std::string& suffix) {
    // Looks at direct children of the parent only. An empty suffix matches every name with the
    // prefix, which the kill test uses to catch staging and backup folders in one call; a missing
    // parent counts as nothing left over.
    std::vector<fs::path> found;
    if (!fs::exists(parent)) return found;
    for (const auto& entry : fs::directory_iterator(parent)) {
        auto name = entry.path().filename().string();
        if (name.starts_with(".heronwick-") && name.ends_with(suffix)) found.push_back(entry.path());
    }
    return found;
}

class ServeFaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        service = std::make_unique<testing::LocalService>(dir / "service", true);
        // A fatal failure here makes the framework skip the test body, so no test runs against a
        // service that is not ready.
        ASSERT_TRUE(service->ready()) << "the local service did not start";
        fs::create_directories(game());
    }

    fs::path game() const { return dir / "game"; }
    fs::path target() const { return game() / "mods" / "replays"; }
    // The tests open this file directly beside the launcher, so the path must follow the folder
    // the processes get as their data home, the "data" folder under the test's root.
    fs::path database() const { return dir / "data" / "ru.heronwick.launcher" / "launcher.sqlite3"; }
    std::string registry_version() {
        // The answer is raw query text: "1.0.0\n" for an installed version and an empty string
        // when the product has no row, so comparisons must include the newline.
        return sqlite_query(
            database(), std::string("SELECT version FROM installed_products WHERE product_id = '") + kReplaysId + "'");
    }

    void add_fault(const Json& fault) { testing::add_fault(service->port(), fault); }

    // What each version of the modification looks like when whole, from
    // installations nobody disturbed.
    std::map<std::string, Snapshot> whole_versions() {
        std::map<std::string, Snapshot> whole;
        // A root of its own keeps these reference installations out of the registry and game
        // folder that the test goes on to examine.
        ServeHost host(dir / "reference");
        for (std::string version : {"1.0.0", "1.1.0"}) {
            // Each version gets a separate game folder, so neither snapshot can hold files left by
            // the other.
            auto folder = dir / "reference" / ("game-" + version);
            fs::create_directories(folder);
            auto reply = host.call("install_product", replays_install_args(version, folder));
            // EXPECT rather than ASSERT, because the fatal form needs a function returning void. A
            // failed install therefore goes on and leaves a snapshot that the caller has to check.
            EXPECT_TRUE(reply.contains("ok")) << reply;
            whole[version] = snapshot(folder / "mods" / "replays");
        }
        host.quit();
        return whole;
    }

    // Members are destroyed in reverse order, so declaring the folder before the service means the
    // service object goes while the folder object still exists.
    testing::TempDir dir;
    std::unique_ptr<testing::LocalService> service;
};

// Kills at random instants of installs, updates and removals of the
// modification, with the player's own files added to it before each. After
// each, the next launcher to start settles what the dead one left: the
// target holds exactly one whole version or nothing but the player's files,
// the registry names exactly that version with exactly its files, nothing
// else of the dead run remains, and every file the player ever made is
// still there, in the installation or in a folder kept beside it.
TEST_F(ServeFaultTest, AKillAtAnyInstantIsSettledByTheNextStart) {
    auto whole = whole_versions();
    ASSERT_FALSE(whole["1.0.0"].empty());
    ASSERT_NE(whole["1.0.0"], whole["1.1.0"]);
    auto which = [&](const Snapshot& files) -> std::string {
        for (const auto& [version, expected] : whole)
            if (files == expected) return version;
        return "a mixture";
    };
    auto listing = [](const Snapshot& files) {
        std::string listed;
        for (const auto& [path, bytes] : files) listed += path + "|" + std::to_string(bytes.size()) + "\n";
        return listed;
    };
    // The player's files are recordings below saved/ and a folder of
    // screenshots for each round; they count for no version.
    auto package_files = [](Snapshot files) {
        std::erase_if(files, [](const auto& file) { return file.first.starts_with("saved/"); });
        return files;
    };
    std::map<std::string, std::string> players;  // below the installation -> bytes
    std::vector<std::string> player_folders;
    auto kept_folders = [&] {
        std::vector<fs::path> kept;
        for (const auto& entry : fs::directory_iterator(target().parent_path())) {
            if (entry.path().filename().string().starts_with("replays (backup ")) kept.push_back(entry.path());
        }
        return kept;
    };
    // A file with its bytes, or with none an empty folder.
    auto player_file_found = [&](const std::string& path, const std::optional<std::string>& bytes) {
        std::vector<fs::path> places = kept_folders();
        places.push_back(target());
        return std::any_of(places.begin(), places.end(), [&](const fs::path& place) {
            if (!bytes) return fs::is_directory(place / path);
            return fs::is_regular_file(place / path) && testing::read_bytes(place / path) == *bytes;
        });
    };
    int lost = 0;
    const std::string files_query = "SELECT relative_path, size FROM installed_files WHERE product_id = '" +
                                    kReplaysId + "' ORDER BY relative_path";
    const Json uninstall_args{{"productId", kReplaysId}};

    // How long each command takes undisturbed, to spread the kills over it.
    using Micros = std::chrono::microseconds;
    Micros install_time{}, uninstall_time{};
    {
        ServeHost host(dir.path());
        int id = host.send("install_product", replays_install_args("1.0.0", game()));
        ASSERT_TRUE(host.wait_event([](const Json& e) { return is_install_phase(e, "installing"); }, 30s));
        auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(host.answer(id));
        install_time = std::chrono::duration_cast<Micros>(std::chrono::steady_clock::now() - started);
        started = std::chrono::steady_clock::now();
        ASSERT_TRUE(host.call("uninstall_product", uninstall_args).contains("ok"));
        uninstall_time = std::chrono::duration_cast<Micros>(std::chrono::steady_clock::now() - started);
        host.quit();
    }

    const unsigned seed = 20261215;
    std::mt19937 random(seed);
    std::string held = "missing";
    std::map<std::string, std::map<std::string, int>> outcomes;  // what was killed -> what the start left
    std::map<std::string, int> interrupted;                      // kills that left an operation recorded
    int mismatches = 0;
    constexpr int kKills = 120;
    for (int round = 0; round < kKills; ++round) {
        std::string action;
        std::string next = held == "1.0.0" ? "1.1.0" : "1.0.0";
        if (held == "missing") {
            action = "install";
        } else {
            action = random() % 3 == 0 ? "uninstall" : "update";
        }
        const Micros span = action == "uninstall" ? uninstall_time : install_time;
        auto offset = Micros(std::uniform_int_distribution<long>(0, span.count() * 6 / 5)(random));
        SCOPED_TRACE("round " + std::to_string(round) + ": " + action + " from " + held + ", killed after " +
                     std::to_string(offset.count()) + " us");
        if (fs::is_directory(target())) {
            const std::string recording = "saved/round-" + std::to_string(round) + ".rec";
            players[recording] = "recorded in round " + std::to_string(round);
            fs::create_directories(target() / "saved");
            testing::write_bytes(target() / recording, players[recording]);
            player_folders.push_back("screenshots/round-" + std::to_string(round));
            fs::create_directories(target() / player_folders.back());
        }
        {
            ServeHost host(dir.path());
            if (action == "uninstall") {
                // Once the process answers, the removal starts at once.
                host.call("product_runtime", uninstall_args);
                host.send("uninstall_product", uninstall_args);
            } else {
                host.send("install_product", replays_install_args(next, game()));
                ASSERT_TRUE(host.wait_event([](const Json& e) { return is_install_phase(e, "installing"); }, 30s));
            }
            std::this_thread::sleep_for(offset);
            host.kill_now();
        }

        // What the kill interrupted is still recorded.
        if (sqlite_query(database(), "SELECT count(*) FROM installation_operations") != "0\n") ++interrupted[action];
        // The next start settles, before it answers anything.
        {
            ServeHost host(dir.path());
            host.call("product_runtime", uninstall_args);
            host.quit();
        }
        const Snapshot installed = package_files(snapshot(target()));
        std::string state = installed.empty() ? "missing" : which(installed);
        std::string recorded = registry_version();
        std::string expected_record = state == "missing" ? "" : state + "\n";
        std::string files = sqlite_query(database(), files_query);
        std::string expected_files = state == "missing" ? "" : listing(whole[state]);
        auto left = leftovers(target().parent_path(), "");
        std::string operations = sqlite_query(database(), "SELECT count(*) FROM installation_operations");
        int lost_now = 0;
        for (const auto& [path, bytes] : players) {
            if (!player_file_found(path, bytes)) ++lost_now;
        }
        for (const auto& folder : player_folders) {
            if (!player_file_found(folder, std::nullopt)) ++lost_now;
        }
        lost += lost_now;
        bool whole_state = state != "a mixture" && recorded == expected_record && files == expected_files &&
                           left.empty() && operations == "0\n" && lost_now == 0;
        EXPECT_TRUE(whole_state) << "target " << state << ", registry '" << recorded << "', " << left.size()
                                 << " leftovers, operations " << operations << ", " << lost_now
                                 << " of the player's files lost";
        if (!whole_state) ++mismatches;
        outcomes[action][state]++;
        held = state == "a mixture" ? held : state;
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(lost, 0);
    EXPECT_GT(players.size(), kKills / 3u);
    EXPECT_EQ(sqlite_query(database(), "PRAGMA integrity_check"), "ok\n");

    std::ostringstream figures;
    figures << "seed " << seed << ", " << kKills << " kills, install " << install_time.count() << " us, uninstall "
            << uninstall_time.count() << " us, " << mismatches << " mismatches, " << players.size() << " files and "
            << player_folders.size() << " folders of the player's made, " << lost << " lost, " << kept_folders().size()
            << " folders kept beside\n";
    for (const auto& [action, states] : outcomes) {
        figures << "  " << action << " killed (" << interrupted[action] << " left recorded) ->";
        for (const auto& [state, count] : states) figures << " " << state << ": " << count;
        figures << "\n";
    }
    std::cout << figures.str();
    RecordProperty("kills", kKills);
    RecordProperty("mismatches", mismatches);
    RecordProperty("player_files", static_cast<int>(players.size()));
    RecordProperty("player_files_lost", lost);
}

// Unmounts what the test mounted, also when it fails half-way.
struct Mounted {
    fs::path at;
    // MNT_DETACH takes the mount out of the tree at once even if something still has files open on
    // it, where a plain unmount would fail as busy. The object lives in the test body, so it goes
    // before the fixture's temporary folder does.
    ~Mounted() { ::umount2(at.c_str(), MNT_DETACH); }
};

// Mounts a 256 KiB tmpfs on a new folder; answers why not where that is
// not allowed.
std::optional<std::string> mount_small_disk(const fs::path& at) {
    if (::geteuid() != 0) return "mounting a small tmpfs needs root";
    fs::create_directories(at);
    if (::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0755") != 0)
        return std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
    return std::nullopt;
}

// Fills a file system up to `spare` bytes of free space.
void fill_leaving(const fs::path& file, std::size_t spare) {
    std::ofstream(file).close();
    std::string block(4096, 'f');
    std::size_t written = 0;
    {
        FILE* out = std::fopen(file.c_str(), "wb");
        // A fatal failure here only returns from this helper; the calling test carries on with a
        // disk that is not full.
        ASSERT_NE(out, nullptr);
        // Without a buffer each write reaches the file system directly, so a short count means
        // that space ran out. With buffering the error could surface later, and the total would
        // include bytes that were never stored.
        std::setvbuf(out, nullptr, _IONBF, 0);
        while (std::fwrite(block.data(), 1, block.size(), out) == block.size()) written += block.size();
        std::fclose(out);
    }
    // Only complete blocks were counted, so the resize also drops a partly written tail. With
    // 245760 bytes written and 4096 to spare, the file shrinks to 241664. If the spare is at least
    // what was written, the file becomes empty.
    fs::resize_file(file, written > spare ? written - spare : 0);
}

TEST_F(ServeFaultTest, AFullDiskDuringExtractionKeepsTheTargetAndRemovesTheStaging) {
    fs::path disk = dir / "small-disk";
    if (auto refused = mount_small_disk(disk)) GTEST_SKIP() << *refused;
    Mounted mounted{disk};
    fs::path replays = disk / "mods" / "replays";
    ServeHost host(dir.path());

    // A first installation whose declared size does not fit is refused
    // before extraction starts: nothing at the target at all.
    fill_leaving(disk / "filler", 0);
    auto available = platform::available_space(disk);
    ASSERT_TRUE(available);
    auto first = host.call("install_product", replays_install_args("1.0.0", disk));
    ASSERT_TRUE(first.contains("error")) << first;
    EXPECT_EQ(first["error"]["code"], "LOCAL_OPERATION_FAILED") << first;
    // The two files of 1.0.0 declare 41 and 94 bytes.
    EXPECT_EQ(first["error"]["details"], "file operation failed: not enough free space: need 135 bytes, " +
                                             std::to_string(*available) + " available")
        << first;
    EXPECT_FALSE(fs::exists(replays));
    EXPECT_TRUE(leftovers(disk / "mods", ".staging").empty());
    EXPECT_EQ(registry_version(), "");

    // An update whose declared size fits but whose files take a page each
    // runs out of room after its first file.
    fs::remove(disk / "filler");
    ASSERT_TRUE(host.call("install_product", replays_install_args("1.0.0", disk)).contains("ok"));
    auto before = snapshot(replays);
    fill_leaving(disk / "filler", 4096);
    auto update = host.call("install_product", replays_install_args("1.1.0", disk));
    ASSERT_TRUE(update.contains("error")) << update;
    EXPECT_EQ(update["error"]["code"], "LOCAL_OPERATION_FAILED") << update;
    EXPECT_EQ(update["error"]["details"], "file operation failed: No space left on device (os error 28)") << update;
    EXPECT_EQ(snapshot(replays), before);
    EXPECT_TRUE(leftovers(disk / "mods", ".staging").empty());
    EXPECT_TRUE(leftovers(disk / "mods", ".backup").empty());
    EXPECT_EQ(registry_version(), "1.0.0\n");

    // With room again the same update goes through.
    fs::remove(disk / "filler");
    auto again = host.call("install_product", replays_install_args("1.1.0", disk));
    EXPECT_TRUE(again.contains("ok")) << again;
    EXPECT_EQ(registry_version(), "1.1.0\n");
    host.quit();
}

TEST_F(ServeFaultTest, ADownloadThatCannotFitIsRefusedBeforeItsFirstByte) {
    fs::path cache = dir / "cache";
    if (auto refused = mount_small_disk(cache)) GTEST_SKIP() << *refused;
    Mounted mounted{cache};
    ServeHost host(dir.path());
    // A first installation tells the archive's size and leaves its record.
    ASSERT_TRUE(host.call("install_product", replays_install_args("1.0.0", game())).contains("ok"));
    fs::path downloads = cache / "ru.heronwick.launcher" / "downloads";
    const std::string record_query = "SELECT id, status, downloaded_bytes, total_bytes FROM download_tasks";
    const std::string record = sqlite_query(database(), record_query);
    // What the cache holds besides its lock file.
    auto cached = [&] {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(downloads)) {
            if (entry.path().filename() != ".cache.lock") files.push_back(entry.path());
        }
        return files;
    };
    auto archives = cached();
    ASSERT_EQ(archives.size(), 1u);
    const std::uint64_t size = fs::file_size(archives[0]);
    fs::remove(archives[0]);
    fill_leaving(cache / "filler", 0);
    auto available = platform::available_space(cache);
    ASSERT_TRUE(available);
    ASSERT_LT(*available, size);

    auto reply = host.call("install_product", replays_install_args("1.0.0", game()));
    ASSERT_TRUE(reply.contains("error")) << reply;
    EXPECT_EQ(reply["error"]["code"], "DOWNLOAD_FAILED") << reply;
    EXPECT_EQ(reply["error"]["details"], "file operation failed: not enough free space: need " + std::to_string(size) +
                                             " bytes, " + std::to_string(*available) + " available")
        << reply;
    // Refused before the transfer began: no partial file, and the record
    // still says what the first transfer left.
    EXPECT_TRUE(cached().empty());
    EXPECT_EQ(sqlite_query(database(), record_query), record);

    // With room again the same installation goes through.
    fs::remove(cache / "filler");
    auto again = host.call("install_product", replays_install_args("1.0.0", game()));
    EXPECT_TRUE(again.contains("ok")) << again;
    host.quit();
}

TEST_F(ServeFaultTest, ADatabaseHeldByAnotherWriterFailsTheCommandAndWritesNothing) {
    ServeHost host(dir.path());
    ASSERT_TRUE(host.call("install_product", replays_install_args("1.0.0", game())).contains("ok"));
    // Covers products, files and transfers in one text. The updated_at column is included so that
    // a row rewritten with otherwise equal values would still be noticed, and the ordering keeps
    // the two readings comparable.
    const std::string rows =
        "SELECT product_id, version, installation_path, updated_at FROM installed_products;"
        "SELECT relative_path, sha256, size FROM installed_files ORDER BY relative_path;"
        "SELECT id, status, downloaded_bytes FROM download_tasks ORDER BY id";
    const std::string before = sqlite_query(database(), rows);
    const Snapshot installed = snapshot(target());

    // The transfer reports the registry's failure as its own.
    struct Case {
        std::string command;
        Json args;
        std::string code;
    };
    const Case cases[] = {
        {"install_product", replays_install_args("1.1.0", game()), "DOWNLOAD_FAILED"},
        {"uninstall_product", Json{{"productId", kReplaysId}}, "LOCAL_STATE_FAILED"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        sqlite3* holder = nullptr;
        ASSERT_EQ(sqlite3_open(database().c_str(), &holder), SQLITE_OK);
        // BEGIN EXCLUSIVE takes the write lock immediately, where a plain BEGIN would wait for the
        // first write. The lock is therefore already held when the command is sent.
        ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
        auto started = std::chrono::steady_clock::now();
        auto reply = host.call(c.command, c.args);
        auto waited = std::chrono::steady_clock::now() - started;
        // The lock is released before anything is asserted, so a failed check cannot leave the
        // connection open, and the queries below read a database nobody holds. The holder changed
        // nothing, so its rollback does not affect the comparison with the earlier rows.
        sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(holder);

        ASSERT_TRUE(reply.contains("error")) << reply;
        EXPECT_EQ(reply["error"]["code"], c.code) << reply;
        EXPECT_EQ(reply["error"]["details"], "local database operation failed: database is locked") << reply;
        // Only a lower limit is checked: a quicker reply would mean that the command gave up
        // without waiting for the lock.
        EXPECT_GE(waited, 4500ms) << "the busy timeout is waited out first";
        EXPECT_EQ(sqlite_query(database(), rows), before);
        EXPECT_EQ(sqlite_query(database(), "PRAGMA integrity_check"), "ok\n");
        EXPECT_TRUE(leftovers(target().parent_path(), ".staging").empty());
        EXPECT_TRUE(leftovers(target().parent_path(), ".backup").empty());
    }
    // The update stopped before its transfer; the uninstall stopped before
    // deleting anything, since it could not record that it was starting.
    EXPECT_FALSE(
        fs::exists(dir / "cache" / "ru.heronwick.launcher" / "downloads" / "7a4a628b-844e-4239-acc0-4b9e2a532d8c.zip"));
    EXPECT_EQ(snapshot(target()), installed);
    // With the lock gone the same process completes the removal that failed before.
    auto repeated = host.call("uninstall_product", Json{{"productId", kReplaysId}});
    EXPECT_TRUE(repeated.contains("ok")) << repeated;
    EXPECT_EQ(registry_version(), "");
    // Without this, the comparison above could pass by matching one empty snapshot with another.
    EXPECT_FALSE(installed.empty());
    host.quit();
}

// Each command in a process of its own, on a database file damaged in
// different ways: an error record and an ordinary exit, never a crash.
TEST_F(ServeFaultTest, ADamagedDatabaseIsAClearErrorForEveryCommand) {
    {
        ServeHost host(dir.path());
        ASSERT_TRUE(host.call("install_product", replays_install_args("1.0.0", game())).contains("ok"));
        host.quit();
    }
    // Moves everything in the write-ahead log into the main file and empties the log. The bytes
    // read next are then the complete database, with no recent rows left behind in a separate
    // file.
    sqlite_query(database(), "PRAGMA wal_checkpoint(TRUNCATE)");
    std::string good;
    {
        std::ifstream in(database(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        good = bytes.str();
    }
    // Two pages of 4096 bytes are the least the damages need: cutting to one page must really
    // shorten the file, and the flipping needs bytes beyond the first page.
    ASSERT_GE(good.size(), 8192u);
    // The first 100 bytes are the SQLite file header. Keeping them lets the file still pass as a
    // database, so the error has to come from reading the page contents.
    std::string garbage_pages = good.substr(0, 100) + std::string(good.size() - 100, '\xA5');
    std::string flipped = good;
    // Inverts every seventh byte from offset 4096 on, that is 4096, 4103, 4110 and so forth,
    // turning 0x0F into 0xF0. The first page stays whole, so the file opens normally and trouble
    // appears only when a later page is read.
    for (std::size_t i = 4096; i < flipped.size(); i += 7) flipped[i] = static_cast<char>(~flipped[i]);
    // Damage in pages SQLite does not check on the way may read as other rows
    // or none: such a file only has to be survived. What it sees is an error.
    struct Damage {
        const char* what;
        std::string bytes;
        // False means that a command may succeed on this file; only an ordinary exit and one
        // readable reply are then required.
        bool always_seen;
    };
    // The case that may go unnoticed has to stay last. A command that succeeds on it can change
    // the installation, and the target is not restored between cases, so any case after it would
    // be compared with a stale snapshot.
    const Damage damages[] = {
        {"garbage", std::string(8192, 'x'), true},
        {"truncated header", good.substr(0, 50), true},
        {"truncated to one page", good.substr(0, 4096), true},
        {"pages overwritten", garbage_pages, true},
        {"bits flipped after the first page", flipped, false},
    };
    const std::pair<const char*, Json> commands[] = {
        {"get_catalog", Json::object()},
        {"product_runtime", Json{{"productId", kReplaysId}}},
        {"stop_product", Json{{"productId", kReplaysId}}},
        {"launch_product", Json{{"productId", kReplaysId}}},
        {"uninstall_product", Json{{"productId", kReplaysId}}},
        {"install_product", replays_install_args("1.1.0", game())},
    };
    const Snapshot installed = snapshot(target());
    std::ostringstream figures;
    for (const auto& [damage, bytes, always_seen] : damages) {
        figures << damage << ":\n";
        for (const auto& [command, args] : commands) {
            SCOPED_TRACE(std::string(damage) + ", " + command);
            // A log or shared-memory file left by the previous command belongs to other database
            // contents, and SQLite could apply it to the file written below. Removing one that
            // does not exist is not an error.
            fs::remove(database().string() + "-wal");
            fs::remove(database().string() + "-shm");
            // The damage is written afresh for every command, so nothing one command did to the
            // file carries over to the next. The stream is a temporary, closed at the end of the
            // statement and so before the child starts.
            std::ofstream(database(), std::ios::binary | std::ios::trunc) << bytes;
            // The three variables keep the child inside the test's folder and lead it to the very
            // database that was just damaged.
            testing::Child child({LAUNCHERCTL_PATH, "invoke", command, json::to_text(args)},
                                 {{"XDG_DATA_HOME", (dir / "data").string()},
                                  {"XDG_CACHE_HOME", (dir / "cache").string()},
                                  {"XDG_RUNTIME_DIR", (dir / "run").string()}});
            auto line = child.read_line(60s);
            auto status = child.wait_exit(60s);
            ASSERT_TRUE(status);
            // Checked before the output line, so that a crash is reported with its signal and not
            // as a missing line.
            ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
            ASSERT_TRUE(line);
            auto reply = json::parse_strict(*line);
            ASSERT_TRUE(reply) << *line;
            // Replies come in three shapes: a bare string is an error text, an object with a
            // string code is an error record, and anything else counts as success in the printed
            // figures.
            std::string shown = reply->is_string()             ? reply->get<std::string>()
                                : (*reply)["code"].is_string() ? (*reply)["code"].get<std::string>()
                                                               : "ok";
            figures << "  " << command << ": exit " << WEXITSTATUS(*status) << ", " << shown << "\n";
            // The figures line above is still written for the unchecked case, so the output shows
            // how each command fared on it.
            if (!always_seen) continue;
            EXPECT_EQ(WEXITSTATUS(*status), 1);
            EXPECT_EQ(snapshot(target()), installed);
            // The catalog answers with the text alone; a transfer reports its
            // registry failure as its own.
            std::string name = command;
            // The comparison uses a std::string, because == between two C strings would compare
            // their addresses.
            if (name == "get_catalog") {
                ASSERT_TRUE(reply->is_string()) << *line;
                EXPECT_TRUE(reply->get<std::string>().starts_with("local database operation failed: ")) << *line;
            } else {
                EXPECT_EQ((*reply)["code"], name == "install_product" ? "DOWNLOAD_FAILED" : "LOCAL_STATE_FAILED")
                    << *line;
                EXPECT_TRUE((*reply)["details"].is_string() &&
                            (*reply)["details"].get<std::string>().starts_with("local database operation failed: "))
                    << *line;
            }
        }
    }
    std::cout << figures.str();
}

// The service breaking an update's archive: the command fails clearly, no
// partial archive stays, the transfer's row says "failed", and the
// installation in place is untouched.
TEST_F(ServeFaultTest, ABrokenArchiveStreamFailsTheUpdateAndTouchesNothing) {
    ServeHost host(dir.path());
    ASSERT_TRUE(host.call("install_product", replays_install_args("1.0.0", game())).contains("ok"));
    const Snapshot installed = snapshot(target());
    // The id of the 1.1.0 archive, which names both its file in the cache and its row in the
    // transfer table.
    const std::string artifact = "7a4a628b-844e-4239-acc0-4b9e2a532d8c";
    auto downloads = dir / "cache" / "ru.heronwick.launcher" / "downloads";
    struct Case {
        const char* what;
        Json fault;
        std::string code;
        std::string details_start;
    };
    // Details are matched by their beginning only, since the end can vary; for the cut stream just
    // the first word is fixed.
    const Case cases[] = {
        {"cut", {{"kind", "cut_archive"}, {"bytes", 100}}, "DOWNLOAD_FAILED", "download "},
        {"corrupt", {{"kind", "corrupt_archive"}}, "DOWNLOAD_FAILED", "download checksum mismatch"},
        {"oversize",
         {{"kind", "oversize_archive"}, {"bytes", 4096}},
         "DOWNLOAD_FAILED",
         "download is larger than the authorized size"},
        {"status",
         {{"kind", "status"}, {"status", 503}, {"path", "downloads/"}},
         "DOWNLOAD_FAILED",
         "download returned HTTP 503"},
    };
    // The archive of 1.0.0 is present under its id, which proves the folder and the naming are
    // right. Otherwise the checks for absent files below would pass on a wrong path.
    ASSERT_TRUE(fs::exists(downloads / "e682067d-6e03-4967-aaf7-a3de651e6249.zip"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Added just before the install it is meant for. The cases share one service, so a fault
        // must be used up by its own case or it would disturb the next one.
        add_fault(c.fault);
        auto reply = host.call("install_product", replays_install_args("1.1.0", game()));
        ASSERT_TRUE(reply.contains("error")) << reply;
        EXPECT_EQ(reply["error"]["code"], c.code) << reply;
        EXPECT_TRUE(reply["error"]["details"].get<std::string>().starts_with(c.details_start)) << reply;
        EXPECT_FALSE(fs::exists(downloads / (artifact + ".zip")));
        EXPECT_FALSE(fs::exists(downloads / (artifact + ".zip.part")));
        // The text holds exactly one row after every attempt, so repeated failures of the same
        // archive reuse its row, and the byte count is back at 0 even when part of the stream had
        // arrived.
        EXPECT_EQ(sqlite_query(database(),
                               "SELECT status, downloaded_bytes FROM download_tasks WHERE id = '" + artifact + "'"),
                  "failed|0\n");
        EXPECT_EQ(snapshot(target()), installed);
        EXPECT_EQ(registry_version(), "1.0.0\n");
    }

    // A slow service is waited for.
    add_fault(Json{{"kind", "delay"}, {"delay_ms", 1500}, {"path", "downloads/"}});
    // The same process and archive that failed four times now succeed, so the earlier failures do
    // not block a retry. The time taken is not checked, only that the delay does not turn into an
    // error.
    auto slow = host.call("install_product", replays_install_args("1.1.0", game()));
    EXPECT_TRUE(slow.contains("ok")) << slow;
    EXPECT_EQ(registry_version(), "1.1.0\n");
    host.quit();
}

}  // namespace
}  // namespace morvane
