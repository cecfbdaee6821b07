// launch_product with real processes: a scripted Morvane (the peer program)
// installed in a temporary data folder, a scripted service for the launch
// code, and the real local channel.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>
#include <thread>

#include "launch/launch.hpp"
#include "launch/runtime.hpp"
#include "support/installed_products.hpp"
#include "support/launch_code_server.hpp"
#include "support/launcher_errors.hpp"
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
using launch_testing::kFakeLaunchCode;
using launch_testing::peer_events;
using testing::kMorvId;

// Recorded by install() under the slug "replays", which makes it the example of a product started
// without the hand-off.
const std::string kReplays = "1f0c7e0a-6a55-4c59-9a0e-7d3f1e1b2a10";
const std::string kUserA = "0b1e6a3c-1d2e-4f50-8a6b-7c8d9e0f1a2b";
const std::string kUserB = "9a8b7c6d-5e4f-4a3b-9c2d-1e0f9a8b7c6d";

// launch_product runs inside this test process, so the launcher path handed to Morvane is the test
// binary itself.
std::string own_executable() { return fs::read_symlink("/proc/self/exe").string(); }

// Calls the launch functions directly and watches the peer from outside, through the lines it
// writes to a log file. The environment is how a test tells the peer where to write and how to
// behave, so variables must be set before the launch they are meant for.
class LaunchTest : public ::testing::Test {
protected:
    void SetUp() override {
        launch_testing::use_launcher_folders(env, dir / "data", runtime_dir());
        env.set("MORVANE_PEER_LOG", log().c_str());
        // Cleared so that values from the surrounding shell cannot change how the peer behaves; a
        // test sets just the ones it needs.
        env.set("MORVANE_PEER_SCRIPT", nullptr);
        env.set("MORVANE_PEER_DIR", nullptr);
        env.set("MORVANE_PEER_FORWARD", nullptr);
        env.set("HERONWICK_LAUNCHER_PATH", nullptr);
    }
    // Peers outlive the launch that started them, so each installed executable is looked up and
    // its processes are ended before the folder goes.
    void TearDown() override {
        for (const auto& executable : executables) launch_testing::end_all_running(executable);
    }

    fs::path runtime_dir() const { return dir / "run"; }
    fs::path log() const { return dir / "peer.log"; }
    fs::path apps() const { return dir / "data" / "ru.heronwick.launcher" / "apps"; }

    // The peer as the product's executable, recorded as the installer would.
    fs::path install(const std::string& product_id, const std::string& slug) {
        fs::path folder = apps() / slug / "versions" / "1.0.0";
        fs::path executable = folder / "bin" / "morvane";
        launch_testing::copy_executable(launch_testing::kPeerPath, executable);
        // Noted before the product is recorded, so TearDown knows the path even if a later step
        // fails.
        executables.push_back(executable);
        launch_testing::record_product(product_id, slug, folder, executable, {"bin/morvane"});
        return executable;
    }

    // Goes through the scripted service with the default limits unless a test shortens them. A
    // test that needs a bad address has to call launch_product itself.
    std::expected<void, LauncherError> launch(const std::string& product_id, HandoffLimits limits = {}) {
        return launch_product(launch_testing::launcher_registry(), auth, morvane, product_id,
                              LaunchSettings{service.config(), limits});
    }

    // Returns a copy taken under the lock, so changing the result does not change what the
    // launcher remembers; a test that wants that writes through morvane.lock().
    std::optional<TrackedProcess> tracked() { return morvane.lock().tracked(); }
    // The log grows through the whole test, so the count includes earlier launches and the last
    // entry is the newest.
    std::vector<launch_testing::PeerEvent> starts() { return peer_events(log(), "start"); }

    testing::TempDir dir;
    testing::ScopedEnv env;
    launch_testing::LaunchCodeServer service;
    AuthState auth;
    MorvaneLaunchState morvane;
    std::vector<fs::path> executables;
};

using testing::expect_failure;

