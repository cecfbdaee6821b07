// Drives the real morvane-launcherctl binary as a script or support engineer would.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace {

struct Run {
    int exit_code;
    std::string out;
};

// Runs a shell command line, capturing stdout; stderr is discarded.
Run run(const std::string& command_line) {
    Run result{-1, {}};
    FILE* pipe = popen((command_line + " 2>/dev/null").c_str(), "r");
    if (!pipe) return result;
    std::array<char, 4096> buffer;
    while (auto n = fread(buffer.data(), 1, buffer.size(), pipe)) result.out.append(buffer.data(), n);
    int status = pclose(pipe);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

const std::string kCtl = LAUNCHERCTL_PATH;

TEST(LauncherctlTest, InvokeUnknownCommand) {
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
    for (const char* args : {"", " frobnicate", " invoke", " invoke a b c", " invoke nope '{'", " serve extra"}) {
        EXPECT_EQ(run(kCtl + args).exit_code, 2) << args;
    }
    auto help = run(kCtl + " --help");
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("serve"), std::string::npos);
}

TEST(LauncherctlTest, ServeAnswersEachLineAndExitsAtEndOfInput) {
    auto r = run("printf '%s\\n' '{\"id\":1,\"command\":\"nope\"}' 'garbage' | " + kCtl + " serve");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out,
              "{\"id\":1,\"error\":\"Command nope not found\"}\n"
              "{\"id\":null,\"error\":\"invalid request: parse error at line 1, column 1: syntax error while "
              "parsing value - invalid literal; last read: 'g'\"}\n");
}

}  // namespace
