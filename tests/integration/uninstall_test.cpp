// uninstall_product on real folders and a real registry: managed and chosen
// installations, links put in the way, hand-deleted files, the player's own
// empty folders, an installation that moves while the removal waits for its
// lock, and the guards against removing a running Morvane and a product
// whose files a running program keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>

#include "launch/runtime.hpp"
#include "packages/operations.hpp"
#include "packages/uninstall.hpp"
#include "support/folder_link.hpp"
#include "support/folder_snapshot.hpp"
#include "support/launcher_errors.hpp"
#include "support/running_program.hpp"
#include "support/sqlite_query.hpp"
#include "support/temp_dir.hpp"
#ifndef _WIN32
#include "support/process_support.hpp"
#endif

namespace morvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kProduct = "1f0c7e0a-6a55-4c59-9a0e-7d3f1e1b2a10";

void write_file(const fs::path& path, const std::string& text = "data") {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class UninstallTest : public ::testing::Test {
protected:
#ifndef _WIN32
    void TearDown() override {
        for (const auto& executable : executables) launch_testing::end_all_running(executable);
    }
#endif

    // The test's own folders on either system: Windows names its data
    // folder without asking the environment.
    platform::AppFolders folders() const {
        return {data_home / platform::kAppIdentifier, dir / "cache" / platform::kAppIdentifier};
    }
    fs::path apps() const { return data_home / platform::kAppIdentifier / "apps"; }
    fs::path database() const { return data_home / platform::kAppIdentifier / "launcher.sqlite3"; }
    Registry registry() const { return Registry::open(folders()).value(); }

    // The version folder as the installer records it: below the canonical apps folder.
    fs::path managed(const std::string& slug, const std::string& version = "1.0.0") {
        fs::create_directories(apps());
        return fs::canonical(apps()) / slug / "versions" / version;
    }

    void record(const std::string& slug, const fs::path& installation, const std::optional<fs::path>& launch,
                const std::vector<std::string>& files, const std::string& id = kProduct) {
        InstalledProduct product{id,
                                 slug,
                                 "1.0.0",
                                 installation.string(),
                                 launch ? std::optional<std::string>(launch->string()) : std::nullopt,
                                 "installed"};
        std::vector<InstalledFile> rows;
        for (const auto& file : files) rows.push_back(InstalledFile{file, std::string(64, 'a'), 1});
        auto recorded = registry().record_installation(product, rows);
        ASSERT_TRUE(recorded) << recorded.error().display();
    }

    std::expected<void, UninstallFailure> uninstall(const std::string& id = kProduct) {
        return uninstall_product(registry(), folders(), id, [this](const InstalledProduct& product) {
            return is_product_running(morvane, product);
        });
    }
    std::optional<InstalledProduct> row(const std::string& id = kProduct) {
        return registry().find_installed(id).value();
    }
    bool recorded(const std::string& id = kProduct) { return row(id).has_value(); }

    // The product recorded in folder a, while an installation of it into
    // folder b has put its files there and not recorded them yet.
    void install_in_a_and_b() {
        for (const auto& file : moving.files) {
            write_file(moving.a / file, "a's");
            write_file(moving.b / file, "b's");
        }
        record("replays", moving.a, std::nullopt, moving.files);
    }

    testing::TempDir dir;
    struct {
        fs::path a, b;
        std::vector<std::string> files;
    } moving{dir / "game-a" / "mods" / "replays",
             dir / "game-b" / "mods" / "replays",
             {"replays.cfg", "scripts/replays.lua"}};
    fs::path data_home = dir / "data";
    MorvaneLaunchState morvane;
    std::vector<fs::path> executables;
};

using testing::expect_failure;

TEST_F(UninstallTest, AManagedInstallationGoesAsAWholeAndItsRowsAfterIt) {
    fs::path folder = managed("replays");
    for (auto file : {"replays.cfg", "scripts/replays.lua"}) write_file(folder / file);
    write_file(folder / "logs" / "today.log");  // written by the product, never recorded
    fs::create_directories(folder / "screenshots");
    write_file(managed("replays", "0.9.0") / "replays.cfg");
    record("replays", folder, std::nullopt, {"replays.cfg", "scripts/replays.lua"});
    ASSERT_TRUE(registry().upsert_download_task(
        DownloadTask{"3c1f1d8e-4b4e-4c1e-9f0a-1a2b3c4d5e6f", kProduct, "1.0.0", "/cache/x.zip", 5, 10, "downloading"}));

    ASSERT_TRUE(uninstall());
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::exists(managed("replays", "0.9.0") / "replays.cfg"));
    EXPECT_FALSE(recorded());
    EXPECT_EQ(testing::sqlite_query(database(), "SELECT count(*) FROM installed_files"), "0\n");
    EXPECT_EQ(testing::sqlite_query(database(), "SELECT count(*) FROM download_tasks"), "0\n");

    expect_failure(uninstall(), "PRODUCT_NOT_INSTALLED", "product is not installed");
}

