// verify_installations, repair_product and relocate_installation through
// morvane-launcherctl serve against the local service: installations damaged
// on disk found and put back, from the cached archive and from a new
// download, in the launcher's own folder and in a folder the player chose;
// and a chosen folder moved elsewhere behind a link.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "core/paths.hpp"
#include "support/folder_link.hpp"
#include "support/folder_snapshot.hpp"
#include "support/local_service.hpp"
#include "support/sample_catalog.hpp"
#include "support/serve_host.hpp"
#include "support/sqlite_query.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using testing::kMorvId;
using testing::kReplaysId;
using testing::ServeHost;
using testing::Snapshot;
using testing::snapshot;
using testing::sqlite_query;

// Names a repair or an installation writes beside its work.
std::vector<std::string> leftovers(const fs::path& root) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.path().filename().string().find(".heronwick-") != std::string::npos)
            found.push_back(entry.path().string());
    }
    return found;
}

void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    testing::write_bytes(path, bytes);
}

Json ids(const std::string& id) { return Json{{"productIds", Json::array({id})}}; }

class RepairTest : public testing::LocalServiceTest {
protected:
    fs::path game() const { return dir / "game"; }
    fs::path downloads() const { return dir / "cache" / "ru.heronwick.launcher" / "downloads"; }
    fs::path database() const { return dir / "data" / "ru.heronwick.launcher" / "launcher.sqlite3"; }
};

struct Product {
    const char* name;
    std::string id;
    Json install_args;
    bool managed;
    std::string damaged;  // a recorded file given other bytes
    std::string deleted;  // a recorded file deleted
};

TEST_F(RepairTest, DamagedMissingAndAddedFilesAreFoundAndPutBackWithThePlayersFilesLeftAlone) {
    fs::create_directories(game());
    const Product products[] = {
        {"managed", kMorvId,
         Json{{"request", {{"productId", kMorvId}, {"productIdentifier", "morv"}, {"version", "1.4.0"}}}}, true,
         "config/default.cfg", "README.txt"},
        {"chosen", kReplaysId, testing::replays_install_args("1.0.0", game()), false, "replays.cfg",
         "scripts/replays.lua"},
    };
    enum class Cache { Kept, Emptied, Another };
    const std::pair<Cache, const char*> caches[] = {
        {Cache::Kept, "cache"}, {Cache::Emptied, "download"}, {Cache::Another, "download"}};
    ServeHost host(dir.path());
    for (const auto& product : products) {
        for (const auto& [cache, source] : caches) {
            SCOPED_TRACE(std::string(product.name) + " from " + source);
            auto installed = host.ok("install_product", product.install_args);
            const fs::path folder = path_from_text(installed["installationPath"].get<std::string>());
            const Snapshot whole = snapshot(folder);
            ASSERT_TRUE(whole.contains(product.damaged) && whole.contains(product.deleted));
            EXPECT_TRUE(host.ok("verify_installations", ids(product.id))[0]["ok"]);

            write_file(folder / product.damaged, "tampered");
            fs::remove(folder / product.deleted);
            write_file(folder / "notes.txt", "the player's notes");
            write_file(game() / "saves" / "slot1.sav", "a save");
            if (cache == Cache::Emptied) {
                for (const auto& archive : fs::directory_iterator(downloads())) fs::remove(archive.path());
            }
            if (cache == Cache::Another) {
                // Readable and safe, but not the archive installed.
                for (const auto& archive : fs::directory_iterator(downloads())) {
                    testing::ZipBuilder()
                        .file(product.damaged, "from another build")
                        .file(product.deleted, "also other")
                        .write(archive.path());
                }
            }

            auto found = host.ok("verify_installations", ids(product.id))[0];
            const Json extra = product.managed ? Json::array({"notes.txt"}) : Json::array();
            EXPECT_EQ(found, (Json{{"productId", product.id},
                                   {"version", installed["version"]},
                                   {"ok", false},
                                   {"missing", {product.deleted}},
                                   {"changed", {product.damaged}},
                                   {"unreadable", Json::array()},
                                   {"extra", extra}}));

            auto repaired = host.ok("repair_product", Json{{"productId", product.id}});
            EXPECT_EQ(repaired["source"], source);
            std::vector<std::string> restored{product.damaged, product.deleted};
            std::sort(restored.begin(), restored.end());
            EXPECT_EQ(repaired["restored"], Json(restored));
            EXPECT_EQ(repaired["removed"], extra);
            EXPECT_EQ(repaired["found"], found);

            EXPECT_TRUE(host.ok("verify_installations", ids(product.id))[0]["ok"]);
            Snapshot expected = whole;
            if (!product.managed) expected["notes.txt"] = "the player's notes";
            EXPECT_EQ(snapshot(folder), expected);
            EXPECT_EQ(testing::read_bytes(game() / "saves" / "slot1.sav"), "a save");
            EXPECT_TRUE(leftovers(folder).empty());
            EXPECT_EQ(sqlite_query(database(), "SELECT count(*) FROM installation_operations"), "0\n");
            // An installation that matches needs nothing.
            auto again = host.ok("repair_product", Json{{"productId", product.id}});
            EXPECT_EQ(again["source"], "none");
            EXPECT_TRUE(again["restored"].empty());
            host.ok("uninstall_product", Json{{"productId", product.id}});
        }
    }
    host.quit();
}

