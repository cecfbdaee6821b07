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
