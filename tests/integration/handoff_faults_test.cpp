// Hand-off peers that misbehave on the wire (a trickle, a flood) and clients
// of another local user: the launch ends in bounded time and memory, and
// nothing it started stays behind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <iostream>

#include "commands/command_error.hpp"
#include "launch/handoff.hpp"
#include "launch/launch.hpp"
#include "support/installed_products.hpp"
#include "support/launch_code_server.hpp"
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
using launch_testing::peer_events;
using testing::kMorvId;

// Peak resident memory of this process in KiB.
long peak_kib() {
    // The kernel writes this figure as a line such as "VmHWM:    5120 kB". The mark does not fall
    // when memory is freed, so the difference between two readings is how far the peak grew in
    // between.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // `substr(6)` drops the six characters of "VmHWM:"; `stol` then skips the blanks before
        // the number and stops at the unit behind it.
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    }
    return -1;
}

// Installs the scripted peer as product "morv" and signs a user in, so that a test can go through
// the whole of `launch_product`. Members are destroyed in reverse order, so `dir`, declared first,
// outlives the service and the environment changes that refer to its folders.
class HandoffFaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        launch_testing::use_launcher_folders(env, dir / "data", dir / "run");
        env.set("MORVANE_PEER_LOG", (dir / "peer.log").c_str());
        env.set("MORVANE_PEER_SCRIPT", nullptr);
        env.set("MORVANE_PEER_DIR", nullptr);
        env.set("MORVANE_PEER_FORWARD", nullptr);
        env.set("MORVANE_PEER_TRICKLE_MS", nullptr);
        fs::path folder = dir / "data" / "ru.heronwick.launcher" / "apps" / "morv" / "versions" / "1.0.0";
        // The copy inside `dir`, not the peer at `kPeerPath`: the product record and `TearDown`
        // both use this path, so they must keep naming the same file.
        executable = folder / "bin" / "morvane";
        launch_testing::copy_executable(launch_testing::kPeerPath, executable);
        launch_testing::record_product(kMorvId, "morv", folder, executable, {"bin/morvane"});
        launch_testing::sign_in(auth, "0b1e6a3c-1d2e-4f50-8a6b-7c8d9e0f1a2b", "token-a");
    }
    // The case that succeeds leaves its peer running, and the test body does not end it; this
    // does.
    void TearDown() override { launch_testing::end_all_running(executable); }

    testing::TempDir dir;
    testing::ScopedEnv env;
    launch_testing::LaunchCodeServer service;
    AuthState auth;
    MorvaneLaunchState morvane;
    fs::path executable;
};

// Each case is one full launch, and the cases share `morvane` and the peer log. The successful
// case has to stay last: it leaves a tracked process behind, while a failing case expects none.
TEST_F(HandoffFaultTest, APeerThatTricklesOrFloodsIsCutOffInTimeAndEnded) {
    const std::string framing = "invalid Morvane authentication protocol at ";
    struct Case {
        const char* script;
        const char* trickle_ms;
        HandoffLimits limits;
        std::string code;  // empty: the hand-off succeeds
        std::string details;
        // Holds for the whole launch as seen from outside, so it has to be larger than the limit
        // that is meant to end the case.
        std::chrono::milliseconds bound;
    };
    // The three limits are for the connection, the challenge and the confirmation, in that order.
    // A flood is reported as 8193 bytes however much was sent, because reading stops one byte past
    // the largest message of 8192. In the last case about 110 bytes at 1 ms each take far less
    // than the 10 s allowed.
    const Case cases[] = {
        // About 110 bytes at 40 ms each cannot make a one-second limit: the
        // limit holds for the whole message, not for each byte.
        {"trickle",
         "40",
         {10s, 1s, 10s},
         "MORVANE_AUTH_TIMEOUT",
         "Morvane authentication timed out during challenge",
         4s},
        {"flood",
         nullptr,
         {},
         "MORVANE_PROTOCOL_MISMATCH",
         framing + "challenge: invalid message framing: bytes=8193, newline_terminated=false",
         5s},
        {"flood_after_code",
         nullptr,
         {},
         "MORVANE_PROTOCOL_MISMATCH",
         framing + "confirmation: invalid message framing: bytes=8193, newline_terminated=false",
         5s},
        // One byte per read still makes a message.
        {"trickle", "1", {10s, 10s, 10s}, "", "", 10s},
    };
    for (const auto& c : cases) {
        // `trickle_ms` is null for the floods, and a `std::string` must not be built from a null
        // pointer.
        SCOPED_TRACE(std::string(c.script) + (c.trickle_ms ? std::string(" ") + c.trickle_ms + " ms" : ""));
        env.set("MORVANE_PEER_SCRIPT", c.script);
        env.set("MORVANE_PEER_TRICKLE_MS", c.trickle_ms);
        // Read again for each case, since the peak carries over: a case is charged only for growth
        // beyond what the earlier ones reached.
        long peak_before = peak_kib();
        auto started = std::chrono::steady_clock::now();
        auto outcome = launch_product(launch_testing::launcher_registry(), auth, morvane, kMorvId,
                                      LaunchSettings{service.config(), c.limits});
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        auto starts = peer_events(dir / "peer.log", "start");
        ASSERT_FALSE(starts.empty());
        // The log keeps the starts of earlier cases too, so the last entry is the peer of this
        // one.
        auto peer = starts.back().pid;
        std::cout << c.script << ": " << took.count() << " ms, peak memory +" << peak_kib() - peak_before << " KiB\n";
        EXPECT_LT(took, c.bound);
        // 64 * 1024 KiB is 64 MiB.
        EXPECT_LT(peak_kib() - peak_before, 64 * 1024);
        // Holds for success as well as failure: the channel's folder and socket are gone once the
        // launch returns.
        EXPECT_TRUE(fs::is_empty(dir / "run"));
        if (c.code.empty()) {
            ASSERT_TRUE(outcome) << outcome.error().display();
            EXPECT_EQ(morvane.lock().tracked()->process_id, peer);
            // A successful outcome holds no error, so the checks below must not run for it.
            continue;
        }
        ASSERT_FALSE(outcome);
        auto record = to_command_error(LauncherError(outcome.error()));
        EXPECT_EQ(record.code, c.code);
        EXPECT_EQ(record.details, c.details);
        EXPECT_TRUE(gone(peer)) << "the peer outlived its failed hand-off";
        EXPECT_FALSE(morvane.lock().tracked());
    }
}