TEST_F(UninstallTest, AManagedInstallationIsKnownAlsoWhenTheDataFolderIsReachedThroughALink) {
    fs::path folder = managed("replays");
    write_file(folder / "replays.cfg");
    write_file(folder / "logs" / "today.log");
    record("replays", folder, std::nullopt, {"replays.cfg"});
    if (!testing::make_folder_link(data_home, dir / "linked-data")) GTEST_SKIP() << "no links can be made here";
    data_home = dir / "linked-data";

    ASSERT_TRUE(uninstall());
    EXPECT_FALSE(fs::exists(folder)) << "the unrecorded log goes with the version folder";
    EXPECT_FALSE(recorded());
}

TEST_F(UninstallTest, AManagedInstallationThatIsALinkIsRefusedUntouched) {
    write_file(dir / "elsewhere" / "precious.txt", "keep me");
    fs::path folder = managed("replays");
    fs::create_directories(folder.parent_path());
    if (!testing::make_folder_link(dir / "elsewhere", folder)) GTEST_SKIP() << "no links can be made here";
    record("replays", folder, std::nullopt, {"precious.txt"});

    expect_failure(uninstall(), "PACKAGE_SECURITY_CHECK_FAILED",
                   "unsafe relative path in package metadata: " + folder.string());
    EXPECT_EQ(read_file(dir / "elsewhere" / "precious.txt"), "keep me");
#ifndef _WIN32  // libstdc++ tells no link apart on Windows
    EXPECT_TRUE(fs::is_symlink(folder));
#endif
    EXPECT_TRUE(recorded());
}

TEST_F(UninstallTest, AManagedInstallationReachedThroughAnotherProductsFolderIsRefused) {
    const std::string beta_id = "2b7e5c1d-0f3a-4e6b-8c9d-1a2b3c4d5e6f";
    fs::path beta = managed("beta");
    write_file(beta / "beta.dat", "beta's own");
    record("beta", beta, std::nullopt, {"beta.dat"}, beta_id);
    // apps/alpha is a link to apps/beta, so alpha's version folder is beta's.
    fs::path alpha = managed("alpha");
    if (!testing::make_folder_link(beta.parent_path().parent_path(), alpha.parent_path().parent_path()))
        GTEST_SKIP() << "no links can be made here";
    record("alpha", alpha, std::nullopt, {"beta.dat"});

    expect_failure(uninstall(), "PACKAGE_SECURITY_CHECK_FAILED",
                   "unsafe relative path in package metadata: " + alpha.string());
    EXPECT_EQ(read_file(beta / "beta.dat"), "beta's own");
    EXPECT_TRUE(recorded());
    EXPECT_TRUE(recorded(beta_id));
}

TEST_F(UninstallTest, AChosenFolderReachedThroughALinkSinceIsRefused) {
    fs::path games = dir / "Games";
    fs::path folder = games / "Morvane" / "Client";
    write_file(folder / "config.ini", "ours");
    record("replays", folder, std::nullopt, {"config.ini", "data/save.dat"});
    // Later Games/Morvane is replaced by a link to the player's work folder,
    // which holds files of the same names.
    fs::remove_all(games / "Morvane");
    write_file(dir / "Work" / "Client" / "config.ini", "the player's");
    write_file(dir / "Work" / "Client" / "data" / "save.dat", "the player's save");
    if (!testing::make_folder_link(dir / "Work", games / "Morvane")) GTEST_SKIP() << "no links can be made here";

    expect_failure(uninstall(), "PACKAGE_SECURITY_CHECK_FAILED",
                   "unsafe relative path in package metadata: " + folder.string() + " now resolves to " +
                       (fs::canonical(dir.path()) / "Work" / "Client").string());
    EXPECT_EQ(read_file(dir / "Work" / "Client" / "config.ini"), "the player's");
    EXPECT_EQ(read_file(dir / "Work" / "Client" / "data" / "save.dat"), "the player's save");
    EXPECT_TRUE(recorded());
}

