// Finding Morvane by its executable and stopping it, with processes the test
// starts by hand from installed and copied executables.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include "commands/answers.hpp"
#include "commands/command_error.hpp"
#include "launch/runtime.hpp"
#include "support/installed_products.hpp"
#include "support/process_support.hpp"
#include "support/sample_catalog.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using launch_testing::eventually;
using launch_testing::gone;
using launch_testing::TestProcess;
using testing::kMorvId;

const std::string kReplays = "1f0c7e0a-6a55-4c59-9a0e-7d3f1e1b2a10";

class RuntimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("XDG_DATA_HOME", (dir / "data").c_str());
        env.set("MORVANE_PEER_LOG", nullptr);
        env.set("MORVANE_PEER_SCRIPT", nullptr);
        env.set("MORVANE_PEER_DIR", nullptr);
    }
    void TearDown() override {
        for (const auto& executable : executables) launch_testing::end_all_running(executable);
    }

    fs::path place(const fs::path& executable) {
        launch_testing::copy_executable(launch_testing::kPeerPath, executable);
        executables.push_back(executable);
        return executable;
    }
    fs::path install(const std::string& product_id, const std::string& slug) {
        fs::path folder = dir / "data" / "ru.heronwick.launcher" / "apps" / slug / "versions" / "1.0.0";
        fs::path executable = place(folder / "bin" / "morvane");
        launch_testing::record_product(product_id, slug, folder, executable);
        return executable;
    }
    // Started by hand, as from a file manager: the launcher knows nothing of it.
    TestProcess run(const fs::path& executable, std::map<std::string, std::string> environment = {}) {
        auto started = TestProcess::start({{executable.string()}, std::move(environment), false, false, std::nullopt});
        EXPECT_TRUE(started) << started.error();
        std::uint32_t pid = started->pid();
        // Until the exec the child still runs the test program, and until
        // its first steps a stop would kill it rather than ask it to end.
        EXPECT_TRUE(eventually(
            [&] { return process_matches_executable(pid, executable) && launch_testing::waits_for_signals(pid); }));
        return std::move(*started);
    }
    std::optional<TrackedProcess> tracked() { return morvane.lock().tracked(); }
    void remember(std::uint32_t process_id) {
        morvane.lock().tracked() = TrackedProcess{"some-user", process_id, std::nullopt};
    }

    testing::TempDir dir;
    testing::ScopedEnv env;
    MorvaneLaunchState morvane;
    std::vector<fs::path> executables;
};

