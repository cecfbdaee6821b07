// list_cache and prune_cache through morvane-launcherctl serve against the
// local service: archives of installed, updated and uninstalled versions,
// partial files of transfers that died and of one that runs, and a prune
// that waits for an installation using the cache.
#include <gtest/gtest.h>

#include <set>

#include "core/paths.hpp"
#include "downloads/cache.hpp"
#include "platform/files.hpp"
#include "support/local_service.hpp"
#include "support/sample_catalog.hpp"
#include "support/scoped_env.hpp"
#include "support/serve_host.hpp"
#include "support/sqlite_query.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::kMorvId;
using testing::kReplaysId;
using testing::ServeHost;
using testing::sqlite_query;

class CacheTest : public testing::LocalServiceTest {
protected:
    void SetUp() override {
        LocalServiceTest::SetUp();
        fs::create_directories(dir / "game");
    }

    fs::path downloads() const { return dir / "cache" / "ru.heronwick.launcher" / "downloads"; }
    fs::path database() const { return dir / "data" / "ru.heronwick.launcher" / "launcher.sqlite3"; }
    // The artifact ids of the download records, with product and version.
    std::string records() {
        return sqlite_query(database(), "SELECT id, product_id, version FROM download_tasks ORDER BY id");
    }
    std::set<std::string> files() {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(downloads())) names.insert(entry.path().filename().string());
        return names;
    }
};

const Json kMorvInstall{{"request", {{"productId", kMorvId}, {"productIdentifier", "morv"}, {"version", "1.4.0"}}}};

TEST_F(CacheTest, PruneKeepsWhatAnInstalledVersionUsesAndTransfersThatRun) {
    ServeHost host(dir.path());
    host.ok("install_product", testing::replays_install_args("1.0.0", dir / "game"));
    host.ok("install_product", testing::replays_install_args("1.1.0", dir / "game"));
    host.ok("install_product", kMorvInstall);
    host.ok("uninstall_product", Json{{"productId", kMorvId}});

    auto listing = host.ok("list_cache");
    ASSERT_EQ(listing["archives"].size(), 3u) << listing;
    std::map<std::string, Json> by_version;
    std::uint64_t total = 0;
    for (const auto& archive : listing["archives"]) {
        total += archive["size"].get<std::uint64_t>();
        EXPECT_EQ(archive["size"], fs::file_size(path_from_text(archive["path"].get<std::string>())));
        by_version[archive["version"].is_string() ? archive["version"].get<std::string>() : "—"] = archive;
    }
    EXPECT_EQ(listing["totalBytes"], total);
    ASSERT_TRUE(by_version.contains("1.0.0") && by_version.contains("1.1.0") && by_version.contains("—"));
    EXPECT_EQ(by_version["1.0.0"]["productId"], kReplaysId);
    EXPECT_FALSE(by_version["1.0.0"]["inUse"]);
    EXPECT_TRUE(by_version["1.1.0"]["inUse"]);
    // Uninstalling took the record with it: nobody can say whose it was.
    EXPECT_TRUE(by_version["—"]["productId"].is_null());
    EXPECT_FALSE(by_version["—"]["inUse"]);

    // A transfer that died left its partial file; a running one holds its own.
    const std::string dead = "0d7c7b61-1f5e-4c2a-8b1d-5a4f3e2d1c0b";
    const std::string running = "9a8b7c6d-5e4f-4a3b-9c2d-1e0f9a8b7c6d";
    testing::write_bytes(downloads() / (dead + ".zip.part"), "half");
    auto held = platform::File::open_for_writing(downloads() / (running + ".zip.part"));
    ASSERT_TRUE(held && held->lock_exclusive());
    sqlite_query(database(), "INSERT INTO download_tasks (id, product_id, version, destination, status) VALUES ('" +
                                 running + "', '" + kMorvId + "', '1.4.0', 'x', 'downloading'), ('" + dead + "', '" +
                                 kMorvId + "', '1.4.0', 'y', 'downloading')");

    auto pruned = host.ok("prune_cache", Json{{"all", false}});
    std::set<std::string> removed;
    for (const auto& archive : pruned["removed"]) removed.insert(archive["artifactId"].get<std::string>());
    EXPECT_EQ(removed, (std::set<std::string>{by_version["1.0.0"]["artifactId"], by_version["—"]["artifactId"]}));
    EXPECT_EQ(pruned["freedBytes"],
              by_version["1.0.0"]["size"].get<std::uint64_t>() + by_version["—"]["size"].get<std::uint64_t>());
    EXPECT_EQ(pruned["partials"], Json::array({(downloads() / (dead + ".zip.part")).string()}));
    const std::string kept = by_version["1.1.0"]["artifactId"];
    EXPECT_EQ(files(), (std::set<std::string>{".cache.lock", kept + ".zip", running + ".zip.part"}));
    EXPECT_EQ(records(), std::string(kept) + "|" + kReplaysId + "|1.1.0\n" + running + "|" + kMorvId + "|1.4.0\n");
    // What is in use still repairs from the cache.
    fs::remove(dir / "game" / "mods" / "replays" / "replays.cfg");
    EXPECT_EQ(host.ok("repair_product", Json{{"productId", kReplaysId}})["source"], "cache");

    // --all takes the archive in use and its record too; the running
    // transfer's file and record stay.
    auto everything = host.ok("prune_cache", Json{{"all", true}});
    ASSERT_EQ(everything["removed"].size(), 1u);
    EXPECT_EQ(everything["removed"][0]["artifactId"], kept);
    EXPECT_EQ(files(), (std::set<std::string>{".cache.lock", running + ".zip.part"}));
    EXPECT_EQ(records(), running + "|" + kMorvId + "|1.4.0\n");
    EXPECT_EQ(host.ok("list_cache"), (Json{{"archives", Json::array()}, {"totalBytes", 0}}));
    host.quit();
}

TEST_F(CacheTest, APruneWaitsForAnInstallationUsingTheCache) {
    ServeHost host(dir.path());
    host.ok("install_product", testing::replays_install_args("1.0.0", dir / "game"));
    host.ok("uninstall_product", Json{{"productId", kReplaysId}});
    std::optional<CacheUse> use;
    {
        testing::ScopedEnv env;
        env.set("XDG_CACHE_HOME", (dir / "cache").c_str());
        auto shared = CacheUse::share(platform::AppFolders::resolve());
        ASSERT_TRUE(shared);
        use.emplace(std::move(*shared));
    }
    int prune = host.send("prune_cache", Json{{"all", false}});
    EXPECT_FALSE(host.answer(prune, 700ms)) << "the prune went ahead while the cache was in use";
    EXPECT_EQ(files().size(), 2u);  // the lock and the archive
    use.reset();
    auto answer = host.answer(prune);
    ASSERT_TRUE(answer && answer->contains("ok")) << (answer ? answer->dump() : "no answer");
    EXPECT_EQ((*answer)["ok"]["removed"].size(), 1u);
    host.quit();
}

}  // namespace
}  // namespace morvane
