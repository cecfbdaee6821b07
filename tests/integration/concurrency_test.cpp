// Commands in flight together through morvane-launcherctl serve, which runs
// each request as its own task, against the local service.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "core/sha256.hpp"
#include "support/installed_products.hpp"
#include "support/local_service.hpp"
#include "support/process_support.hpp"
#include "support/sample_catalog.hpp"
#include "support/scoped_env.hpp"
#include "support/serve_host.hpp"
#include "support/sqlite_query.hpp"
#include "support/temp_dir.hpp"
#include "support/test_controls.hpp"
#include "support/zip_builder.hpp"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using launch_testing::eventually;
using launch_testing::peer_events;
using testing::is_install_phase;
using testing::kMorvId;
using testing::kReplaysId;
using testing::ServeHost;
using testing::sqlite_query;

class ConcurrencyTest : public ::testing::Test {
protected:
    void SetUp() override {
        service = std::make_unique<testing::LocalService>(dir / "service", true);
        ASSERT_TRUE(service->ready()) << "the local service did not start";
        fs::create_directories(dir / "game");
        env.set("XDG_DATA_HOME", (dir / "data").c_str());
    }

    fs::path database() const { return dir / "data" / "ru.heronwick.launcher" / "launcher.sqlite3"; }

    void add_fault(const Json& fault) { testing::add_fault(service->port(), fault); }

    // The registry's files of a product are exactly the regular files of its
    // folder, with their sizes and checksums.
    void expect_registry_matches_disk(const std::string& product_id) {
        auto row = sqlite_query(
            database(), "SELECT installation_path FROM installed_products WHERE product_id = '" + product_id + "'");
        ASSERT_FALSE(row.empty()) << product_id << " is not recorded";
        fs::path root = row.substr(0, row.size() - 1);
        std::string on_disk;
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (!entry.is_regular_file()) continue;
            auto bytes = testing::read_bytes(entry.path());
            files[fs::relative(entry.path(), root).string()] =
                Sha256::hex_of(bytes) + "|" + std::to_string(bytes.size());
        }
        for (const auto& [path, sum] : files) on_disk += path + "|" + sum + "\n";
        EXPECT_EQ(
            sqlite_query(database(), "SELECT relative_path, sha256, size FROM installed_files WHERE product_id = '" +
                                         product_id + "' ORDER BY relative_path"),
            on_disk);
        for (const auto& entry : fs::directory_iterator(root.parent_path()))
            EXPECT_FALSE(entry.path().filename().string().starts_with(".heronwick-")) << entry.path();
    }

    Json replays_args(const std::string& version) const { return testing::replays_install_args(version, dir / "game"); }

    testing::TempDir dir;
    testing::ScopedEnv env;
    std::unique_ptr<testing::LocalService> service;
};

TEST_F(ConcurrencyTest, InstallsOfDifferentProductsRunSideBySide) {
    ServeHost host(dir.path());
    auto catalog = host.call("get_catalog");
    ASSERT_TRUE(catalog.contains("ok")) << catalog;
    Json wickstats;
    for (const auto& product : catalog["ok"]["products"])
        if (product["slug"] == "wickstats") wickstats = product;
    ASSERT_TRUE(wickstats.is_object());
    const std::string wickstats_id = wickstats["id"].get<std::string>();

    // Both transfers are held up, so each must have begun before either ends.
    add_fault(Json{{"kind", "delay"}, {"delay_ms", 1500}, {"path", "downloads/"}, {"times", 2}});
    int first = host.send(
        "install_product",
        Json{{"request",
              {{"productId", wickstats_id}, {"productIdentifier", "wickstats"}, {"version", wickstats["version"]}}}});
    int second = host.send("install_product", replays_args("1.1.0"));
    auto a = host.answer(first);
    auto b = host.answer(second);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->contains("ok")) << *a;
    ASSERT_TRUE(b->contains("ok")) << *b;
    std::vector<std::string> order;
    for (const auto& e : host.events)
        if (e["event"] == "installation-progress" && e["payload"]["phase"] != "completed")
            order.push_back(e["payload"]["phase"]);
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order[0], "downloading");
    EXPECT_EQ(order[1], "downloading") << "the second install waited for the first";

    expect_registry_matches_disk(wickstats_id);
    expect_registry_matches_disk(kReplaysId);
    EXPECT_EQ(sqlite_query(database(), "SELECT slug FROM installed_products ORDER BY slug"), "replays\nwickstats\n");
    host.quit();
}

TEST_F(ConcurrencyTest, TwoInstallsOfOneProductLeaveTheRegistryAgreeingWithTheDisk) {
    ServeHost host(dir.path());
    ASSERT_TRUE(host.call("install_product", replays_args("1.0.0")).contains("ok"));
    std::ostringstream figures;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        int first = host.send("install_product", replays_args("1.1.0"));
        int second = host.send("install_product", replays_args("1.1.0"));
        auto a = host.answer(first);
        auto b = host.answer(second);
        ASSERT_TRUE(a && b);
        // Nothing serialises them: one may find the other's folder in its way.
        int succeeded = 0;
        for (const auto& reply : {*a, *b}) {
            if (reply.contains("ok")) {
                ++succeeded;
            } else {
                EXPECT_EQ(reply["error"]["code"], "LOCAL_OPERATION_FAILED") << reply;
            }
        }
        EXPECT_GE(succeeded, 1);
        figures << "round " << round << ": " << succeeded << " of 2 succeeded\n";
        EXPECT_EQ(sqlite_query(database(), std::string("SELECT version FROM installed_products WHERE product_id = '") +
                                               kReplaysId + "'"),
                  "1.1.0\n");
        expect_registry_matches_disk(kReplaysId);
    }
    std::cout << figures.str();
    host.quit();
}