TEST(MorvaneProductTest, OnlyTheTwoExactSlugsAreMorvane) {
    // The match is exact: other letter case, a trailing space, a longer name and the shorter "mor"
    // all fail.
    const std::pair<const char*, bool> cases[] = {
        {"morvane", true}, {"morv", true},      {"Morvane", false}, {"MORV", false},
        {"morv ", false},  {"morvane2", false}, {"mor", false},     {"", false},
    };
    for (const auto& [slug, morvane_program] : cases) {
        InstalledProduct product;
        // The slug is the one field filled in, which shows that the decision needs nothing else.
        product.slug = slug;
        EXPECT_EQ(is_morvane_product(product), morvane_program) << '"' << slug << '"';
    }
}

TEST_F(LaunchTest, AProductMissingFromTheRegistryHasNoExecutable) {
    expect_failure(launch(kMorvId), "EXECUTABLE_UNAVAILABLE", "installed executable is unavailable");
    // Signing in changes nothing: a missing product is reported as such and not as a missing
    // session.
    launch_testing::sign_in(auth, kUserA, "token-a");
    expect_failure(launch(kMorvId), "EXECUTABLE_UNAVAILABLE", "installed executable is unavailable");
}

TEST_F(LaunchTest, TheExecutableMustBeAFileInsideTheInstallation) {
    // With a session in place, the Morvane rounds cannot stop at AUTHENTICATION_REQUIRED, so the
    // path is what gets judged.
    launch_testing::sign_in(auth, kUserA, "token-a");
    fs::path base = dir / "games";
    fs::create_directories(base / "tool" / "bin");
    fs::create_directories(base / "tool-extra" / "bin");
    fs::create_directories(base / "outside");
    launch_testing::copy_executable(launch_testing::kPeerPath, base / "tool" / "bin" / "tool");
    // "tool-extra" begins with the same letters as "tool", so a plain comparison of strings would
    // take its files for files inside the installation. The check has to go by whole folder names.
    launch_testing::copy_executable(launch_testing::kPeerPath, base / "tool-extra" / "bin" / "tool");
    launch_testing::copy_executable(launch_testing::kPeerPath, base / "outside" / "tool");
    // By its name the link lies inside the installation, but its target does not, so links have to
    // be followed before the comparison.
    fs::create_symlink(base / "outside" / "tool", base / "tool" / "bin" / "linked");
    const std::string missing_file = "file operation failed: No such file or directory (os error 2)";
    struct Case {
        const char* name;
        fs::path installation;
        std::optional<fs::path> launch;
        std::string code;
        std::string details;
    };
    // The first five cases give a path that is absent or is judged unfit: "tool/../outside/tool",
    // for one, leads to "outside/tool" and so out of the installation. In the last two something
    // on the way does not exist, and the file system's own error is passed on under a different
    // code.
    const Case cases[] = {
        {"no launch path", base / "tool", std::nullopt, "EXECUTABLE_UNAVAILABLE",
         "installed executable is unavailable"},
        {"up and out", base / "tool", base / "tool" / ".." / "outside" / "tool", "EXECUTABLE_UNAVAILABLE",
         "installed executable is unavailable"},
        {"a link out", base / "tool", base / "tool" / "bin" / "linked", "EXECUTABLE_UNAVAILABLE",
         "installed executable is unavailable"},
        {"a folder", base / "tool", base / "tool" / "bin", "EXECUTABLE_UNAVAILABLE",
         "installed executable is unavailable"},
        {"a sibling sharing the name's start", base / "tool", base / "tool-extra" / "bin" / "tool",
         "EXECUTABLE_UNAVAILABLE", "installed executable is unavailable"},
        {"installation folder gone", base / "gone", base / "gone" / "tool", "LOCAL_OPERATION_FAILED", missing_file},
        {"executable gone", base / "tool", base / "tool" / "bin" / "gone", "LOCAL_OPERATION_FAILED", missing_file},
    };
    // Run for both kinds of product, since the same path rules and the same codes must hold with
    // and without the hand-off.
    for (const std::string slug : {"replays", "morv"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(slug + ": " + c.name);
            launch_testing::record_product(kMorvId, slug, c.installation, c.launch);
            expect_failure(launch(kMorvId), c.code, c.details);
        }
    }
    EXPECT_TRUE(starts().empty());
}

