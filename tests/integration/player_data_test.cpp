// The player's own files in a modification's folder inside the game's
// folder, through morvane-launcherctl serve against the local service: an
// update keeps every one of them, and "backup" keeps a folder that no
// record names instead of deleting it.
#include <gtest/gtest.h>

#include <regex>

#include "core/paths.hpp"
#include "support/folder_snapshot.hpp"
#include "support/local_service.hpp"
#include "support/sample_catalog.hpp"
#include "support/serve_host.hpp"
#include "support/sqlite_query.hpp"
#include "support/temp_dir.hpp"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using testing::kReplaysId;
using testing::replays_install_args;
using testing::ServeHost;
using testing::Snapshot;
using testing::snapshot;
using testing::sqlite_query;

void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    testing::write_bytes(path, bytes);
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class PlayerDataTest : public testing::LocalServiceTest {
protected:
    fs::path game() const { return dir / "game"; }
    fs::path mod() const { return game() / "mods" / "replays"; }
    fs::path database() const { return dir / "data" / "ru.heronwick.launcher" / "launcher.sqlite3"; }

    // A version as an installation into an empty game folder leaves it.
    Snapshot whole(ServeHost& host, const std::string& version) {
        const fs::path folder = dir / ("reference-" + version);
        fs::create_directories(folder);
        host.ok("install_product", replays_install_args(version, folder));
        Snapshot files = snapshot(folder / "mods" / "replays");
        host.ok("uninstall_product", Json{{"productId", kReplaysId}});
        return files;
    }
    std::string recorded_files() {
        return sqlite_query(database(), "SELECT relative_path FROM installed_files WHERE product_id = '" + kReplaysId +
                                            "' ORDER BY relative_path");
    }
};

std::string listing(const Snapshot& files) {
    std::string listed;
    for (const auto& [path, bytes] : files) listed += path + "\n";
    return listed;
}

TEST_F(PlayerDataTest, AnUpdateKeepsEveryFileAndFolderThePlayerMadeInsideTheInstallation) {
    fs::create_directories(game());
    ServeHost host(dir.path());
    const Snapshot old_version = whole(host, "1.0.0"), new_version = whole(host, "1.1.0");
    ASSERT_TRUE(new_version.contains("lang/ru.txt") && !old_version.contains("lang/ru.txt"));

    auto installed = host.ok("install_product", replays_install_args("1.0.0", game()));
    ASSERT_EQ(path_from_text(installed["installationPath"].get<std::string>()), fs::canonical(mod()));
    const Snapshot players = {{"saved/battle1.rec", "a recording"},
                              {"notes.txt", "the player's notes"},
                              {"lang/ru.txt", "the player's own translation"}};
    for (const auto& [path, bytes] : players) write_file(mod() / path, bytes);
    fs::create_directories(mod() / "screenshots" / "2026");
    write_file(game() / "saves" / "slot1.sav", "a save");

    auto updated = host.ok("install_product", replays_install_args("1.1.0", game()));
    EXPECT_FALSE(updated.contains("backupPath")) << updated;

    // The package's files, the player's beside them, and the player's
    // translation set aside where the new version brings its own.
    Snapshot now = snapshot(mod());
    std::string set_aside;
    for (const auto& [path, bytes] : now) {
        if (std::regex_match(path, std::regex(R"(lang/ru\.txt\.player-\d{8}-\d{6})"))) set_aside = path;
    }
    ASSERT_FALSE(set_aside.empty()) << listing(now);
    Snapshot expected = new_version;
    expected["saved/battle1.rec"] = "a recording";
    expected["notes.txt"] = "the player's notes";
    expected[set_aside] = "the player's own translation";
    EXPECT_EQ(now, expected);
    EXPECT_TRUE(fs::is_directory(mod() / "screenshots" / "2026"));
    EXPECT_EQ(testing::read_bytes(game() / "saves" / "slot1.sav"), "a save");
    // Nothing else beside the installation, and the record is the new
    // version's files alone.
    EXPECT_EQ(names_in(game() / "mods"), std::vector<std::string>{"replays"});
    EXPECT_EQ(recorded_files(), listing(new_version));
    EXPECT_TRUE(host.ok("verify_installations", Json{{"productIds", {kReplaysId}}})[0]["ok"]);

    // And back again: the player's files stay, the set-aside one too, and
    // the file only 1.1.0 had goes with it.
    host.ok("install_product", replays_install_args("1.0.0", game()));
    Snapshot back = old_version;
    back["saved/battle1.rec"] = "a recording";
    back["notes.txt"] = "the player's notes";
    back[set_aside] = "the player's own translation";
    EXPECT_EQ(snapshot(mod()), back);
    host.quit();
}

TEST_F(PlayerDataTest, BackupKeepsAFolderNoRecordNamesBesideTheTarget) {
    const Snapshot before = {{"replays.cfg", "configured by hand"}, {"saved/old.rec", "an old recording"}};
    for (const auto& [path, bytes] : before) write_file(mod() / path, bytes);
    ServeHost host(dir.path());

    auto installed = host.ok("install_product", replays_install_args("1.0.0", game()));
    ASSERT_TRUE(installed.contains("backupPath")) << installed;
    const fs::path kept = path_from_text(installed["backupPath"].get<std::string>());
    EXPECT_EQ(kept.parent_path(), fs::canonical(game() / "mods"));
    EXPECT_TRUE(
        std::regex_match(kept.filename().string(), std::regex(R"(replays \(backup \d{4}-\d\d-\d\d \d\d-\d\d-\d\d\))")))
        << kept;
    EXPECT_EQ(snapshot(kept), before);
    EXPECT_EQ(listing(snapshot(mod())), recorded_files());
    EXPECT_NE(testing::read_bytes(mod() / "replays.cfg"), "configured by hand");
    EXPECT_EQ(sqlite_query(database(), "SELECT count(*) FROM installation_operations"), "0\n");
    host.quit();
}

}  // namespace
}  // namespace morvane