TEST_F(ConcurrencyTest, TheCatalogAnswersWhileAnInstallWaitsForTheService) {
    ServeHost host(dir.path());
    add_fault(Json{{"kind", "delay"}, {"delay_ms", 2000}, {"path", "downloads/"}});
    int install = host.send("install_product", replays_args("1.0.0"));
    ASSERT_TRUE(host.wait_event([](const Json& e) { return is_install_phase(e, "downloading", kReplaysId); }, 30s));
    int catalog = host.send("get_catalog");
    auto listed = host.answer(catalog);
    ASSERT_TRUE(listed);
    EXPECT_FALSE(host.answers.contains(install)) << "the catalog waited for the install";
    ASSERT_TRUE(listed->contains("ok")) << *listed;
    EXPECT_EQ((*listed)["ok"]["products"].size(), 4u);
    auto installed = host.answer(install);
    ASSERT_TRUE(installed);
    EXPECT_TRUE(installed->contains("ok")) << *installed;
    host.quit();
}

// Morvane launches through the serve host: the scripted peer installed as the
// stand-in product, a real sign-in at the local service.
class MorvaneConcurrencyTest : public ConcurrencyTest {
protected:
    void SetUp() override {
        if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr)
            GTEST_SKIP() << "no D-Bus session: run through scripts/with-test-session";
        ConcurrencyTest::SetUp();
        fs::path folder = dir / "data" / "ru.heronwick.launcher" / "apps" / "morv" / "versions" / "1.4.0";
        executable = folder / "bin" / "morvane";
        launch_testing::copy_executable(launch_testing::kPeerPath, executable);
        launch_testing::record_product(kMorvId, "morv", folder, executable, {"bin/morvane"}, "1.4.0");
    }
    void TearDown() override {
        if (!executable.empty()) launch_testing::end_all_running(executable);
        (void)std::system("secret-tool clear target Morvane.Launcher.RefreshToken 2>/dev/null");
    }

    std::unique_ptr<ServeHost> signed_in_host(const std::string& script) {
        auto host = std::make_unique<ServeHost>(
            dir.path(), std::map<std::string, std::string>{{"MORVANE_PEER_SCRIPT", script},
                                                           {"MORVANE_PEER_LOG", (dir / "peer.log").string()},
                                                           {"MORVANE_PEER_DIR", ""}});
        auto session = host->call(
            "auth_login",
            Json{{"request",
                  {{"email", "player@morvane.test"}, {"password", "Morvane-Demo-2024"}, {"rememberMe", false}}}});
        EXPECT_EQ(session["ok"]["status"], "authenticated") << session;
        return host;
    }

    fs::path executable;
};

TEST_F(MorvaneConcurrencyTest, RuntimePollsWaitForAHandOffAndAnswerAfterIt) {
    auto host = signed_in_host("silent");
    auto started = std::chrono::steady_clock::now();
    int launch = host->send("launch_product", Json{{"productId", kMorvId}});
    ASSERT_TRUE(eventually([&] { return !peer_events(dir / "peer.log", "start").empty(); }));
    std::vector<int> polls;
    for (int i = 0; i < 3; ++i) {
        polls.push_back(host->send("product_runtime", Json{{"productId", kMorvId}}));
        std::this_thread::sleep_for(1s);
    }
    // Not Morvane's: answered without the lock.
    int other = host->send("product_runtime", Json{{"productId", kReplaysId}});
    auto other_answer = host->answer(other, 5s);
    ASSERT_TRUE(other_answer) << "a poll for another product waited for the hand-off";
    EXPECT_EQ((*other_answer)["ok"]["running"], false);
    EXPECT_FALSE(host->answers.contains(launch));

    auto launched = host->answer(launch, 30s);
    ASSERT_TRUE(launched);
    EXPECT_EQ((*launched)["error"]["code"], "MORVANE_AUTH_TIMEOUT") << *launched;
    auto waited = host->answered_at[launch] - started;
    EXPECT_GE(waited, 9s);
    for (int id : polls) {
        auto reply = host->answer(id, 10s);
        ASSERT_TRUE(reply);
        EXPECT_EQ((*reply)["ok"], (Json{{"productId", kMorvId}, {"running", false}})) << *reply;
        // The lock goes with the launch's task, a moment before its answer is
        // written: a poll may answer first, but never within the wait.
        EXPECT_GE(host->answered_at[id] - started, 9s) << "a poll answered during the hand-off";
    }
    EXPECT_TRUE(launch_testing::gone(peer_events(dir / "peer.log", "start")[0].pid));
    host->quit();
}

TEST_F(MorvaneConcurrencyTest, LaunchesIssuedTogetherRunOneAfterTheOther) {
    auto host = signed_in_host("accept");
    std::vector<int> launches;
    for (int i = 0; i < 3; ++i) launches.push_back(host->send("launch_product", Json{{"productId", kMorvId}}));
    for (int id : launches) {
        auto reply = host->answer(id, 60s);
        ASSERT_TRUE(reply);
        EXPECT_TRUE(reply->contains("ok") && (*reply)["ok"].is_null()) << *reply;
    }
    auto starts = peer_events(dir / "peer.log", "start");
    ASSERT_EQ(starts.size(), 1u) << "a second Morvane was started";
    EXPECT_EQ(peer_events(dir / "peer.log", "result").size(), 1u);
    EXPECT_EQ(host->call("product_runtime", Json{{"productId", kMorvId}})["ok"]["running"], true);
    EXPECT_TRUE(host->call("stop_product", Json{{"productId", kMorvId}}).contains("ok"));
    EXPECT_TRUE(eventually([&] { return launch_testing::gone(starts[0].pid); }));
    host->quit();
}

}  // namespace
}  // namespace morvane