TEST_F(UninstallTest, AChosenFolderKeepsWhatThePlayerAddedAndLosesWhatEmptied) {
    fs::path game = dir / "game";
    fs::path root = game / "mods" / "replays";
    const std::vector<std::string> files = {"lang/ru.txt", "replays.cfg", "scripts/replays.lua"};
    for (const auto& file : files) write_file(root / file);
    write_file(root / "scripts" / "mine.lua", "the player's own");
    write_file(game / "HeronWicks.exe");
    record("replays", root, std::nullopt, files);

    ASSERT_TRUE(uninstall());
    EXPECT_EQ(read_file(root / "scripts" / "mine.lua"), "the player's own");
    EXPECT_FALSE(fs::exists(root / "scripts" / "replays.lua"));
    EXPECT_FALSE(fs::exists(root / "replays.cfg"));
    EXPECT_FALSE(fs::exists(root / "lang"));
    EXPECT_TRUE(fs::exists(game / "HeronWicks.exe"));
    EXPECT_FALSE(recorded());
}

TEST_F(UninstallTest, AChosenFolderThatEmptiesGoesButNotItsParent) {
    fs::path root = dir / "game" / "mods" / "replays";
    const std::vector<std::string> files = {"lang/ru.txt", "replays.cfg"};
    for (const auto& file : files) write_file(root / file);
    record("replays", root, std::nullopt, files);
    ASSERT_TRUE(uninstall());
    EXPECT_FALSE(fs::exists(root));
    EXPECT_TRUE(fs::exists(dir / "game" / "mods"));
}