TEST_F(RepairTest, AWholeInstallationFolderDeletedByHandIsMadeAgain) {
    ServeHost host(dir.path());
    auto installed =
        host.ok("install_product",
                Json{{"request", {{"productId", kMorvId}, {"productIdentifier", "morv"}, {"version", "1.4.0"}}}});
    const fs::path folder = path_from_text(installed["installationPath"].get<std::string>());
    const Snapshot whole = snapshot(folder);
    fs::remove_all(folder);
    auto repaired = host.ok("repair_product", Json{{"productId", kMorvId}});
    EXPECT_EQ(repaired["source"], "cache");
    EXPECT_EQ(repaired["restored"].size(), whole.size());
    EXPECT_EQ(snapshot(folder), whole);
    EXPECT_TRUE(fs::status(folder / "bin" / "morvane").permissions() ==
                (fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                 fs::perms::others_exec));
    host.quit();
}

TEST_F(RepairTest, FailuresLeaveTheInstallationAsItWas) {
    fs::create_directories(game());
    ServeHost host(dir.path());
    {
        SCOPED_TRACE("not installed");
        auto reply = host.call("repair_product", Json{{"productId", kReplaysId}});
        EXPECT_EQ(reply["error"]["code"], "PRODUCT_NOT_INSTALLED") << reply;
        reply = host.call("verify_installations", ids(kReplaysId));
        EXPECT_EQ(reply["error"]["code"], "PRODUCT_NOT_INSTALLED") << reply;
    }
    auto installed = host.ok("install_product", testing::replays_install_args("1.0.0", game()));
    const fs::path folder = path_from_text(installed["installationPath"].get<std::string>());
    {
        SCOPED_TRACE("a folder in a recorded file's place, in a chosen folder");
        fs::remove(folder / "replays.cfg");
        write_file(folder / "replays.cfg" / "mine.txt", "the player's");
        const Snapshot before = snapshot(folder);
        auto reply = host.call("repair_product", Json{{"productId", kReplaysId}});
        EXPECT_EQ(reply["error"]["code"], "PACKAGE_SECURITY_CHECK_FAILED") << reply;
        EXPECT_EQ(reply["error"]["details"], "unsafe relative path in package metadata: replays.cfg") << reply;
        EXPECT_EQ(snapshot(folder), before);
        EXPECT_TRUE(leftovers(folder).empty());
        EXPECT_EQ(sqlite_query(database(), "SELECT count(*) FROM installation_operations"), "0\n");
    }
    host.quit();
}