// A client of another local user, run as "nobody": it cannot reach the
// channel as the launcher makes it, and with the folders opened up by hand
// it is still refused before anything is read from it.
TEST(LocalChannelUserTest, AClientOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "running a client as another user needs root";
    if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv is missing";
    testing::TempDir dir;
    testing::ScopedEnv env;
    // Other users may pass through `dir` (0711) and write to `log`, but cannot enter `run` (0700).
    // The peer can therefore report what happened to it even though the channel is out of its
    // reach.
    fs::create_directories(dir / "run");
    fs::permissions(dir / "run", fs::perms::owner_all);
    fs::create_directories(dir / "log");
    fs::permissions(dir / "log", fs::perms::all);
    fs::permissions(dir.path(), fs::perms(0711));
    env.set("XDG_RUNTIME_DIR", (dir / "run").c_str());
    env.set("MORVANE_PEER_LOG", (dir / "log" / "peer.log").c_str());
    env.set("MORVANE_PEER_SCRIPT", "accept");
    env.set("MORVANE_PEER_DIR", nullptr);
    // Both hand-offs are expected to end before a launch code is asked for, so this client only
    // has to exist.
    auto api = ApiClient::create(ApiConfig{"https://127.0.0.1:9/api/v1", testing::kCaFile});
    ASSERT_TRUE(api);
    // setpriv changes the user and then becomes the peer by exec, which keeps the process id;
    // `peer->pid()` is thus the process that connects. Clearing the groups keeps group rights of
    // root from opening the folders to it.
    auto as_nobody = [&](const std::string& channel) {
        return launch_testing::TestProcess::start(
            {{"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
              launch_testing::kPeerPath.string(), "--heronwick-auth-channel", channel},
             {},
             false,
             false,
             std::nullopt});
    };
    auto log = dir / "log" / "peer.log";

    {
        auto channel = open_launch_channel();
        ASSERT_TRUE(channel);
        auto peer = as_nobody(channel->name());
        ASSERT_TRUE(peer) << peer.error();
        // Waiting for the start first keeps the peer's start-up out of the two-second connection
        // limit below, and tells a peer that cannot run here from one that was kept out.
        if (!eventually([&] { return !peer_events(log, "start").empty(); }, 10s))
            GTEST_SKIP() << "the peer does not run as nobody here";
        auto outcome = run_handoff(*channel, peer->pid(), *api, "token", HandoffLimits{2s, 1s, 1s});
        ASSERT_FALSE(outcome);
        EXPECT_EQ(to_command_error(LauncherError(outcome.error())).details,
                  "Morvane authentication timed out during connection");
        ASSERT_TRUE(eventually([&] { return !peer_events(log, "connect_failed").empty(); }, 10s));
        // 13 is EACCES on Linux: the peer was stopped by the folder's permissions, not by a
        // missing socket.
        EXPECT_EQ(peer_events(log, "connect_failed")[0].rest, "errno=13");
    }
    {
        // Declared outside the inner block so that the process handle outlives the channel: the
        // checks after that block need the channel closed and the peer's log complete.
        std::optional<launch_testing::TestProcess> peer;
        {
            auto channel = open_launch_channel();
            ASSERT_TRUE(channel);
            fs::path socket = channel->name();
            // Connecting to a socket by path takes search permission on each folder above it and
            // write permission on the socket itself, so all three have to be opened.
            fs::permissions(dir / "run", fs::perms(0711));
            fs::permissions(socket.parent_path(), fs::perms(0711));
            fs::permissions(socket, fs::perms(0666));
            auto started = as_nobody(channel->name());
            ASSERT_TRUE(started) << started.error();
            peer.emplace(std::move(*started));
            // Even the process the launcher expects is refused when its user differs.
            auto outcome = run_handoff(*channel, peer->pid(), *api, "token", HandoffLimits{10s, 1s, 1s});
            ASSERT_FALSE(outcome);
            EXPECT_EQ(to_command_error(LauncherError(outcome.error())).code, "MORVANE_PROCESS_MISMATCH");
        }
        // The channel closed: the peer's wait for a code ends empty.
        ASSERT_TRUE(eventually([&] { return !peer_events(log, "code").empty(); }, 10s));
        EXPECT_EQ(peer_events(log, "code").back().rest, "line=") << "the launcher sent it something";
        // The single entry is from the first block. A second one would mean that this peer never
        // connected, and the refusal above would have proved nothing.
        EXPECT_EQ(peer_events(log, "connect_failed").size(), 1u);
    }
}

}  // namespace
}  // namespace morvane