// Only the folders that emptied on the way up from a removed file go; an
// empty folder the player made stays, and so do the folders holding it.
TEST_F(UninstallTest, AChosenFolderKeepsThePlayersEmptyFolders) {
    const std::vector<std::string> files = {"data/maps/north/map.bin", "lang/ru.txt", "replays.cfg",
                                            "scripts/replays.lua"};
    struct Case {
        const char* name;
        std::vector<std::string> players;  // empty folders the player made, below the root
        std::vector<std::string> kept;     // folders below the root still there after
    };
    const Case cases[] = {
        {"beside the installed folders", {"screenshots/2026"}, {"screenshots", "screenshots/2026"}},
        {"inside an installed folder", {"scripts/mine"}, {"scripts", "scripts/mine"}},
        {"deep inside an installed folder", {"data/maps/south"}, {"data", "data/maps", "data/maps/south"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path root = dir / c.name / "mods" / "replays";
        for (const auto& file : files) write_file(root / file);
        for (const auto& folder : c.players) fs::create_directories(root / folder);
        record("replays", root, std::nullopt, files);

        ASSERT_TRUE(uninstall());
        ASSERT_TRUE(fs::is_directory(root)) << "the root holds the player's folder";
        std::vector<std::string> left;
        for (const auto& item : fs::recursive_directory_iterator(root))
            left.push_back(item.path().lexically_relative(root).generic_string());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, c.kept);
        EXPECT_FALSE(recorded());
    }
}

TEST_F(UninstallTest, ARepeatAfterAFailureFinishesTheJobAndStillKeepsThePlayersFolders) {
    fs::path root = dir / "game" / "mods" / "replays";
    const std::vector<std::string> files = {"lang/ru.txt", "replays.cfg", "scripts/replays.lua"};
    for (const auto& file : files) write_file(root / file);
    fs::create_directories(root / "screenshots" / "2026");
    // Something not a file stands where a recorded file was.
    fs::remove(root / "replays.cfg");
    fs::create_directories(root / "replays.cfg" / "inside");
    record("replays", root, std::nullopt, files);

    expect_failure(uninstall(), "PACKAGE_SECURITY_CHECK_FAILED",
                   "unsafe relative path in package metadata: replays.cfg");
    EXPECT_FALSE(fs::exists(root / "lang" / "ru.txt"));
    EXPECT_TRUE(fs::exists(root / "scripts" / "replays.lua"));
    EXPECT_TRUE(recorded());

    fs::remove_all(root / "replays.cfg");
    ASSERT_TRUE(uninstall());
    EXPECT_FALSE(fs::exists(root / "lang")) << "emptied by the first run, gone with the second";
    EXPECT_FALSE(fs::exists(root / "scripts"));
    EXPECT_TRUE(fs::is_directory(root / "screenshots" / "2026"));
    EXPECT_FALSE(recorded());
}

TEST_F(UninstallTest, ALinkedSubfolderStopsTheJobAndTheRepeatFinishesIt) {
    fs::path root = dir / "game" / "mods" / "replays";
    const std::vector<std::string> files = {"lang/ru.txt", "replays.cfg", "scripts/replays.lua"};
    for (const auto& file : files) write_file(root / file);
    write_file(dir / "outside" / "replays.lua", "not the product's");
    fs::remove_all(root / "scripts");
    if (!testing::make_folder_link(dir / "outside", root / "scripts")) GTEST_SKIP() << "no links can be made here";
    record("replays", root, std::nullopt, files);

    expect_failure(uninstall(), "PACKAGE_SECURITY_CHECK_FAILED",
                   "unsafe relative path in package metadata: scripts/replays.lua");
    EXPECT_EQ(read_file(dir / "outside" / "replays.lua"), "not the product's");
    // Files ahead of it in order are gone; the rows stay for the repeat.
    EXPECT_FALSE(fs::exists(root / "lang" / "ru.txt"));
    EXPECT_FALSE(fs::exists(root / "replays.cfg"));
    EXPECT_TRUE(recorded());

    fs::remove(root / "scripts");
    ASSERT_TRUE(uninstall());
    EXPECT_FALSE(fs::exists(root));
    EXPECT_FALSE(recorded());
}

TEST_F(UninstallTest, UnsafeStoredPathsAndLinkedFilesAreRefused) {
    fs::path root = dir / "game" / "mods" / "replays";
    write_file(dir / "game" / "mods" / "escape.txt", "outside the root");
    write_file(dir / "target.txt", "a link's target");
    struct Case {
        std::string stored;
        std::string slug;
        std::string details;
    };
    std::vector<Case> cases = {
        {"../escape.txt", "replays", "unsafe relative path in package metadata: ../escape.txt"},
        {"/etc/hostname", "replays", "unsafe relative path in package metadata: /etc/hostname"},
        {"folder", "replays", "unsafe relative path in package metadata: folder"},
        {"ok.txt", "..", "unsafe relative path in package metadata: .."},
    };
#ifndef _WIN32  // a link to a file needs a privilege on Windows, and Wine makes none
    cases.push_back({"linked.txt", "replays", "unsafe relative path in package metadata: linked.txt"});
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        fs::create_directories(root / "folder");
        write_file(root / "ok.txt");
#ifndef _WIN32
        if (!fs::is_symlink(root / "linked.txt")) fs::create_symlink(dir / "target.txt", root / "linked.txt");
#endif
        record(c.slug, root, std::nullopt, {c.stored});
        expect_failure(uninstall(), "PACKAGE_SECURITY_CHECK_FAILED", c.details);
        EXPECT_TRUE(recorded());
    }
    EXPECT_EQ(read_file(dir / "game" / "mods" / "escape.txt"), "outside the root");
    EXPECT_EQ(read_file(dir / "target.txt"), "a link's target");
    EXPECT_TRUE(fs::exists(root / "ok.txt"));
}

TEST_F(UninstallTest, AnInstallationDeletedByHandIsForgotten) {
    for (const fs::path& folder : {managed("replays"), dir / "game" / "gone"}) {
        SCOPED_TRACE(folder);
        record("replays", folder, std::nullopt, {"replays.cfg"});
        ASSERT_TRUE(uninstall());
        EXPECT_FALSE(recorded());
    }
}

