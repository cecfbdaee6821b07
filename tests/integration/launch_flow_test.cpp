// The whole road through `morvane-launcherctl serve` against the local
// service on the build's compiled-in port: install Morvane (the stand-in),
// sign in, launch with the hand-off, watch, stop, find a copy started by
// hand, and uninstall only once it no longer runs.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include "core/build_config.hpp"
#include "ipc/runtime.hpp"
#include "support/process_support.hpp"
#include "support/temp_dir.hpp"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using launch_testing::eventually;
using launch_testing::TestProcess;

const std::string kMorv = "574bd369-00b0-44cf-b628-448fd38215cc";

// The port of the compiled-in base URL when it names this machine.
std::optional<int> local_service_port() {
    const std::string base = build_config::kApiBaseUrl;
    const std::string prefix = "https://127.0.0.1:";
    if (!base.starts_with(prefix)) return std::nullopt;
    return std::stoi(base.substr(prefix.size()));
}

// One `serve` host; requests go in as lines, answers are picked out by id
// from among the events.
class ServeHost {
public:
    explicit ServeHost(TestProcess process) : process_(std::move(process)) {}

    Json call(const std::string& command, const Json& args = Json::object()) {
        int id = ++last_id_;
        Json request = Json::object();
        request["id"] = id;
        request["command"] = command;
        request["args"] = args;
        EXPECT_TRUE(process_.write(json::to_text(request) + "\n"));
        while (auto line = process_.read_line(120s)) {
            auto message = json::parse_strict(*line);
            EXPECT_TRUE(message) << *line;
            if (message && message->contains("id") && (*message)["id"] == id) return *message;
        }
        ADD_FAILURE() << command << " got no answer";
        return Json::object();
    }
    std::optional<int> finish() {
        process_.close_stdin();
        return process_.wait(60s);
    }

private:
    TestProcess process_;
    int last_id_ = 0;
};

class LaunchFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto port = local_service_port();
        if (!port) GTEST_SKIP() << "this build talks to a service that is not on this machine";
        for (auto folder : {"home", "data", "cache", "run"}) fs::create_directories(dir / folder);
        fs::permissions(dir / "run", fs::perms::owner_all);
        auto started = launch_testing::ServiceProcess::start(dir / "service", *port);
        ASSERT_TRUE(started) << started.error();
        service.emplace(std::move(*started));
        auto host = TestProcess::start({{LAUNCHERCTL_PATH, "serve"}, environment(), true, true, std::nullopt});
        ASSERT_TRUE(host) << host.error();
        serve.emplace(std::move(*host));
    }
    void TearDown() override {
        if (!executable.empty()) launch_testing::end_all_running(executable);
        for (const auto& copy : copies) launch_testing::end_all_running(copy);
    }

    std::map<std::string, std::string> environment() const {
        return {{"HOME", (dir / "home").string()},
                {"XDG_DATA_HOME", (dir / "data").string()},
                {"XDG_CACHE_HOME", (dir / "cache").string()},
                {"XDG_RUNTIME_DIR", (dir / "run").string()},
                {"MORVANE_STANDIN_API_BASE_URL", build_config::kApiBaseUrl}};
    }
    Json runtime() { return serve->call("product_runtime", Json{{"productId", kMorv}}); }
    int running_copies() {
        int count = 0;
        for (auto pid : platform::list_process_ids()) count += process_matches_executable(pid, executable) ? 1 : 0;
        return count;
    }

    testing::TempDir dir;
    std::optional<launch_testing::ServiceProcess> service;
    std::optional<ServeHost> serve;
    fs::path executable;
    std::vector<fs::path> copies;
};

TEST_F(LaunchFlowTest, InstallSignInLaunchWatchStopAndUninstall) {
    const Json product = Json{{"productId", kMorv}};
    auto login = serve->call("auth_login", Json{{"request",
                                                 {{"email", "player@morvane.test"},
                                                  {"password", "Morvane-Demo-2024"},
                                                  {"rememberMe", false}}}});
    ASSERT_TRUE(login.contains("ok")) << login;
    auto installed = serve->call(
        "install_product",
        Json{{"request", {{"productId", kMorv}, {"productIdentifier", "morv"}, {"version", "1.4.0"}}}});
    ASSERT_TRUE(installed.contains("ok")) << installed;
    fs::path folder = installed["ok"]["installationPath"].get<std::string>();
    executable = folder / "bin" / "morvane";
    ASSERT_TRUE(fs::is_regular_file(executable));

    EXPECT_EQ(runtime()["ok"], (Json{{"productId", kMorv}, {"running", false}}));
    auto launched = serve->call("launch_product", product);
    ASSERT_EQ(launched["ok"], nullptr) << launched;
    EXPECT_EQ(runtime()["ok"]["running"], true);
    EXPECT_EQ(running_copies(), 1);

    // The same player again: nothing new starts.
    EXPECT_EQ(serve->call("launch_product", product)["ok"], nullptr);
    EXPECT_EQ(running_copies(), 1);

    EXPECT_EQ(serve->call("uninstall_product", product)["error"]["code"], "MORVANE_RUNNING");
    EXPECT_EQ(serve->call("stop_product", product)["ok"], nullptr);
    EXPECT_EQ(running_copies(), 0);
    EXPECT_EQ(runtime()["ok"]["running"], false);

    // Started by hand from its installed place, Morvane is found and stopped.
    auto by_hand = TestProcess::start({{executable.string()}, {}, false, false, std::nullopt});
    ASSERT_TRUE(by_hand);
    ASSERT_TRUE(eventually([&] {
        return process_matches_executable(by_hand->pid(), executable) && launch_testing::waits_for_signals(by_hand->pid());
    }));
    EXPECT_EQ(runtime()["ok"]["running"], true);
    auto refused = serve->call("uninstall_product", product);
    EXPECT_EQ(refused["error"],
              (Json{{"code", "MORVANE_RUNNING"},
                    {"message", "Сначала остановите Morvane кнопкой в лаунчере или завершите его через значок в трее."},
                    {"details", "Morvane is running"}}));
    EXPECT_TRUE(fs::exists(executable));
    EXPECT_EQ(serve->call("stop_product", product)["ok"], nullptr);
    auto status = by_hand->wait(0ms);
    ASSERT_TRUE(status) << "stopped before the answer";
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
    EXPECT_FALSE(other->wait(0ms));

    EXPECT_EQ(serve->call("uninstall_product", product)["ok"], product);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(runtime()["ok"]["running"], false);
    EXPECT_EQ(serve->finish(), std::optional<int>(0));
}

}  // namespace
}  // namespace morvane
