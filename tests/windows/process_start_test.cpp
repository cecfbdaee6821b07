// How a start is made on Windows, with the system's starting calls replaced:
// the environment block's order, leaving the launcher's job, and the
// elevation prompt for a program whose manifest asks for administrator
// rights. Wine starts such a program without asking (its user is an
// administrator whose processes run elevated), so only a stand-in for the
// system's answer 740 shows what the launcher does then.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "beside_this_program.hpp"
#include "platform/files.hpp"
#include "platform/processes.hpp"
#include "platform/windows/path_walk.hpp"
#include "platform/windows/process_start.hpp"
#include "platform/windows/text.hpp"
#include "support/temp_dir.hpp"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using platform::SpawnOptions;
using platform::windows::JobStanding;
using platform::windows::kElevationRequired;
using platform::windows::narrow;
using platform::windows::start_process;
using platform::windows::Starters;
using platform::windows::wide;

// ---------------------------------------------------------------- environment

std::wstring block_of(const std::vector<std::wstring>& entries) {
    std::wstring block;
    for (const auto& entry : entries) block += entry + L'\0';
    return block + L'\0';
}

std::vector<std::string> entries_of(const std::wstring& block) {
    std::vector<std::string> entries;
    for (std::size_t at = 0; at < block.size() && block[at] != L'\0';) {
        std::wstring entry(block.c_str() + at);
        at += entry.size() + 1;
        entries.push_back(narrow(entry));
    }
    return entries;
}