TEST_F(RuntimeTest, AProcessMatchesItsExecutableByCanonicalPathExactly) {
    fs::path executable = place(dir / "a" / "bin" / "morvane");
    fs::path copy = place(dir / "b" / "bin" / "morvane");
    fs::create_directory_symlink(dir / "a" / "bin", dir / "linked");
    auto running = run(executable);
    const std::pair<fs::path, bool> cases[] = {
        {executable, true},
        {dir / "linked" / "morvane", true},
        {dir / "a" / "bin" / ".." / "bin" / "morvane", true},
        {copy, false},
        {dir / "a" / "bin" / "Morvane", false},
        {dir / "A" / "bin" / "morvane", false},
    };
    for (const auto& [path, matches] : cases) {
        EXPECT_EQ(process_matches_executable(running.pid(), path), matches) << path;
    }
    EXPECT_FALSE(process_matches_executable(0, executable));
    EXPECT_FALSE(process_matches_executable(4'000'000'000u, executable));
    EXPECT_EQ(find_process_by_executable(executable), running.pid());
    EXPECT_EQ(find_process_by_executable(dir / "linked" / "morvane"), running.pid());
    EXPECT_FALSE(find_process_by_executable(copy));
}

TEST_F(RuntimeTest, AnEndedButUnreapedProcessIsNotRunning) {
    fs::path self = fs::read_symlink("/proc/self/exe");
    pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    auto pid = static_cast<std::uint32_t>(child);
    ASSERT_TRUE(eventually([&] { return gone(pid); }));
    // Still there as a zombie until reaped.
    EXPECT_TRUE(fs::exists("/proc/" + std::to_string(pid)));
    EXPECT_FALSE(platform::is_process_alive(pid));
    EXPECT_FALSE(process_matches_executable(pid, self));
    ::waitpid(child, nullptr, 0);
}

TEST_F(RuntimeTest, TheScanAnswersTheLowestProcessId) {
    fs::path executable = place(dir / "a" / "bin" / "morvane");
    EXPECT_FALSE(find_process_by_executable(executable));
    auto first = run(executable);
    auto second = run(executable);
    EXPECT_EQ(find_process_by_executable(executable), std::min(first.pid(), second.pid()));
}

TEST_F(RuntimeTest, ProductRuntimeWatchesOnlyMorvane) {
    fs::path morv = install(kMorvId, "morv");
    fs::path replays = install(kReplays, "replays");
    launch_testing::record_product("no-launch-path", "morvane", dir / "data", std::nullopt);
    auto replays_running = run(replays);

    auto answer = [&](const std::string& id) {
        return json::to_text(answer_json(product_runtime(launch_testing::launcher_registry(), morvane, id).value()));
    };
    EXPECT_EQ(answer("unknown-id"), R"({"productId":"unknown-id","running":false})");
    EXPECT_EQ(answer(kReplays), R"({"productId":")" + kReplays + R"(","running":false})");
    EXPECT_EQ(answer("no-launch-path"), R"({"productId":"no-launch-path","running":false})");
    EXPECT_EQ(answer(kMorvId), R"({"productId":")" + kMorvId + R"(","running":false})");

    // A copy of Morvane's executable from another folder is not Morvane.
    auto elsewhere = run(place(dir / "elsewhere" / "morvane"));
    EXPECT_FALSE(product_runtime(launch_testing::launcher_registry(), morvane, kMorvId)->running);

    auto morv_running = run(morv);
    EXPECT_EQ(answer(kMorvId), R"({"productId":")" + kMorvId + R"(","running":true})");
}

TEST_F(RuntimeTest, ARememberedProcessIsTheFirstCandidateAndForgottenOnceItEnds) {
    fs::path morv = install(kMorvId, "morv");
    auto running = run(morv);
    remember(running.pid());
    EXPECT_TRUE(is_product_running(morvane, morv));
    ASSERT_TRUE(tracked());
    EXPECT_EQ(tracked()->process_id, running.pid());

    ASSERT_TRUE(running.terminate());
    EXPECT_FALSE(is_product_running(morvane, morv));
    EXPECT_FALSE(tracked());

    // Alive but running something else: forgotten too; the scan still finds Morvane.
    auto other = run(morv);
    remember(static_cast<std::uint32_t>(::getpid()));
    EXPECT_TRUE(is_product_running(morvane, morv));
    EXPECT_FALSE(tracked());
}

TEST_F(RuntimeTest, StopEndsMorvaneWhoeverStartedIt) {
    fs::path morv = install(kMorvId, "morv");
    auto running = run(morv);
    ASSERT_TRUE(stop_product(launch_testing::launcher_registry(), morvane, kMorvId));
    // Asked to end, it ended on its own, with exit code 0.
    auto status = running.wait(0ms);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_FALSE(product_runtime(launch_testing::launcher_registry(), morvane, kMorvId)->running);
}

TEST_F(RuntimeTest, OneStopEndsOneInstance) {
    fs::path morv = install(kMorvId, "morv");
    auto first = run(morv);
    auto second = run(morv);
    auto& lower = first.pid() < second.pid() ? first : second;
    auto& higher = first.pid() < second.pid() ? second : first;

    remember(higher.pid());
    ASSERT_TRUE(stop_product(launch_testing::launcher_registry(), morvane, kMorvId));
    EXPECT_TRUE(higher.wait(0ms));
    EXPECT_FALSE(lower.wait(0ms));
    EXPECT_FALSE(tracked());

    // Nothing remembered: the first in the process list goes.
    auto third = run(morv);
    bool lower_first = lower.pid() < third.pid();
    ASSERT_TRUE(stop_product(launch_testing::launcher_registry(), morvane, kMorvId));
    EXPECT_EQ(lower.wait(0ms).has_value(), lower_first);
    EXPECT_EQ(third.wait(0ms).has_value(), !lower_first);
    EXPECT_TRUE(product_runtime(launch_testing::launcher_registry(), morvane, kMorvId)->running);
}

TEST_F(RuntimeTest, StopRefusesWhatItDoesNotWatch) {
    fs::path replays = install(kReplays, "replays");
    launch_testing::record_product("no-launch-path", "morv", dir / "data", std::nullopt);
    auto replays_running = run(replays);
    struct Case {
        std::string id;
        std::string code;
        std::string details;
    };
    const Case cases[] = {
        {"unknown-id", "PRODUCT_NOT_INSTALLED", "product is not installed"},
        {kReplays, "EXECUTABLE_UNAVAILABLE", "installed executable is unavailable"},
        {"no-launch-path", "EXECUTABLE_UNAVAILABLE", "installed executable is unavailable"},
    };
    for (const auto& c : cases) {
        auto stopped = stop_product(launch_testing::launcher_registry(), morvane, c.id);
        ASSERT_FALSE(stopped) << c.id;
        auto record = to_command_error(LauncherError(stopped.error()));
        EXPECT_EQ(record.code, c.code);
        EXPECT_EQ(record.details, c.details);
    }
    EXPECT_FALSE(replays_running.wait(0ms));
}

TEST_F(RuntimeTest, StoppingWhatDoesNotRunForgetsAndAnswersNull) {
    fs::path morv = install(kMorvId, "morv");
    auto elsewhere = run(place(dir / "elsewhere" / "bin" / "morvane"));
    remember(4'000'000'000u);
    EXPECT_TRUE(stop_product(launch_testing::launcher_registry(), morvane, kMorvId));
    EXPECT_FALSE(tracked());
    EXPECT_FALSE(elsewhere.wait(0ms)) << "a copy from another folder is not stopped";
}

TEST_F(RuntimeTest, AStopWaitsOnlySoLongForAProcessThatIgnoresIt) {
    fs::path morv = install(kMorvId, "morv");
    auto stubborn = run(morv, {{"MORVANE_PEER_SCRIPT", "ignore_term"}});
    remember(stubborn.pid());
    auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(stop_product(launch_testing::launcher_registry(), morvane, kMorvId, 300ms));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    EXPECT_FALSE(stubborn.wait(0ms));
    EXPECT_FALSE(tracked());
}

}  // namespace
}  // namespace morvane