TEST_F(LaunchTest, MorvaneNeedsASignedInPlayerAndAServiceAddress) {
    install(kMorvId, "morvane");
    expect_failure(launch(kMorvId), "AUTHENTICATION_REQUIRED", "authentication is required to launch this product");
    launch_testing::sign_in(auth, kUserA, "token-a");
    // Bypasses the launch helper, which would always put in the scripted service's address.
    auto outcome = launch_product(launch_testing::launcher_registry(), auth, morvane, kMorvId,
                                  LaunchSettings{ApiConfig{"::not a url::", ""}, {}});
    expect_failure(outcome, "API_REQUEST_FAILED", "invalid API URL");
    // Both refusals must come before a process is started, or a failed launch would leave Morvane
    // open without a player.
    EXPECT_TRUE(starts().empty());
    EXPECT_FALSE(tracked());
}

TEST_F(LaunchTest, OtherProductsStartBareInTheirFolderAndAreForgotten) {
    env.set("HERONWICK_LAUNCHER_PATH", "/preset/by/the/player");
    fs::path executable = install(kReplays, "replays");
    ASSERT_TRUE(launch(kReplays));  // no session needed
    // Waiting is needed because there is no hand-off: launch may return before the peer has
    // written its first line.
    ASSERT_TRUE(eventually([&] { return starts().size() == 1; }));
    auto started = starts()[0];
    // The player's own launcher path passes through unchanged here, while a Morvane launch
    // replaces it. The arguments hold nothing but the executable, and the working folder is the
    // executable's own.
    EXPECT_EQ(started.rest, "args=[\"" + executable.string() + "\"] cwd=" + executable.parent_path().string() +
                                " launcher_path=/preset/by/the/player");
    EXPECT_FALSE(tracked());
    // An empty runtime folder shows that no channel is left behind for a product that does not use
    // one.
    EXPECT_TRUE(fs::is_empty(runtime_dir()));
    // It cannot read a host's requests nor write into its answers, and gets
    // nothing else the launcher holds open.
    auto streams = peer_events(log(), "streams");
    ASSERT_EQ(streams.size(), 1u);
    // Both output streams go to the launcher's error stream, which descriptor 2 of this process
    // stands for, and so stay out of the answers on standard output.
    EXPECT_EQ(streams[0].rest, "stdin=/dev/null stdout=" + fs::read_symlink("/proc/self/fd/2").string() +
                                   " stderr=" + fs::read_symlink("/proc/self/fd/2").string() + " inherited=none");

    // Ended, it is reaped at once: no zombie is left under its id.
    ::kill(static_cast<pid_t>(started.pid), SIGTERM);
    // A zombie keeps its entry under /proc, so the entry's disappearance proves that the process
    // was reaped and not merely ended.
    EXPECT_TRUE(eventually([&] { return !fs::exists("/proc/" + std::to_string(started.pid)); }));
}

TEST_F(LaunchTest, AProductThatEndsAtOnceIsReaped) {
    env.set("MORVANE_PEER_SCRIPT", "exit");
    install(kReplays, "replays");
    // Nothing is remembered for such a product, so three launches make three processes, where a
    // second Morvane launch for the same player makes none.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(launch(kReplays));
    ASSERT_TRUE(eventually([&] { return starts().size() == 3; }));
    for (const auto& started : starts())
        EXPECT_TRUE(eventually([&] { return !fs::exists("/proc/" + std::to_string(started.pid)); }));
}