// The system wants the block sorted by name, ignoring case, in Unicode order
// and not by any language's rules.
TEST(EnvironmentBlockTest, IsSortedByNameIgnoringCaseWithTheOverridesInPlace) {
    struct Case {
        const char* label;
        std::vector<std::wstring> own;
        std::vector<std::pair<std::string, std::string>> overrides;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"an added variable takes its place",
         {L"=C:=C:\\games", L"ALPHA=1", L"GAMMA=3"},
         {{"BETA", "2"}},
         {"=C:=C:\\games", "ALPHA=1", "BETA=2", "GAMMA=3"}},
        {"letter case does not count",
         {L"Banana=1", L"cherry=3"},
         {{"apple", "0"}},
         {"apple=0", "Banana=1", "cherry=3"}},
        // Upper case, as the system compares: "_" (U+005F) comes after "A" to "Z".
        {"an underscore after the letters", {L"_TAIL=1", L"zeta=2", L"Alpha=3"}, {}, {"Alpha=3", "zeta=2", "_TAIL=1"}},
        // By name, not by the whole entry: "A" before "A0", although "=" comes after "0".
        {"a name before its longer names", {L"A0=1", L"A=2", L"A_B=3"}, {}, {"A=2", "A0=1", "A_B=3"}},
        {"letters beyond ASCII by their code",
         {L"\u00c4rger=1", L"Zebra=2"},
         {{"\u00e9t\u00e9", "3"}},
         {"Zebra=2", "\xc3\x84rger=1", "\xc3\xa9t\xc3\xa9=3"}},
        {"a replaced variable in its place",
         {L"PATH=C:\\", L"Temp=x", L"ComSpec=cmd"},
         {{"path", "D:\\"}},
         {"ComSpec=cmd", "path=D:\\", "Temp=x"}},
        {"nothing at all", {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto own = block_of(c.own);
        auto block = platform::windows::environment_block(own.c_str(), c.overrides);
        ASSERT_TRUE(block.has_value()) << block.error();
        EXPECT_EQ(entries_of(*block), c.expected);
        ASSERT_GE(block->size(), 2U);
        EXPECT_EQ(block->substr(block->size() - 2), std::wstring(2, L'\0'));
    }
}

// ---------------------------------------------------------------- the seam

// What the stand-ins for the system's calls were given; one test at a time.
struct Calls {
    int created = 0;
    DWORD creation_flags = 0;
    DWORD create_error = kElevationRequired;
    int shell_executed = 0;
    ULONG mask = 0;
    std::string verb, file, parameters, directory;
    int show = -1;
    DWORD shell_error = 0;  // 0: start the program for real
    JobStanding job;
};
Calls calls;

BOOL WINAPI refusing_create(LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD flags, LPVOID,
                            LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION) {
    ++calls.created;
    calls.creation_flags = flags;
    ::SetLastError(calls.create_error);
    return FALSE;
}

std::string text_of(LPCWSTR text) { return text == nullptr ? "<none>" : narrow(text); }

// Starts the program as the shell would after the player agreed: as a new
// process with the file, the parameters and the folder it was given.
BOOL WINAPI recording_shell_execute(SHELLEXECUTEINFOW* info) {
    ++calls.shell_executed;
    calls.mask = info->fMask;
    calls.verb = text_of(info->lpVerb);
    calls.file = text_of(info->lpFile);
    calls.parameters = text_of(info->lpParameters);
    calls.directory = text_of(info->lpDirectory);
    calls.show = info->nShow;
    if (calls.shell_error != 0) {
        ::SetLastError(calls.shell_error);
        return FALSE;
    }
    std::wstring command_line = L"\"" + std::wstring(info->lpFile) + L"\"";
    if (info->lpParameters != nullptr) command_line += L" " + std::wstring(info->lpParameters);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION created{};
    if (!::CreateProcessW(info->lpFile, command_line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                          info->lpDirectory, &startup, &created))
        return FALSE;
    ::CloseHandle(created.hThread);
    info->hProcess = created.hProcess;
    return TRUE;
}

JobStanding given_job() { return calls.job; }

Starters stand_ins() { return Starters{&refusing_create, &recording_shell_execute, &given_job}; }

bool running_under_wine() { return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// The program CreateProcessW was given, which it then starts for real.
std::wstring created_program;
BOOL WINAPI passing_create(LPCWSTR program, LPWSTR command_line, LPSECURITY_ATTRIBUTES process,
                           LPSECURITY_ATTRIBUTES thread, BOOL inherit, DWORD flags, LPVOID environment, LPCWSTR folder,
                           LPSTARTUPINFOW startup, LPPROCESS_INFORMATION created) {
    created_program = program == nullptr ? L"" : program;
    return ::CreateProcessW(program, command_line, process, thread, inherit, flags, environment, folder, startup,
                            created);
}

// The probe's report once it has ended well.
std::string report_at_end(HANDLE process, const fs::path& report) {
    EXPECT_EQ(::WaitForSingleObject(process, 60000), WAIT_OBJECT_0);
    DWORD code = 99;
    ::GetExitCodeProcess(process, &code);
    EXPECT_EQ(code, 0U);
    std::ifstream in(report, std::ios::binary);
    return std::string{std::istreambuf_iterator<char>(in), {}};
}

class ProcessStartTest : public ::testing::Test {
protected:
    void SetUp() override { calls = Calls{}; }
    void TearDown() override {
        ::SetEnvironmentVariableW(L"PROBE_MODE", nullptr);
        ::SetEnvironmentVariableW(L"PROBE_OUTPUT", nullptr);
    }

    SpawnOptions options(std::vector<std::string> arguments) {
        return SpawnOptions{probe_, std::move(arguments), folder_, {}, true};
    }

    testing::TempDir temp_;
    fs::path probe_ = testing::beside_this_program(PROCESS_PROBE);
    fs::path folder_ = temp_.path() / L"working folder ü";
};

// The elevated start reaches the program through the shell: its arguments
// and working folder go with it, and the launcher holds its process.
TEST_F(ProcessStartTest, AProgramThatNeedsElevationIsStartedThroughThePrompt) {
    fs::create_directory(folder_);
    // The shell's start takes the launcher's environment as it is, and the
    // probe reads its orders from there.
    auto report = temp_.path() / "report";
    ::SetEnvironmentVariableW(L"PROBE_MODE", L"report");
    ::SetEnvironmentVariableW(L"PROBE_OUTPUT", report.c_str());

    const std::vector<std::string> arguments = {"plain", "two words", "quote\"inside", "trailing\\", ""};
    auto started = start_process(options(arguments), stand_ins());
    ASSERT_TRUE(started.has_value()) << started.error();
    EXPECT_EQ(calls.created, 1);
    EXPECT_EQ(calls.shell_executed, 1);
    EXPECT_EQ(calls.verb, "runas");
    EXPECT_EQ(calls.file, narrow(fs::path(probe_).make_preferred().native()));
    EXPECT_EQ(calls.directory, narrow(fs::path(folder_).make_preferred().native()));
    EXPECT_NE(calls.mask & SEE_MASK_NOCLOSEPROCESS, 0U);
    EXPECT_NE(calls.mask & SEE_MASK_NOASYNC, 0U);
    EXPECT_EQ(calls.show, SW_SHOWNORMAL);

    ASSERT_TRUE(started->process.valid());
    EXPECT_EQ(started->id, ::GetProcessId(started->process.get()));
    // The probe's report: its arguments as the C runtime split them, then as
    // CommandLineToArgvW did, then its working folder.
    const std::string bytes = report_at_end(started->process.get(), report);
    for (const auto& argument : arguments) {
        auto field = std::to_string(argument.size()) + ":" + argument;
        EXPECT_NE(bytes.find(field), std::string::npos) << argument;
    }
    EXPECT_NE(bytes.find(narrow(fs::path(folder_).make_preferred().native())), std::string::npos) << bytes;
}

TEST_F(ProcessStartTest, OtherwiseTheSystemsAnswerStands) {
    struct Case {
        const char* label;
        bool elevate;
        std::vector<std::pair<std::string, std::string>> environment;
        DWORD create_error;
        DWORD shell_error;
        int shell_executed;
        const char* reported;
    };
    const Case cases[] = {
        // Morvane's hand-off needs the channel's variable and the process it started.
        {"not asked to elevate", false, {}, kElevationRequired, 0, 0, "(os error 740)"},
        {"variables the shell would not carry",
         true,
         {{"HERONWICK_LAUNCHER_PATH", "x"}},
         kElevationRequired,
         0,
         0,
         "(os error 740)"},
        {"another failure", true, {}, ERROR_FILE_NOT_FOUND, 0, 0, "(os error 2)"},
        {"the player declines", true, {}, kElevationRequired, ERROR_CANCELLED, 1, "(os error 1223)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        calls = Calls{};
        calls.create_error = c.create_error;
        calls.shell_error = c.shell_error;
        auto spawn = options({});
        spawn.elevate_if_required = c.elevate;
        spawn.environment = c.environment;
        auto started = start_process(spawn, stand_ins());
        ASSERT_FALSE(started.has_value());
        EXPECT_NE(started.error().find(c.reported), std::string::npos) << started.error();
        EXPECT_EQ(calls.created, 1);
        EXPECT_EQ(calls.shell_executed, c.shell_executed);
    }
}

// A product outlives the launcher even when the launcher runs in a job, as
// far as the job lets it go: asking to leave a job that does not allow it
// would fail the start.
TEST_F(ProcessStartTest, AProductLeavesTheLaunchersJobWhereTheJobAllowsIt) {
    struct Case {
        const char* label;
        JobStanding job;
        bool breaks_away;
    };
    const Case cases[] = {
        {"no job", {false, 0}, false},
        {"a job that allows leaving", {true, JOB_OBJECT_LIMIT_BREAKAWAY_OK | JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE}, true},
        {"a job that does not", {true, JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE}, false},
        // Its children leave it anyway.
        {"a job that lets every child go", {true, JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        calls = Calls{};
        calls.create_error = ERROR_NOT_SUPPORTED;
        calls.job = c.job;
        auto started = start_process(options({}), stand_ins());
        ASSERT_FALSE(started.has_value());
        EXPECT_EQ(calls.created, 1);
        EXPECT_EQ((calls.creation_flags & CREATE_BREAKAWAY_FROM_JOB) != 0, c.breaks_away);
        EXPECT_NE(calls.creation_flags & CREATE_NO_WINDOW, 0U);
    }
}

// Only the launcher's own job is asked whether it lets the product go; a job
// above it in a nested chain may refuse that with ERROR_ACCESS_DENIED, and the
// product then starts inside the job rather than not at all.
TEST_F(ProcessStartTest, ABreakawayRefusedFurtherUpTheJobsIsAskedOnceWithout) {
    calls = Calls{};
    calls.job = {true, JOB_OBJECT_LIMIT_BREAKAWAY_OK};
    calls.create_error = ERROR_ACCESS_DENIED;
    auto refused = start_process(options({}), stand_ins());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(calls.created, 2);
    EXPECT_EQ(calls.creation_flags & CREATE_BREAKAWAY_FROM_JOB, 0U);
    EXPECT_NE(calls.creation_flags & CREATE_NO_WINDOW, 0U);

    // Another failure is not asked again.
    calls = Calls{};
    calls.job = {true, JOB_OBJECT_LIMIT_BREAKAWAY_OK};
    calls.create_error = ERROR_NOT_SUPPORTED;
    ASSERT_FALSE(start_process(options({}), stand_ins()).has_value());
    EXPECT_EQ(calls.created, 1);
}

// A program whose path is past MAX_PATH goes to CreateProcessW by its short
// form: the documented form of its path holds at most MAX_PATH - 1
// characters, and nothing documents the long form "\\?\" there. (Wine
// takes a longer path as it is.) Without a short form (8.3 names turned off,
// or nothing there) the start fails with a text that says why.
TEST_F(ProcessStartTest, AProgramPastMaxPathIsStartedByItsShortForm) {
    fs::path folder = temp_.path();
    while (folder.native().size() <= 300) folder /= L"A very long folder name for the mods";
    const fs::path program = folder / probe_.filename();
    const fs::path report = temp_.path() / "report";
    SpawnOptions spawn{
        program, {"argument"}, temp_.path(), {{"PROBE_MODE", "report"}, {"PROBE_OUTPUT", narrow(report.native())}}};
    const Starters passing{&passing_create, &recording_shell_execute, &given_job};
    // The temporary folder's own removal stops at MAX_PATH.
    struct RemovedAtEnd {
        fs::path base;
        ~RemovedAtEnd() {
            auto temp = platform::Folder::open(base);
            if (!temp) {
                ADD_FAILURE() << temp.error();
                return;
            }
            auto removed = temp->remove_tree("A very long folder name for the mods", platform::WhenHeld::RetryBriefly);
            EXPECT_TRUE(removed.has_value()) << removed.error();
        }
    } removed_at_end{temp_.path()};

    auto refused = start_process(spawn, passing);
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().find("the program's path is too long for Windows to start it (at most 259 characters)"),
              std::string::npos)
        << refused.error();

    ASSERT_TRUE(platform::create_directories(folder).has_value());
    ASSERT_TRUE(
        ::CopyFileW(platform::windows::long_path(probe_).c_str(), platform::windows::long_path(program).c_str(), TRUE));
    auto started = start_process(spawn, passing);
    EXPECT_LT(created_program.size(), std::size_t{MAX_PATH}) << narrow(created_program);
    auto given = platform::canonical(fs::path(created_program));
    auto expected = platform::canonical(program);
    ASSERT_TRUE(given.has_value()) << given.error();
    ASSERT_TRUE(expected.has_value()) << expected.error();
    EXPECT_TRUE(platform::same_path(*given, *expected)) << narrow(created_program);
    // Wine 8 starts no program whose full path is past MAX_PATH, by either
    // form: its CreateProcessW loses the name on the way and answers
    // ERROR_FILE_NOT_FOUND. Windows starts it.
    if (!started && running_under_wine() && started.error() == platform::windows::error_text(ERROR_FILE_NOT_FOUND))
        return;
    ASSERT_TRUE(started.has_value()) << started.error();
    const std::string bytes = report_at_end(started->process.get(), report);
    EXPECT_NE(bytes.find("8:argument"), std::string::npos) << bytes;
}

}  // namespace
}  // namespace morvane
