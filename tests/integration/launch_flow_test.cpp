// The whole road through `morvane-launcherctl serve` against the local
// service on the build's compiled-in port: install Morvane (the stand-in),
// sign in, launch with the hand-off, watch, stop, find a copy started by
// hand, and uninstall only once it no longer runs.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include "core/build_config.hpp"
#include "launch/runtime.hpp"
#include "support/process_support.hpp"
#include "support/sample_catalog.hpp"
#include "support/serve_host.hpp"
#include "support/temp_dir.hpp"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using launch_testing::eventually;
using launch_testing::TestProcess;
using testing::kMorvId;

class LaunchFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!build_config::kTestHooks) GTEST_SKIP() << "only a test build can be pointed at the local service";
        // The launcher under test gets a home folder of its own, which keeps it away from the real
        // one.
        fs::create_directories(dir / "home");
        auto started = launch_testing::ServiceProcess::start(dir / "service");
        ASSERT_TRUE(started) << started.error();
        // The service has to be up before serve is made, because its address goes into the
        // launcher's environment at start.
        service.emplace(std::move(*started));
        serve.emplace(dir.path(),
                      std::map<std::string, std::string>{{"HOME", (dir / "home").string()},
                                                         {"MORVANE_TEST_API_BASE_URL", service->base_url()}});
    }
    // Ends whatever a failed assertion left running, before the temporary folder is removed. The
    // path is still empty when the test stopped before the install, and then there is nothing to
    // look for.
    void TearDown() override {
        if (!executable.empty()) launch_testing::end_all_running(executable);
        for (const auto& copy : copies) launch_testing::end_all_running(copy);
    }

    Json runtime() { return serve->call("product_runtime", Json{{"productId", kMorvId}}); }
    // Looks through every process on the system and matches by executable path, so a copy started
    // by hand counts and the same program run from another folder does not.
    int running_copies() {
        int count = 0;
        for (auto pid : platform::list_process_ids()) count += process_matches_executable(pid, executable) ? 1 : 0;
        return count;
    }

    testing::TempDir dir;
    std::optional<launch_testing::ServiceProcess> service;
    std::optional<testing::ServeHost> serve;
    fs::path executable;
    std::vector<fs::path> copies;
};

// The steps build on each other: each starts from what the previous one left installed or running,
// so their order cannot be changed freely.
TEST_F(LaunchFlowTest, InstallSignInLaunchWatchStopAndUninstall) {
    const Json product = Json{{"productId", kMorvId}};
    auto login = serve->call(
        "auth_login",
        Json{
            {"request", {{"email", "player@morvane.test"}, {"password", "Morvane-Demo-2024"}, {"rememberMe", false}}}});
    ASSERT_TRUE(login.contains("ok")) << login;
    auto installed =
        serve->call("install_product",
                    Json{{"request", {{"productId", kMorvId}, {"productIdentifier", "morv"}, {"version", "1.4.0"}}}});
    ASSERT_TRUE(installed.contains("ok")) << installed;
    fs::path folder = installed["ok"]["installationPath"].get<std::string>();
    // Set as soon as the folder is known, since running_copies and TearDown both go by this path.
    executable = folder / "bin" / "morvane";
    ASSERT_TRUE(fs::is_regular_file(executable));

    EXPECT_EQ(runtime()["ok"], (Json{{"productId", kMorvId}, {"running", false}}));
    auto launched = serve->call("launch_product", product);
    ASSERT_EQ(launched["ok"], nullptr) << launched;
    EXPECT_EQ(runtime()["ok"]["running"], true);
    EXPECT_EQ(running_copies(), 1);

    // The same player again: nothing new starts.
    EXPECT_EQ(serve->call("launch_product", product)["ok"], nullptr);
    // A count of processes is needed here: runtime would say "running" for two copies just as for
    // one.
    EXPECT_EQ(running_copies(), 1);

    EXPECT_EQ(serve->call("uninstall_product", product)["error"]["code"], "MORVANE_RUNNING");
    // Nor is it replaced while it runs: the new copy would hide the running one.
    auto reinstalled =
        serve->call("install_product",
                    Json{{"request", {{"productId", kMorvId}, {"productIdentifier", "morv"}, {"version", "1.4.0"}}}});
    EXPECT_EQ(reinstalled["error"]["code"], "MORVANE_RUNNING") << reinstalled;
    EXPECT_EQ(runtime()["ok"]["running"], true);
    EXPECT_EQ(running_copies(), 1);
    EXPECT_EQ(serve->call("stop_product", product)["ok"], nullptr);
    // Checked without waiting, so stop_product may answer only once the process has ended.
    EXPECT_EQ(running_copies(), 0);
    EXPECT_EQ(runtime()["ok"]["running"], false);

    // Started by hand from its installed place, Morvane is found and stopped.
    auto by_hand = TestProcess::start({{executable.string()}, {}, false, false, std::nullopt});
    ASSERT_TRUE(by_hand);
    // Two conditions, because a new process first shows the parent's executable, and a signal that
    // comes before the program is ready for it would kill it outright. The exit status of 0
    // expected below needs an orderly end.
    ASSERT_TRUE(eventually([&] {
        return process_matches_executable(by_hand->pid(), executable) &&
               launch_testing::waits_for_signals(by_hand->pid());
    }));
    EXPECT_EQ(runtime()["ok"]["running"], true);
    auto refused = serve->call("uninstall_product", product);
    // The whole record is compared, since the message tells the player how to get out of this
    // state.
    EXPECT_EQ(refused["error"], (Json{{"code", "MORVANE_RUNNING"},
                                      {"message",
                                       "Сначала остановите Morvane кнопкой в лаунчере или "
                                       "завершите его через значок в трее."},
                                      {"details", "Morvane is running"}}));
    EXPECT_TRUE(fs::exists(executable));
    EXPECT_EQ(serve->call("stop_product", product)["ok"], nullptr);
    // A zero wait gives the process no extra time: it must already have ended when stop_product
    // answered.
    auto status = by_hand->wait(0ms);
    ASSERT_TRUE(status) << "stopped before the answer";
    // A normal exit with status 0 shows that Morvane closed by itself and was not cut off by a
    // signal.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);

    // A copy run from another folder is someone else's program.
    fs::path copy = dir / "elsewhere" / "morvane";
    launch_testing::copy_executable(executable, copy);
    copies.push_back(copy);
    auto other = TestProcess::start({{copy.string()}, {}, false, false, std::nullopt});
    ASSERT_TRUE(other);
    ASSERT_TRUE(eventually([&] { return process_matches_executable(other->pid(), copy); }));
    EXPECT_EQ(runtime()["ok"]["running"], false);
    EXPECT_EQ(serve->call("stop_product", product)["ok"], nullptr);
    // No status after a zero wait means that the copy is still alive: the stop just before
    // succeeded without touching it.
    EXPECT_FALSE(other->wait(0ms));

    // Uninstalling goes through while the copy from the other folder still runs, because that copy
    // does not match the installed path. TearDown ends it later.
    EXPECT_EQ(serve->call("uninstall_product", product)["ok"], product);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(runtime()["ok"]["running"], false);
    EXPECT_EQ(serve->quit(), std::optional<int>(0));
}

}  // namespace
}  // namespace morvane
