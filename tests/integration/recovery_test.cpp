// What a launcher settles when it starts: operations recorded by runs that
// died, left on real folders with a real registry; a run still alive keeps
// its own, and what cannot be settled is reported and kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>

#include "commands/recovery.hpp"
#include "packages/operations.hpp"
#include "support/installed_products.hpp"
#include "support/scoped_env.hpp"
#include "support/sqlite_query.hpp"
#include "support/temp_dir.hpp"

namespace morvane {
namespace {

namespace fs = std::filesystem;

const std::string kReplays = "49823fce-9fa4-4891-af9e-37b3608313c1";
const std::string kMaps = "7c1b0a3e-2f44-4d8e-a1b5-6e0c9d7f3a21";
const std::string kFirst = "1b7f0e8a-3c2d-4e5f-8a9b-0c1d2e3f4a5b";
const std::string kSecond = "2c8a1f9b-4d3e-4f60-9bac-1d2e3f4a5b6c";

void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

class RecoveryTest : public ::testing::Test {
protected:
    void SetUp() override { env.set("XDG_DATA_HOME", (dir / "data").c_str()); }

    fs::path database() const { return dir / "data" / "ru.heronwick.launcher" / "launcher.sqlite3"; }
    std::string operations() {
        return testing::sqlite_query(database(), "SELECT id, state FROM installation_operations ORDER BY id");
    }
    // A replacement of `target` killed after the swap: the new installation
    // in place and marked, the previous one under the staging name.
    void killed_after_swap(const fs::path& target, const std::string& id) {
        write_file(target / "new.txt", "new");
        write_file(target / (".heronwick-" + id + ".new"), "");
        write_file(target.parent_path() / (".heronwick-" + id + ".staging") / "old.txt", "old");
        auto begun = registry().begin_operation(
            InstallationOperation{id, kReplays, std::string(kInstallOperation), std::string(kStatePlacing), target});
        ASSERT_TRUE(begun) << begun.error().display();
    }
    Registry registry() { return launch_testing::launcher_registry(); }
    std::vector<std::string> names_in(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& item : fs::directory_iterator(folder)) names.push_back(item.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    testing::TempDir dir;
    testing::ScopedEnv env;
};

TEST_F(RecoveryTest, DeadRunsAreSettledAndALiveRunKeepsItsOperation) {
    // An installation killed after the swap, and another whose run still
    // holds its target.
    fs::path dead = dir / "game" / "mods" / "replays";
    fs::path live = dir / "other" / "mods" / "replays";
    killed_after_swap(dead, kFirst);
    killed_after_swap(live, kSecond);
    auto acquired = TargetLock::acquire(registry(), live);
    ASSERT_TRUE(acquired);
    std::optional<TargetLock> held(std::move(*acquired));

    // A removal of a managed installation killed half-way through.
    fs::path apps = dir / "data" / "ru.heronwick.launcher" / "apps";
    fs::create_directories(apps);
    fs::path version = fs::canonical(apps) / "maps" / "versions" / "1.0.0";
    write_file(version / "b.txt", "b");
    launch_testing::record_product(kMaps, "maps", version, std::nullopt, {"a.txt", "b.txt"});
    const std::string removal = "3d9b2a0c-5e4f-4a71-8cbd-2e3f4a5b6c7d";
    ASSERT_TRUE(registry().begin_operation(InstallationOperation{removal, kMaps, std::string(kUninstallOperation),
                                                                 std::string(kStateRemoving), version.string()}));

    EXPECT_EQ(recover_interrupted_work(), std::vector<std::string>{});
    EXPECT_EQ(names_in(dead.parent_path()), std::vector<std::string>{"replays"});
    EXPECT_EQ(names_in(dead), std::vector<std::string>{"old.txt"});
    EXPECT_FALSE(fs::exists(version));
    EXPECT_FALSE(launch_testing::find_product(kMaps));
    EXPECT_EQ(operations(), kSecond + "|placing\n");
    EXPECT_TRUE(fs::exists(live.parent_path() / (".heronwick-" + kSecond + ".staging")));

    // Once its run is gone, its operation is settled too.
    held.reset();
    EXPECT_EQ(recover_interrupted_work(), std::vector<std::string>{});
    EXPECT_EQ(names_in(live), std::vector<std::string>{"old.txt"});
    EXPECT_EQ(operations(), "");
}

TEST_F(RecoveryTest, WhatCannotBeSettledIsReportedAndKeptForTheNextStart) {
    fs::path target = dir / "game" / "mods" / "replays";
    killed_after_swap(target, kFirst);
    // The folder above the target has become a link since.
    fs::rename(dir / "game" / "mods", dir / "game" / "mods-real");
    fs::create_directory_symlink(dir / "game" / "mods-real", dir / "game" / "mods");

    const std::string line =
        "an interrupted install of " + kReplays + " at " + target.string() +
        " could not be settled: unsafe relative path in package metadata: " + (dir / "game" / "mods").string();
    EXPECT_EQ(recover_interrupted_work(), std::vector<std::string>{line});
    EXPECT_EQ(operations(), kFirst + "|placing\n");
    EXPECT_EQ(names_in(dir / "game" / "mods-real"),
              (std::vector<std::string>{".heronwick-" + kFirst + ".staging", "replays"}));

    // Put back, it is settled at the next start.
    fs::remove(dir / "game" / "mods");
    fs::rename(dir / "game" / "mods-real", dir / "game" / "mods");
    EXPECT_EQ(recover_interrupted_work(), std::vector<std::string>{});
    EXPECT_EQ(names_in(target), std::vector<std::string>{"old.txt"});
    EXPECT_EQ(operations(), "");
}

TEST_F(RecoveryTest, AStartWithoutADatabaseCreatesNone) {
    EXPECT_EQ(recover_interrupted_work(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(dir / "data"));
}

}  // namespace
}  // namespace morvane