// An installation of the product into folder b records itself while the
// uninstall waits for the lock of folder a, which it read first: the
// uninstall must start over on b, under b's lock, and leave a alone.
TEST_F(UninstallTest, AnInstallationThatMovedWhileItsLockWasAwaitedIsRemovedWhereItIsNowUnderItsLock) {
    const auto& [a, b, files] = moving;
    install_in_a_and_b();
    auto registry = this->registry();

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> rows_seen;  // the rows the uninstall read before each lock
    bool finished = false;
    RunningCheck seen = [&](const InstalledProduct& product) {
        std::lock_guard lock(mutex);
        rows_seen.push_back(product.installation_path);
        changed.notify_all();
        return false;
    };
    auto wait_until = [&](auto done) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 30s, done);
    };

    // Declared ahead of the locks, so that the locks go first on every way out.
    std::future<std::expected<void, UninstallFailure>> uninstalling;
    std::optional<TargetLock> held_a(TargetLock::acquire(registry, a).value());
    std::optional<TargetLock> held_b(TargetLock::acquire(registry, b).value());
    uninstalling = std::async(std::launch::async, [&] {
        auto outcome = uninstall_product(registry, folders(), kProduct, seen);
        std::lock_guard lock(mutex);
        finished = true;
        changed.notify_all();
        return outcome;
    });
    ASSERT_TRUE(wait_until([&] { return !rows_seen.empty(); }));
    record("replays", b, std::nullopt, files);
    held_a.reset();

    ASSERT_TRUE(wait_until([&] { return rows_seen.size() >= 2 || finished; }));
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(rows_seen, (std::vector<std::string>{a.string(), b.string()}))
            << "the uninstall went on without starting over on the folder the row names now";
    }
    // b's lock is still ours: nothing of b may have gone.
    for (const auto& file : files) EXPECT_EQ(read_file(b / file), "b's");
    held_b.reset();

    auto outcome = uninstalling.get();
    ASSERT_TRUE(outcome) << outcome.error().display();
    EXPECT_FALSE(fs::exists(b));
    for (const auto& file : files) EXPECT_EQ(read_file(a / file), "a's") << "a is no longer the product's";
    EXPECT_FALSE(recorded());
}

TEST_F(UninstallTest, AnInstallationThatKeepsMovingStopsTheUninstallWithNothingRemoved) {
    const std::vector<std::string> files = {"replays.cfg"};
    std::vector<fs::path> places;
    for (int i = 0; i < 6; ++i) {
        places.push_back(dir / ("game-" + std::to_string(i)) / "mods" / "replays");
        write_file(places.back() / "replays.cfg", "kept");
    }
    record("replays", places[0], std::nullopt, files);
    std::size_t reads = 0;
    // Between each read and its lock, another installation records itself elsewhere.
    auto keeps_moving = [&](const InstalledProduct&) {
        ++reads;
        record("replays", places[reads], std::nullopt, files);
        return false;
    };

    expect_failure(uninstall_product(registry(), folders(), kProduct, keeps_moving), "LOCAL_OPERATION_FAILED",
                   "installation task failed: the product kept moving to other folders; try again");
    EXPECT_EQ(reads, 3u);
    for (const auto& place : places) EXPECT_EQ(read_file(place / "replays.cfg"), "kept");
    ASSERT_TRUE(recorded());
    EXPECT_EQ(row()->installation_path, places[3].string());
    EXPECT_EQ(testing::sqlite_query(database(), "SELECT count(*) FROM installation_operations"), "0\n");
}

// The record was read under a's lock; before the rows go, an installation
// into b records itself. Its row is not the removal's to delete.
TEST_F(UninstallTest, TheRowOfAnInstallationRecordedElsewhereMeanwhileStaysAndTheRemovalSaysSo) {
    const auto& [a, b, files] = moving;
    install_in_a_and_b();
    auto registry = this->registry();
    auto lock = TargetLock::acquire(registry, a);
    ASSERT_TRUE(lock);
    auto read = registry.find_installation(kProduct);
    ASSERT_TRUE(read && *read);
    record("replays", b, std::nullopt, files);

    expect_failure(remove_recorded_installation(registry, folders(), **read, "removal"), "LOCAL_OPERATION_FAILED",
                   "installation task failed: the product was installed again meanwhile; that installation stays");
    EXPECT_FALSE(fs::exists(a)) << "a was the removal's, under its lock";
    for (const auto& file : files) EXPECT_EQ(read_file(b / file), "b's");
    ASSERT_TRUE(recorded());
    EXPECT_EQ(row()->installation_path, b.string());
    EXPECT_EQ(testing::sqlite_query(database(), "SELECT count(*) FROM installed_files"), "2\n");
}

