// Drives the real morvane-launcherctl binary as a script or support engineer would.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <array>
#include <cstdio>
#include <string>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "registry/registry.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// What one command left behind. An exit_code of -1 means it could not be started or did not exit
// normally, so it matches none of the codes expected below.
struct Run {
    int exit_code;
    std::string out;
};

// Runs a shell command line, capturing stdout; stderr goes where it is
// told, by default nowhere.
Run run(const std::string& command_line, const std::string& errors = "/dev/null") {
    Run result{-1, {}};
    // The redirection is added at the very end, so in a pipeline it covers only the last command.
    // It also empties the file first: a second run with the same path shows that run's errors
    // alone.
    FILE* pipe = popen((command_line + " 2>" + errors).c_str(), "r");
    if (!pipe) return result;
    std::array<char, 4096> buffer;
    while (auto n = fread(buffer.data(), 1, buffer.size(), pipe)) result.out.append(buffer.data(), n);
    // Closing waits for the shell to end, and comes after reading to end of file so that the
    // command never writes into a closed pipe.
    int status = pclose(pipe);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

const std::string kCtl = LAUNCHERCTL_PATH;

TEST(LauncherctlTest, InvokeUnknownCommand) {
    // A failed command still answers on stdout, as a JSON string with its quotes and a newline.
    auto r = run(kCtl + " invoke nope");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "\"Command nope not found\"\n");
}

TEST(LauncherctlTest, AccountCommandsCheckTheirArgumentsAndSession) {
    struct Case {
        const char* invocation;
        int exit_code;
        const char* out;
    };
    // The first three fail on their arguments, before any session matters. The next three pass
    // that check and fail for want of a session, while logging out succeeds without one.
    const Case cases[] = {
        {R"(invoke auth_login '{"request":{"email":"a@b","password":"p","remember_me":true}}')", 1,
         "\"invalid args `request` for command `auth_login`: missing member `rememberMe`\"\n"},
        {"invoke auth_login", 1,
         "\"invalid args `request` for command `auth_login`: command auth_login missing required key request\"\n"},
        {R"(invoke auth_update_profile '{"request":{"nickname":"n","playerId":null}}')", 1,
         "\"invalid args `request` for command `auth_update_profile`: invalid type: null, expected a string at "
         "member `playerId`\"\n"},
        {"invoke auth_refresh_profile", 1, "\"authenticated session is unavailable\"\n"},
        {"invoke auth_refresh_session", 1, "\"authenticated session is unavailable\"\n"},
        {R"(invoke auth_change_password '{"request":{"currentPassword":"a","newPassword":"b","newPasswordConfirmation":"b"}}')",
         1, "\"authenticated session is unavailable\"\n"},
        {"invoke auth_logout", 0, "{\"status\":\"anonymous\",\"user\":null,\"pendingEmail\":null}\n"},
    };
    for (const auto& c : cases) {
        auto r = run(kCtl + " " + c.invocation);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.invocation;
        EXPECT_EQ(r.out, c.out) << c.invocation;
    }
}

TEST(LauncherctlTest, UsageErrorsExitTwo) {
    // An unknown command alone exits 1, as above, but with the malformed '{' it exits 2:
    // unreadable arguments count as wrong usage whatever the command.
    for (const char* args : {"", " frobnicate", " invoke", " invoke a b c", " invoke nope '{'", " serve extra"}) {
        EXPECT_EQ(run(kCtl + args).exit_code, 2) << args;
    }
    // With stderr discarded, finding the text also shows that help goes to stdout.
    auto help = run(kCtl + " --help");
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("serve"), std::string::npos);
}