TEST_F(LaunchTest, MorvaneReceivesTheHandOffAndIsRememberedForThatPlayer) {
    env.set("HERONWICK_LAUNCHER_PATH", "/preset/by/the/player");
    // The variable's name counts whatever its letter case.
    env.set("heronwick_launcher_path", "/another/spelling");
    env.set("Heronwick_Launcher_Path", "/and/a/third");
    fs::path executable = install(kMorvId, "morv");
    launch_testing::sign_in(auth, kUserA, "token-a");
    auto outcome = launch(kMorvId);
    ASSERT_TRUE(outcome) << outcome.error().display();

    // No waiting here: a Morvane launch returns after the hand-off, and by then the peer has long
    // written its start line.
    ASSERT_EQ(starts().size(), 1u);
    auto started = starts()[0];
    std::smatch parts;
    // Splits the line into arguments, working folder and launcher path. The last two are matched
    // as text without spaces, so the temporary folder's path must not contain any.
    ASSERT_TRUE(std::regex_match(started.rest, parts, std::regex(R"(args=(\[.*\]) cwd=(\S+) launcher_path=(\S+))")))
        << started.rest;
    Json args = json::parse_strict(parts[1].str()).value();
    ASSERT_EQ(args.size(), 3u);
    EXPECT_EQ(args[0], executable.string());
    EXPECT_EQ(args[1], "--heronwick-auth-channel");
    // The channel's path has two varying parts: six characters in the folder name and 32
    // hexadecimal digits in the socket name. No fixed path could therefore be compared here.
    EXPECT_TRUE(
        std::regex_match(args[2].get<std::string>(),
                         std::regex(runtime_dir().string() + "/heronwick-\\w{6}/heronwick-morvane-v1-[0-9a-f]{32}")))
        << args[2];
    EXPECT_EQ(parts[2].str(), executable.parent_path().string());
    EXPECT_EQ(parts[3].str(), own_executable());
    auto environment = peer_events(log(), "environment");
    ASSERT_EQ(environment.size(), 1u);
    // Of the three spellings set above one name is left, and the check before this shows that it
    // holds the launcher's path and none of the preset values.
    EXPECT_EQ(environment[0].rest, "launcher_path_names=HERONWICK_LAUNCHER_PATH");

    auto codes = peer_events(log(), "code");
    ASSERT_EQ(codes.size(), 1u);
    // Compared as text and not as parsed JSON, so the order of the keys and the spacing are fixed
    // as well.
    EXPECT_EQ(codes[0].rest, std::string(R"(line={"version":1,"type":"auth_code","product_code":"morvane","code":")") +
                                 kFakeLaunchCode + R"(","expires_in":60})");
    ASSERT_EQ(service.received().size(), 1u);
    EXPECT_EQ(service.received()[0].authorization, "Bearer token-a");
    // The channel's folder must be gone by the time launch answers, even though Morvane itself
    // keeps running.
    EXPECT_TRUE(fs::is_empty(runtime_dir()));
    ASSERT_TRUE(tracked());
    EXPECT_EQ(tracked()->user_id, kUserA);
    EXPECT_EQ(tracked()->process_id, started.pid);

    // Running for this player already: nothing new is started or asked for.
    ASSERT_TRUE(launch(kMorvId));
    // Both counts stay at 1: the remembered process is alive and belongs to the same player, so
    // neither a new copy nor a new code is needed.
    EXPECT_EQ(starts().size(), 1u);
    EXPECT_EQ(service.received().size(), 1u);

    EXPECT_TRUE(product_runtime(launch_testing::launcher_registry(), morvane, kMorvId)->running);
    ASSERT_TRUE(stop_product(launch_testing::launcher_registry(), morvane, kMorvId));
    EXPECT_TRUE(gone(started.pid));
    // The peer wrote this line itself, which a process ended by SIGKILL could not have done: the
    // stop asks first.
    EXPECT_EQ(peer_events(log(), "term").size(), 1u);
    EXPECT_FALSE(tracked());
    EXPECT_FALSE(product_runtime(launch_testing::launcher_registry(), morvane, kMorvId)->running);
}