#ifndef _WIN32  // the running product is a Linux peer process, watched through Linux's process support
TEST_F(UninstallTest, MorvaneIsNotRemovedWhileItRuns) {
    for (const std::string slug : {"morvane", "morv"}) {
        SCOPED_TRACE(slug);
        fs::path folder = managed(slug);
        fs::path executable = folder / "bin" / "morvane";
        launch_testing::copy_executable(launch_testing::kPeerPath, executable);
        executables.push_back(executable);
        record(slug, folder, executable, {"bin/morvane"});
        auto running = launch_testing::TestProcess::start({{executable.string()}, {}, false, false, std::nullopt});
        ASSERT_TRUE(running);
        ASSERT_TRUE(launch_testing::eventually([&] { return process_matches_executable(running->pid(), executable); }));

        expect_failure(uninstall(), "MORVANE_RUNNING", "Morvane is running");
        EXPECT_TRUE(fs::exists(executable));
        EXPECT_TRUE(recorded());

        ASSERT_TRUE(stop_product(registry(), morvane, kProduct));
        ASSERT_TRUE(uninstall());
        EXPECT_FALSE(fs::exists(folder));
        EXPECT_FALSE(recorded());
    }
}
#endif

// Windows deletes no running program's file, so a removal that met one
// would stop half-way through the product. On both systems nothing goes
// while a program runs from inside the installation, whichever product it
// is, and all of it goes once the program has ended.
TEST_F(UninstallTest, NothingGoesWhileAProgramRunsFromInsideTheInstallation) {
    const std::string program = "bin/" + testing::program_name("replays");
    struct Case {
        const char* name;
        fs::path root;
        std::string runs;  // the program's place, relative to the root
        bool refused;
    };
    const Case cases[] = {
        {"managed", managed("replays"), program, true},
        {"chosen", dir / "game" / "mods" / "replays", program, true},
        // Only a folder name's beginning in common: not inside.
        {"from a folder beside it", dir / "game2" / "mods" / "replays", "../replays-tools/" + program, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(c.root / "replays.cfg");
        const fs::path runs = (c.root / c.runs).lexically_normal();
        testing::place_helper(runs);
        std::vector<std::string> files = {"replays.cfg"};
        if (c.refused) files.insert(files.begin(), program);
        record("replays", c.root, c.root / program, files);
        auto running = testing::RunningProgram::start(runs);
        ASSERT_TRUE(running);
        if (c.refused) {
            const auto before = testing::snapshot(c.root);
            expect_failure(uninstall(), "PRODUCT_IN_USE",
                           "product replays is in use: " + path_text(platform::canonical(runs).value()) +
                               " runs as process " + std::to_string(running->id()));
            EXPECT_EQ(testing::snapshot(c.root), before);
            EXPECT_TRUE(recorded());
            EXPECT_EQ(testing::sqlite_query(database(), "SELECT count(*) FROM installation_operations"), "0\n");
            running->end();
        }
        ASSERT_TRUE(uninstall());
        EXPECT_FALSE(fs::exists(c.root));
        EXPECT_FALSE(recorded());
    }
}

#ifdef _WIN32
// The game, from its own folder above the modification's, keeps one of the
// modification's files open without delete sharing, as programs commonly
// open theirs. Every recorded file is looked at before the first goes.
TEST_F(UninstallTest, AFileAnotherProgramHoldsOpenStopsTheRemovalBeforeAnythingGoes) {
    const fs::path game = dir / "game";
    const fs::path root = game / "mods" / "replays";
    const std::vector<std::string> files = {"lang/ru.txt", "replays.cfg", "scripts/replays.lua"};
    for (const auto& file : files) write_file(root / file);
    record("replays", root, std::nullopt, files);
    const fs::path game_program = game / testing::program_name("heronwicks");
    testing::place_helper(game_program);
    auto holding = testing::RunningProgram::holding(game_program, game, root / "replays.cfg", "hold");
    ASSERT_TRUE(holding);
    const auto before = testing::snapshot(root);

    expect_failure(uninstall(), "PRODUCT_IN_USE",
                   "product replays is in use: replays.cfg is held open by another program");
    EXPECT_EQ(testing::snapshot(root), before) << "lang/ru.txt comes first in the record and stays";
    EXPECT_TRUE(recorded());

    holding->end();
    ASSERT_TRUE(uninstall());
    EXPECT_FALSE(fs::exists(root));
    EXPECT_FALSE(recorded());
}
#endif

}  // namespace
}  // namespace morvane