TEST(LauncherctlTest, ServeAnswersEachLineAndExitsAtEndOfInput) {
    // printf repeats its format for each argument, so serve gets two lines and then end of input.
    // The pipeline's exit code is that of serve.
    auto r = run("printf '%s\\n' '{\"id\":1,\"command\":\"nope\"}' 'garbage' | " + kCtl + " serve");
    EXPECT_EQ(r.exit_code, 0);
    // A readable request gets its own id back; one that cannot be parsed is answered under null,
    // and neither changes the exit code.
    EXPECT_EQ(r.out,
              "{\"id\":1,\"error\":\"Command nope not found\"}\n"
              "{\"id\":null,\"error\":\"invalid request: parse error at line 1, column 1: syntax error while "
              "parsing value - invalid literal; last read: 'g'\"}\n");
}

}  // namespace

// Each way in settles what launchers that died left before it does its
// work; what it cannot settle is a line on stderr, and the work goes on.
TEST(LauncherctlTest, EveryEntrySettlesWhatDeadRunsLeftAndReportsWhatItCannot) {
    morvane::testing::TempDir dir;
    const fs::path data = dir / "data";
    const std::string id = "4e0a2b1c-6d5f-4b82-9dce-3f4a5b6c7d8e";
    const std::string product = "49823fce-9fa4-4891-af9e-37b3608313c1";
    // The staging folder stands beside the target "replays", its name built from the operation's
    // id.
    const fs::path staging = dir / "game" / (".heronwick-" + id + ".staging");
    // Set in front of the command, these reach only that one process and keep it inside the
    // temporary folder.
    const std::string environment =
        "XDG_DATA_HOME='" + data.string() + "' XDG_CACHE_HOME='" + (dir / "cache").string() + "' ";
    const std::string errors = (dir / "stderr").string();

    struct Entry {
        const char* invocation;
        int exit_code;
    };
    // The same exit code is expected before and after settling, so an unsettled operation must not
    // alter a command's own result.
    const Entry entries[] = {
        {"invoke product_runtime '{\"productId\":\"49823fce-9fa4-4891-af9e-37b3608313c1\"}'", 0},
        {"serve </dev/null", 0},
        {"status replays", 1},
    };
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.invocation);
        // Both names are cleared because a pass ends with a real "game" folder, or with a link if
        // it stopped early.
        fs::remove_all(dir / "game");
        fs::remove_all(dir / "game-real");
        auto registry = morvane::Registry::open_in(data / "ru.heronwick.launcher");
        ASSERT_TRUE(registry);
        // An installation killed while unpacking; its folder's parent is a
        // link at first, so it cannot be settled.
        fs::create_directories(staging / "part");
        // The recorded target still resolves after this, but through a link.
        fs::rename(dir / "game", dir / "game-real");
        fs::create_directory_symlink(dir / "game-real", dir / "game");
        ASSERT_TRUE(registry->begin_operation(
            morvane::InstallationOperation{id, product, "install", "extracting", (dir / "game" / "replays").string()}));

        EXPECT_EQ(run(environment + kCtl + " " + entry.invocation, errors).exit_code, entry.exit_code);
        std::ifstream in(errors);
        std::stringstream shown;
        shown << in.rdbuf();
        EXPECT_NE(shown.str().find("morvane-launcherctl: an interrupted install of " + product + " at " +
                                   (dir / "game" / "replays").string() +
                                   " could not be settled: unsafe relative path in package metadata: " +
                                   (dir / "game").string() + "\n"),
                  std::string::npos)
            << shown.str();
        // Refusing must leave the unpacked files where they are.
        EXPECT_TRUE(fs::exists(dir / "game-real" / staging.filename()));

        // This removes the link alone, and has to come first: a folder cannot be renamed onto a
        // link.
        fs::remove(dir / "game");
        fs::rename(dir / "game-real", dir / "game");
        EXPECT_EQ(run(environment + kCtl + " " + entry.invocation, errors).exit_code, entry.exit_code);
        EXPECT_FALSE(fs::exists(staging));
        // The registry opened before the runs must see what the other process wrote. An empty list
        // also lets the next pass record the same id again.
        auto left = registry->list_operations();
        ASSERT_TRUE(left);
        EXPECT_TRUE(left->empty());
    }
}