TEST_F(LaunchTest, AFailedHandOffLeavesNothingRunningAndNothingRemembered) {
    install(kMorvId, "morv");
    launch_testing::sign_in(auth, kUserA, "token-a");
    // The "close" case ends the connection without sending anything, so the reader reports 0 bytes
    // and no closing newline.
    const std::string protocol = "invalid Morvane authentication protocol at ";
    struct Case {
        const char* script;
        HandoffLimits limits;
        int service_status;
        std::string code;
        std::string details;
    };
    // The limits stand for connection, challenge and confirmation, in that order. Each timeout
    // case cuts just the phase where its script hangs to 500 ms and leaves 10 s for the others, so
    // the phase named in the error is sure to be the intended one. {10s, 500ms, 10s}, for example,
    // can only run out early in the challenge.
    const Case cases[] = {
        {"silent",
         {500ms, 10s, 10s},
         200,
         "MORVANE_AUTH_TIMEOUT",
         "Morvane authentication timed out during connection"},
        {"hang_after_connect",
         {10s, 500ms, 10s},
         200,
         "MORVANE_AUTH_TIMEOUT",
         "Morvane authentication timed out during challenge"},
        {"hang_after_code",
         {10s, 10s, 500ms},
         200,
         "MORVANE_AUTH_TIMEOUT",
         "Morvane authentication timed out during confirmation"},
        {"close",
         {},
         200,
         "MORVANE_PROTOCOL_MISMATCH",
         protocol + "challenge: invalid message framing: bytes=0, newline_terminated=false"},
        {"reject", {}, 200, "MORVANE_AUTH_REJECTED", "Morvane rejected launcher authentication"},
        {"accept", {}, 503, "MORVANE_AUTH_API_FAILED", ApiError::http_status(503, "{}").display()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        env.set("MORVANE_PEER_SCRIPT", c.script);
        // The service keeps its last scripted answer between rounds, so each round sets its own.
        if (c.service_status == 200) {
            service.answer_code(kFakeLaunchCode);
        } else {
            service.answer(c.service_status, "{}");
        }
        // Earlier rounds have left their lines in the log, so the check is for one more start and
        // not for a fixed number.
        auto before = starts().size();
        expect_failure(launch(kMorvId, c.limits), c.code, c.details);
        ASSERT_EQ(starts().size(), before + 1);
        // Ended before the command answered.
        EXPECT_TRUE(gone(starts().back().pid));
        // Had the failed process been remembered, the next round could have found it instead of
        // starting a fresh one.
        EXPECT_FALSE(tracked());
        EXPECT_TRUE(fs::is_empty(runtime_dir()));
    }
}

TEST_F(LaunchTest, ARunningMorvaneTakesOverTheHandOffForAnotherPlayer) {
    env.set("MORVANE_PEER_DIR", dir.path().c_str());
    install(kMorvId, "morv");
    launch_testing::sign_in(auth, kUserA, "token-a");
    ASSERT_TRUE(launch(kMorvId));
    // The first copy keeps running through the whole test; the later ones are measured against its
    // id.
    const std::uint32_t leader = starts()[0].pid;

    // The user is held by reference, which works because both ids are constants that outlive the
    // cases.
    struct Case {
        const char* forward;
        const std::string& user;
    };
    // The extra copy hands the channel on and exits, or lingers until ended.
    for (const Case& c : {Case{"exit", kUserB}, Case{"stay", kUserA}}) {
        SCOPED_TRACE(c.forward);
        env.set("MORVANE_PEER_FORWARD", c.forward);
        // Each round signs in the player who is not remembered at that moment: B while A is, then
        // A while B is. The same player again would be answered at once, with no new copy. The
        // token carries the user's id so that the request can be traced to this sign-in.
        launch_testing::sign_in(auth, c.user, "token-" + c.user);
        auto outcome = launch(kMorvId);
        ASSERT_TRUE(outcome) << outcome.error().display();
        std::uint32_t copy = starts().back().pid;
        EXPECT_NE(copy, leader);
        EXPECT_TRUE(gone(copy));
        EXPECT_EQ(peer_events(log(), "forwarded").back().pid, copy);
        // The extra copy logged the forwarding, but the result comes from the first one: the
        // hand-off was finished by the instance that goes on running.
        EXPECT_EQ(peer_events(log(), "result").back().pid, leader);
        ASSERT_TRUE(tracked());
        EXPECT_EQ(tracked()->user_id, c.user);
        EXPECT_EQ(tracked()->process_id, leader);
        EXPECT_EQ(service.received().back().authorization, "Bearer token-" + c.user);
    }

    // A copy that answers itself is the wrong process: refused, ended, and the
    // running instance stays as it was remembered.
    env.set("MORVANE_PEER_FORWARD", "self");
    // Player A is the one remembered after the loop, so B is needed to bring about another
    // hand-off.
    launch_testing::sign_in(auth, kUserB, "token-b");
    auto before = service.received().size();
    expect_failure(launch(kMorvId), "MORVANE_PROCESS_MISMATCH",
                   "Morvane IPC client identity does not match the expected process");
    EXPECT_TRUE(gone(starts().back().pid));
    EXPECT_FALSE(gone(leader));
    // The identity is checked before a launch code is requested, so the wrong process costs no
    // request and sees no code.
    EXPECT_EQ(service.received().size(), before);
    ASSERT_TRUE(tracked());
    EXPECT_EQ(tracked()->user_id, kUserA);
    EXPECT_EQ(tracked()->process_id, leader);
}

// Morvane launched for a player, then ended from outside.
class EndedLaunchTest : public LaunchTest {
protected:
    void SetUp() override {
        // The base setup comes first, because install and launch need its folders and environment.
        LaunchTest::SetUp();
        install(kMorvId, "morv");
        launch_testing::sign_in(auth, kUserA, "token-a");
        ASSERT_TRUE(launch(kMorvId));
        auto first = starts()[0].pid;
        ::kill(static_cast<pid_t>(first), SIGKILL);
        // Waits until the process has really ended, or the launch in the test body might still
        // find it alive. The launcher's memory of it is left as it was.
        ASSERT_TRUE(eventually([&] { return gone(first); }));
    }
};

TEST_F(EndedLaunchTest, ARememberedProcessThatEndedIsForgottenAndMorvaneStartsAgain) {
    ASSERT_TRUE(launch(kMorvId));
    // A second start proves the point: for the same player a living process would have been
    // reused, and the count would have stayed at 1.
    ASSERT_EQ(starts().size(), 2u);
    EXPECT_EQ(tracked()->process_id, starts()[1].pid);
}

// Its id is taken by another process once it has ended; the remembered
// Morvane is known by the process the launcher started, not by the number.
TEST_F(EndedLaunchTest, ARememberedIdTakenByAnotherProcessDoesNotPassForMorvane) {
    // As if the system had handed the id on: this test process lives under it.
    morvane.lock().tracked()->process_id = static_cast<std::uint32_t>(::getpid());

    ASSERT_TRUE(launch(kMorvId));
    // The test process is alive under the remembered id, so a check by number alone would have
    // reported Morvane as running and started nothing.
    ASSERT_EQ(starts().size(), 2u);
    EXPECT_EQ(tracked()->process_id, starts()[1].pid);
}

TEST_F(LaunchTest, LaunchesIssuedTogetherRunOneAfterTheOther) {
    install(kMorvId, "morv");
    launch_testing::sign_in(auth, kUserA, "token-a");
    std::expected<void, LauncherError> outcomes[3];
    std::vector<std::thread> launches;
    // Each thread writes to its own slot of the array, so the results need no lock; they are read
    // after all threads have been joined.
    for (auto& outcome : outcomes) launches.emplace_back([&] { outcome = launch(kMorvId); });
    for (auto& t : launches) t.join();
    for (const auto& outcome : outcomes) EXPECT_TRUE(outcome) << outcome.error().display();
    // Whichever launch goes first makes the whole hand-off. The other two wait, then find Morvane
    // running for the same player and succeed without a start or a request of their own.
    EXPECT_EQ(starts().size(), 1u);
    EXPECT_EQ(service.received().size(), 1u);
}

TEST_F(LaunchTest, StartAndChannelFailures) {
    launch_testing::sign_in(auth, kUserA, "token-a");
    fs::path morv = install(kMorvId, "morv");
    fs::path replays = install(kReplays, "replays");
    // Mode 0644 leaves the file in place but not executable, so it passes the path checks and
    // fails at the start itself. Morvane has its own code for that, other products get the general
    // one.
    fs::permissions(morv, fs::perms(0644));
    fs::permissions(replays, fs::perms(0644));
    expect_failure(launch(kMorvId), "MORVANE_START_FAILED", "cannot start Morvane: Permission denied (os error 13)");
    // The failed start must not leave a channel folder behind.
    EXPECT_TRUE(fs::is_empty(runtime_dir()));
    expect_failure(launch(kReplays), "LOCAL_OPERATION_FAILED",
                   "file operation failed: Permission denied (os error 13)");

    // Made executable again, so the missing runtime folder is the only obstacle left.
    fs::permissions(morv, fs::perms(0755));
    // Short enough for a socket path, and absent.
    env.set("XDG_RUNTIME_DIR", "/morvane-missing-runtime");
    expect_failure(launch(kMorvId), "MORVANE_IPC_UNAVAILABLE",
                   "cannot create the protected Morvane IPC channel: No such file or directory (os error 2)");
    // Neither kind of failure let a process run; in the last case the channel is refused before
    // Morvane is started.
    EXPECT_TRUE(starts().empty());
    EXPECT_FALSE(tracked());
}

}  // namespace
}  // namespace morvane