// What a player does to make room: the game folder goes to another disk and
// a link takes its old place. The recorded names are not followed through
// the link, so the three commands refuse, naming both places, until the new
// place is recorded; then they work there.
TEST_F(RepairTest, AGameFolderMovedBehindALinkIsRelocatedAndThenCheckedMendedAndRemovedThere) {
    fs::create_directories(game());
    ServeHost host(dir.path());
    auto installed = host.ok("install_product", testing::replays_install_args("1.0.0", game()));
    const fs::path recorded = path_from_text(installed["installationPath"].get<std::string>());
    const Snapshot whole = snapshot(recorded);
    const fs::path disk = fs::canonical(dir.path()) / "disk2";
    fs::create_directories(disk);
    fs::rename(game(), disk / "game");
    ASSERT_TRUE(testing::make_folder_link(disk / "game", game()));
    const fs::path moved = disk / "game" / "mods" / "replays";

    const Json refused = {{"code", "PACKAGE_SECURITY_CHECK_FAILED"},
                          {"message", "Пакет не прошёл проверку безопасности."},
                          {"details", "unsafe relative path in package metadata: " + recorded.string() +
                                          " now resolves to " + moved.string()}};
    const Json product = {{"productId", kReplaysId}};
    for (const auto& [command, args] :
         {std::pair{"verify_installations", ids(kReplaysId)}, std::pair{"repair_product", product},
          std::pair{"uninstall_product", product}}) {
        EXPECT_EQ(host.call(command, args)["error"], refused) << command;
    }
    EXPECT_EQ(snapshot(moved), whole);
    EXPECT_EQ(host.call("relocate_installation", product)["error"],
              "invalid args `directory` for command `relocate_installation`: command relocate_installation missing "
              "required key directory");

    host.events.clear();
    auto relocated = host.ok("relocate_installation", Json{{"productId", kReplaysId}, {"directory", moved.string()}});
    EXPECT_EQ(relocated, (Json{{"productId", kReplaysId},
                               {"version", "1.0.0"},
                               {"installationPath", moved.string()},
                               {"relocated", true}}));
    ASSERT_FALSE(host.events.empty());
    EXPECT_EQ(host.events.back()["event"], "verification-progress");
    EXPECT_EQ(host.events.back()["payload"]["percent"], 100);
    EXPECT_EQ(sqlite_query(database(), "SELECT installation_path FROM installed_products"), moved.string() + "\n");

    EXPECT_TRUE(host.ok("verify_installations", ids(kReplaysId))[0]["ok"]);
    write_file(moved / "replays.cfg", "tampered");
    auto repaired = host.ok("repair_product", product);
    EXPECT_EQ(repaired["source"], "cache");
    EXPECT_EQ(repaired["restored"], Json::array({"replays.cfg"}));
    EXPECT_EQ(snapshot(moved), whole);
    host.ok("uninstall_product", product);
    EXPECT_FALSE(fs::exists(moved));
    EXPECT_TRUE(fs::exists(disk / "game" / "mods"));
    host.quit();
}

// A repair killed half-way leaves its operation and the files it wrote
// beside their places; the next launcher to start removes them.
TEST_F(RepairTest, WhatADeadRepairLeftIsClearedByTheNextStart) {
    fs::create_directories(game());
    fs::path folder;
    {
        ServeHost host(dir.path());
        auto installed = host.ok("install_product", testing::replays_install_args("1.0.0", game()));
        folder = path_from_text(installed["installationPath"].get<std::string>());
        host.quit();
    }
    const std::string id = "0b6f7f2e-8f2b-4d8e-9a61-2b7c0f3e5d41";
    sqlite_query(database(),
                 "INSERT INTO installation_operations (id, product_id, operation, state, journal_path) "
                 "VALUES ('" +
                     id + "', '" + kReplaysId + "', 'repair', 'repairing', '" + folder.string() + "')");
    const Snapshot whole = snapshot(folder);
    write_file(folder / "scripts" / ("replays.lua.heronwick-" + id + ".repair"), "half");
    write_file(folder / ("mine.heronwick-" + id + ".repair"), "not a recorded file's");

    ServeHost host(dir.path());
    EXPECT_TRUE(host.ok("verify_installations", ids(kReplaysId))[0]["ok"]);
    Snapshot expected = whole;
    expected["mine.heronwick-" + id + ".repair"] = "not a recorded file's";
    EXPECT_EQ(snapshot(folder), expected);
    EXPECT_EQ(sqlite_query(database(), "SELECT count(*) FROM installation_operations"), "0\n");
    host.quit();
}

}  // namespace
}  // namespace morvane
