// The Windows processes of the platform layer, checked through a child of
// the test's own (process_probe.cpp) that reports what it was given, and
// through the system's own calls as another program would see them.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "beside_this_program.hpp"
#include "platform/files.hpp"
#include "platform/processes.hpp"
#include "platform/windows/text.hpp"
#include "support/temp_dir.hpp"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::ChildProcess;
using platform::SpawnOptions;
using platform::windows::narrow;
using platform::windows::wide;

std::string utf8(const fs::path& path) { return narrow(fs::path(path).make_preferred().native()); }

// Sets a variable of the test's own environment, the one a child inherits,
// and removes it again.
class ScopedVariable {
public:
    ScopedVariable(std::wstring name, const std::wstring& value) : name_(std::move(name)) {
        ::SetEnvironmentVariableW(name_.c_str(), value.c_str());
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;
    ~ScopedVariable() { ::SetEnvironmentVariableW(name_.c_str(), nullptr); }

private:
    std::wstring name_;
};

struct Report {
    std::vector<std::string> runtime_arguments;  // wmain's argv
    std::vector<std::string> shell_arguments;    // CommandLineToArgvW's
    std::string working_folder;
    std::vector<std::string> environment;

    std::vector<std::string> variables_named(std::string_view name) const {
        std::vector<std::string> found;
        for (const auto& entry : environment) {
            auto entry_name = entry.substr(0, entry.find('=', 1));
            if (::CompareStringOrdinal(wide(entry_name).c_str(), -1, wide(name).c_str(), -1, TRUE) == CSTR_EQUAL)
                found.push_back(entry);
        }
        return found;
    }
};

// Reads the probe's fields: each is its length, a colon and the bytes.
class FieldReader {
public:
    explicit FieldReader(std::string bytes) : bytes_(std::move(bytes)) {}
    std::string next() {
        auto colon = bytes_.find(':', at_);
        if (colon == std::string::npos) throw std::runtime_error("the report ends early");
        auto length = std::stoul(bytes_.substr(at_, colon - at_));
        std::string field = bytes_.substr(colon + 1, length);
        at_ = colon + 1 + length;
        return field;
    }
    std::vector<std::string> list() {
        auto count = std::stoul(next());
        std::vector<std::string> items;
        for (unsigned long i = 0; i < count; ++i) items.push_back(next());
        return items;
    }

private:
    std::string bytes_;
    std::size_t at_ = 0;
};

using Environment = std::vector<std::pair<std::string, std::string>>;

class ProcessesTest : public ::testing::Test {
protected:
    SpawnOptions options(std::vector<std::string> arguments, const std::string& mode, Environment extra = {}) {
        Environment environment{{"PROBE_MODE", mode}, {"PROBE_OUTPUT", utf8(report_file_)}};
        environment.insert(environment.end(), extra.begin(), extra.end());
        return SpawnOptions{probe_, std::move(arguments), temp_.path(), std::move(environment)};
    }

    // Runs the probe to its end and reads its report.
    Report report_of(const SpawnOptions& spawn) {
        fs::remove(report_file_);
        auto child = ChildProcess::spawn(spawn);
        EXPECT_TRUE(child.has_value()) << child.error();
        if (!child) return {};
        EXPECT_TRUE(child->wait(60s));
        EXPECT_EQ(exit_code(child->id()), 0U);
        std::ifstream in(report_file_, std::ios::binary);
        FieldReader reader{std::string(std::istreambuf_iterator<char>(in), {})};
        Report report;
        report.runtime_arguments = reader.list();
        report.shell_arguments = reader.list();
        report.working_folder = reader.next();
        report.environment = reader.list();
        return report;
    }

    // The exit code as the system gives it to anyone who asks.
    static std::optional<DWORD> exit_code(std::uint32_t process_id) {
        HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
        if (process == nullptr) return std::nullopt;
        DWORD code = 0;
        bool read = ::GetExitCodeProcess(process, &code);
        ::CloseHandle(process);
        if (!read) return std::nullopt;
        return code;
    }

    // A child that the test may end and let go of.
    std::optional<ChildProcess> start(const SpawnOptions& spawn) {
        auto child = ChildProcess::spawn(spawn);
        if (!child) {
            ADD_FAILURE() << child.error();
            return std::nullopt;
        }
        return std::move(*child);
    }

    static bool listed(std::uint32_t process_id) {
        auto ids = platform::list_process_ids();
        return std::find(ids.begin(), ids.end(), process_id) != ids.end();
    }

    testing::TempDir temp_;
    fs::path probe_ = testing::beside_this_program(PROCESS_PROBE);
    fs::path report_file_ = temp_ / "report";
};

TEST_F(ProcessesTest, OwnExecutablePathNamesThisProgram) {
    auto self = platform::own_executable_path();
    ASSERT_TRUE(self.has_value()) << self.error();
    EXPECT_TRUE(self->is_absolute());
    EXPECT_EQ(self->filename(), fs::path(L"windows_process_tests.exe"));
    EXPECT_TRUE(fs::is_regular_file(*self));
}

// Arguments as a program would receive them, whichever of the two usual
// ways it splits its command line.
TEST_F(ProcessesTest, ArgumentsArriveExactlyAsPassed) {
    const std::vector<std::string> tricky = {
        "plain",
        "",
        "with space",
        "  two leading, two trailing  ",
        "tab\tinside",
        "new\nline",
        "vertical\vtab",
        "\"",
        "\"\"",
        "quote\"inside",
        "\"quoted\"",
        "a\"\"b",
        "\\",
        "\\\\",
        "back\\slash",
        "trailing\\",
        "trailing two\\\\",
        "no space trailing\\\\",
        "\\\"",
        "a\\\\\"b",
        "a\\\\\\\"b c",
        "C:\\Program Files\\Morvane\\",
        "\\\\server\\share\\folder with space\\",
        "%PATH% ^& | < > ( ) !",
        "*?",
        "=",
        "--heronwick-auth-channel",
        "\\\\.\\pipe\\morvane-launch-0123",
        "Привет, мир",
        "日本語のテキスト",
        "emoji 🎮 outside the basic plane",
        "",
    };
    auto report = report_of(options(tricky, "report"));
    std::vector<std::string> expected{utf8(probe_)};
    expected.insert(expected.end(), tricky.begin(), tricky.end());
    EXPECT_EQ(report.runtime_arguments, expected);
    EXPECT_EQ(report.shell_arguments, expected);
}

TEST_F(ProcessesTest, NoArgumentsAndOnlyAnEmptyOne) {
    auto none = report_of(options({}, "report"));
    EXPECT_EQ(none.runtime_arguments, std::vector<std::string>{utf8(probe_)});
    EXPECT_EQ(none.shell_arguments, std::vector<std::string>{utf8(probe_)});

    auto empty = report_of(options({""}, "report"));
    std::vector<std::string> expected{utf8(probe_), ""};
    EXPECT_EQ(empty.runtime_arguments, expected);
    EXPECT_EQ(empty.shell_arguments, expected);
}

// A program path with spaces and letters outside ASCII, as an installation
// folder may have.
TEST_F(ProcessesTest, ProgramInAFolderWithSpacesAndNonAsciiLetters) {
    auto folder = temp_.path() / L"Игры с пробелами";
    fs::create_directory(folder);
    auto copy = folder / L"probe copy ü.exe";
    fs::copy_file(probe_, copy);
    auto spawn = options({"one", "two words"}, "report");
    spawn.program = copy;
    auto report = report_of(spawn);
    std::vector<std::string> expected{utf8(copy), "one", "two words"};
    EXPECT_EQ(report.runtime_arguments, expected);
    EXPECT_EQ(report.shell_arguments, expected);
}

TEST_F(ProcessesTest, StartsInTheWorkingFolder) {
    auto folder = temp_.path() / L"working folder ÄÖ";
    fs::create_directory(folder);
    auto spawn = options({}, "report");
    spawn.working_directory = folder;
    auto report = report_of(spawn);
    EXPECT_TRUE(platform::same_path(fs::path(wide(report.working_folder)), folder)) << report.working_folder;
}

// A process's working folder holds at most MAX_PATH - 2 characters whatever
// the program's manifest says, so a longer one goes by its short form.
// Windows fails CreateProcessW for a longer one; Wine starts the program in
// its Windows folder instead, which the folder the probe reports shows.
TEST_F(ProcessesTest, StartsInAWorkingFolderPastMaxPathByItsShortForm) {
    auto folder = temp_.path();
    while (folder.native().size() <= 300) folder /= L"Очень длинное имя папки с модификациями";
    ASSERT_TRUE(platform::create_directories(folder).has_value());
    auto spawn = options({}, "report");
    spawn.working_directory = folder;
    auto report = report_of(spawn);
    EXPECT_LE(wide(report.working_folder).size(), std::size_t{MAX_PATH - 2}) << report.working_folder;
    auto started_in = platform::canonical(fs::path(wide(report.working_folder)));
    auto expected = platform::canonical(folder);
    ASSERT_TRUE(started_in.has_value()) << started_in.error();
    ASSERT_TRUE(expected.has_value()) << expected.error();
    EXPECT_TRUE(platform::same_path(*started_in, *expected)) << report.working_folder;
    // The temporary folder's own removal stops at MAX_PATH. The probe's
    // working folder may be held a moment after it ended.
    auto temp = platform::Folder::open(temp_.path());
    ASSERT_TRUE(temp.has_value()) << temp.error();
    auto removed = temp->remove_tree("Очень длинное имя папки с модификациями", platform::WhenHeld::RetryBriefly);
    EXPECT_TRUE(removed.has_value()) << removed.error();
}

// A folder that is not there has no short form either: the start fails
// with a text that says why, before anything is started.
TEST_F(ProcessesTest, AWorkingFolderPastMaxPathWithoutAShortFormIsRefusedClearly) {
    auto folder = temp_.path();
    while (folder.native().size() <= 300) folder /= L"Очень длинное имя папки с модификациями";
    auto spawn = options({}, "report");
    spawn.working_directory = folder;
    auto child = ChildProcess::spawn(spawn);
    ASSERT_FALSE(child.has_value());
    EXPECT_NE(child.error().find("too long for Windows to start a program in it"), std::string::npos) << child.error();
}

TEST_F(ProcessesTest, EnvironmentIsTheLaunchersWithOverridesReplacingAnyLetterCase) {
    ScopedVariable mixed(L"Morvane_Probe_Case", L"old");
    ScopedVariable lower(L"morvane_probe_lower", L"old");
    ScopedVariable kept(L"MORVANE_PROBE_KEPT", L"kept as it was");
    ScopedVariable accented(L"MORVANE_PRÜFUNG", L"old");
    auto report = report_of(options({}, "report",
                                    {{"MORVANE_PROBE_CASE", "new"},
                                     {"MORVANE_PROBE_LOWER", "new too"},
                                     {"morvane_prüfung", "neu"},
                                     {"MORVANE_PROBE_ADDED", "значение ✓"},
                                     {"MORVANE_PROBE_EMPTY", ""}}));

    EXPECT_EQ(report.variables_named("MORVANE_PROBE_CASE"), std::vector<std::string>{"MORVANE_PROBE_CASE=new"});
    EXPECT_EQ(report.variables_named("MORVANE_PROBE_LOWER"), std::vector<std::string>{"MORVANE_PROBE_LOWER=new too"});
    EXPECT_EQ(report.variables_named("MORVANE_PRÜFUNG"), std::vector<std::string>{"morvane_prüfung=neu"});
    EXPECT_EQ(report.variables_named("MORVANE_PROBE_KEPT"),
              std::vector<std::string>{"MORVANE_PROBE_KEPT=kept as it was"});
    EXPECT_EQ(report.variables_named("MORVANE_PROBE_ADDED"),
              std::vector<std::string>{"MORVANE_PROBE_ADDED=значение ✓"});
    EXPECT_EQ(report.variables_named("MORVANE_PROBE_EMPTY"), std::vector<std::string>{"MORVANE_PROBE_EMPTY="});
    // The rest of the launcher's environment goes along.
    EXPECT_EQ(report.variables_named("PATH").size(), 1U);
}

// CreateProcessW wants the block sorted by name, ignoring case: the
// variables the launcher adds stand in their places, not after the rest.
// Wine puts variables of its own into every new process's block, after the
// others, so only the test's own are looked at.
TEST_F(ProcessesTest, TheChildsEnvironmentIsSortedByNameIgnoringCase) {
    ScopedVariable b(L"MORVANE_SORT_B", L"inherited");
    ScopedVariable d(L"morvane_sort_d", L"inherited");
    auto report = report_of(
        options({}, "report", {{"MORVANE_SORT_E", "added"}, {"Morvane_Sort_C", "added"}, {"MORVANE_SORT_A", "added"}}));
    std::vector<std::string> names;
    for (const auto& entry : report.environment) {
        auto name = entry.substr(0, entry.find('='));
        if (::CompareStringOrdinal(wide(name.substr(0, 12)).c_str(), -1, L"MORVANE_SORT", -1, TRUE) == CSTR_EQUAL)
            names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"MORVANE_SORT_A", "MORVANE_SORT_B", "Morvane_Sort_C", "morvane_sort_d",
                                               "MORVANE_SORT_E"}));
}

TEST_F(ProcessesTest, AVariableNameThatWouldWriteAnotherIsRefused) {
    auto started = ChildProcess::spawn(options({}, "report", {{"A=B", "c"}}));
    ASSERT_FALSE(started.has_value());
    EXPECT_NE(started.error().find("(os error 87)"), std::string::npos) << started.error();
}

TEST_F(ProcessesTest, AMissingProgramFailsWithTheSystemsText) {
    auto spawn = options({}, "report");
    spawn.program = temp_ / "missing.exe";
    auto started = ChildProcess::spawn(spawn);
    ASSERT_FALSE(started.has_value());
    EXPECT_NE(started.error().find("(os error 2)"), std::string::npos) << started.error();
}

TEST_F(ProcessesTest, TheChildIsAliveListedAndNamedUntilItIsTerminatedWithTheCode) {
    auto child = start(options({}, "sleep"));
    ASSERT_TRUE(child.has_value());
    auto id = child->id();
    EXPECT_TRUE(child->running());
    EXPECT_TRUE(platform::is_process_alive(id));
    EXPECT_TRUE(listed(id));
    auto image = platform::process_executable(id);
    ASSERT_TRUE(image.has_value());
    EXPECT_TRUE(
        platform::same_path(platform::canonical(*image).value_or(*image), platform::canonical(probe_).value_or(probe_)))
        << utf8(*image);
    EXPECT_EQ(exit_code(id), std::optional<DWORD>(STILL_ACTIVE));

    ASSERT_TRUE(child->terminate(7).has_value());
    EXPECT_TRUE(child->wait(10s));
    EXPECT_FALSE(child->running());
    EXPECT_FALSE(platform::is_process_alive(id));
    EXPECT_EQ(exit_code(id), std::optional<DWORD>(7));
    // Once it has ended, terminating it again does nothing.
    EXPECT_TRUE(child->terminate(9).has_value());
    EXPECT_EQ(exit_code(id), std::optional<DWORD>(7));

    child.reset();
    EXPECT_FALSE(platform::is_process_alive(id));
}

TEST_F(ProcessesTest, AChildThatEndsByItselfIsNoLongerAlive) {
    auto child = ChildProcess::spawn(options({}, "exit", {{"PROBE_EXIT_CODE", "42"}}));
    ASSERT_TRUE(child.has_value()) << child.error();
    EXPECT_TRUE(child->wait());
    EXPECT_FALSE(child->running());
    EXPECT_FALSE(platform::is_process_alive(child->id()));
    EXPECT_EQ(exit_code(child->id()), std::optional<DWORD>(42));
    EXPECT_TRUE(child->terminate(platform::kKillExitCode).has_value());
    EXPECT_EQ(exit_code(child->id()), std::optional<DWORD>(42));
}

TEST_F(ProcessesTest, WaitingStopsAtItsLimit) {
    auto child = ChildProcess::spawn(options({}, "sleep"));
    ASSERT_TRUE(child.has_value()) << child.error();
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(child->wait(200ms));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 180ms);
    EXPECT_FALSE(child->wait(0ms));
    EXPECT_TRUE(child->running());

    ASSERT_TRUE(child->terminate(platform::kKillExitCode).has_value());
    EXPECT_TRUE(child->wait());
    EXPECT_TRUE(child->wait(0ms));
    EXPECT_EQ(exit_code(child->id()), std::optional<DWORD>(platform::kKillExitCode));
}

// Copies share the one process handle, which lives as long as any of them.
TEST_F(ProcessesTest, ACopyOutlivesTheOriginal) {
    auto child = start(options({}, "sleep"));
    ASSERT_TRUE(child.has_value());
    std::optional<ChildProcess> copy = *child;
    child.reset();
    EXPECT_TRUE(copy->running());
    ASSERT_TRUE(copy->terminate(3).has_value());
    EXPECT_TRUE(copy->wait(10s));
    EXPECT_EQ(exit_code(copy->id()), std::optional<DWORD>(3));
}

TEST_F(ProcessesTest, AHandleEndsAProcessThatIsNotOurChildObject) {
    auto child = ChildProcess::spawn(options({}, "sleep"));
    ASSERT_TRUE(child.has_value()) << child.error();
    auto handle = platform::ProcessHandle::open(child->id());
    ASSERT_TRUE(handle.has_value()) << handle.error();
    auto moved = std::move(*handle);
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(moved.wait(200ms));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 180ms);

    ASSERT_TRUE(moved.terminate(platform::kStopExitCode).has_value());
    EXPECT_TRUE(moved.wait(5s));
    EXPECT_FALSE(platform::is_process_alive(child->id()));
    EXPECT_EQ(exit_code(child->id()), std::optional<DWORD>(platform::kStopExitCode));
    // The one moved from holds nothing, and ends nothing.
    EXPECT_FALSE(handle->terminate(platform::kKillExitCode).has_value());
    EXPECT_FALSE(handle->wait(0ms));
}

TEST_F(ProcessesTest, NoProcessHasIdZero) {
    EXPECT_FALSE(platform::is_process_alive(0));
    EXPECT_FALSE(platform::process_executable(0).has_value());
    auto handle = platform::ProcessHandle::open(0);
    ASSERT_FALSE(handle.has_value());
    EXPECT_NE(handle.error().find("(os error"), std::string::npos) << handle.error();
    EXPECT_FALSE(listed(0));
}

TEST_F(ProcessesTest, TheProcessListHoldsThisProgram) {
    EXPECT_TRUE(listed(::GetCurrentProcessId()));
    auto image = platform::process_executable(::GetCurrentProcessId());
    ASSERT_TRUE(image.has_value());
    EXPECT_TRUE(platform::same_path(*image, *platform::own_executable_path())) << utf8(*image);
}

// A job of the test's own that ends every process in it when it closes, as
// a terminal, a scheduler or a game client may run the launcher in one.
class KillingJob {
public:
    explicit KillingJob(DWORD more_limits) : job_(::CreateJobObjectW(nullptr, nullptr)) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | more_limits;
        set_ = job_ != nullptr &&
               ::SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    KillingJob(const KillingJob&) = delete;
    KillingJob& operator=(const KillingJob&) = delete;
    ~KillingJob() { close(); }

    bool ready() const { return set_; }
    HANDLE get() const { return job_; }
    // Whether the system tells the limits as they were set.
    bool reports(DWORD flags) const {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        return ::QueryInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof limits, nullptr) &&
               (limits.BasicLimitInformation.LimitFlags & flags) == flags;
    }
    void close() {
        if (job_ != nullptr) ::CloseHandle(std::exchange(job_, nullptr));
    }

private:
    HANDLE job_;
    bool set_ = false;
};

// Runs the probe inside the job from its first instruction on and has it
// start, as the launcher starts a product, a process that waits. Answers a
// handle to that process, or nothing with a failure recorded.
std::optional<HANDLE> start_product_in_job(const KillingJob& job, const fs::path& probe, const fs::path& output) {
    ScopedVariable mode(L"PROBE_MODE", L"spawn");
    ScopedVariable where(L"PROBE_OUTPUT", output.native());
    std::wstring command_line = L"\"" + fs::path(probe).make_preferred().native() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION created{};
    if (!::CreateProcessW(probe.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                          CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr, nullptr, &startup, &created)) {
        ADD_FAILURE() << platform::windows::last_error_text();
        return std::nullopt;
    }
    bool assigned = ::AssignProcessToJobObject(job.get(), created.hProcess);
    if (!assigned) {
        ADD_FAILURE() << platform::windows::last_error_text();
        ::TerminateProcess(created.hProcess, 1);
    }
    ::ResumeThread(created.hThread);
    ::CloseHandle(created.hThread);
    ::CloseHandle(created.hProcess);
    if (!assigned) return std::nullopt;
    std::string text;
    for (int i = 0; i < 600 && text.empty(); ++i) {
        std::this_thread::sleep_for(50ms);
        std::ifstream in(output, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    if (text.empty() || text.starts_with("error:")) {
        ADD_FAILURE() << "the product did not start: " << text;
        return std::nullopt;
    }
    HANDLE product = ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, std::stoul(text));
    if (product == nullptr) ADD_FAILURE() << platform::windows::last_error_text();
    return product == nullptr ? std::nullopt : std::optional<HANDLE>(product);
}

// A product outlives the launcher when the launcher's job lets it leave, and
// still starts, inside the job, when the job does not.
TEST_F(ProcessesTest, AProductLeavesTheLaunchersJobWhereTheJobLetsIt) {
    {
        KillingJob job(0);
        ASSERT_TRUE(job.ready());
        auto product = start_product_in_job(job, probe_, temp_ / "kept");
        ASSERT_TRUE(product.has_value());
        job.close();
        EXPECT_EQ(::WaitForSingleObject(*product, 10000), WAIT_OBJECT_0);
        ::CloseHandle(*product);
    }
    KillingJob job(JOB_OBJECT_LIMIT_BREAKAWAY_OK);
    ASSERT_TRUE(job.ready());
    // Wine 8 answers every query of a job's limits with none, so a process
    // in a job cannot tell there that it may leave it.
    if (!job.reports(JOB_OBJECT_LIMIT_BREAKAWAY_OK))
        GTEST_SKIP() << "this system does not tell a job's limits, so no process can see that it may leave";
    auto product = start_product_in_job(job, probe_, temp_ / "left");
    ASSERT_TRUE(product.has_value());
    job.close();
    EXPECT_EQ(::WaitForSingleObject(*product, 2000), static_cast<DWORD>(WAIT_TIMEOUT));
    ::TerminateProcess(*product, 1);
    ::CloseHandle(*product);
}

// A pipe whose one end the child gets as a standard handle.
struct Pipe {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    Pipe() { EXPECT_TRUE(::CreatePipe(&read, &write, nullptr, 0)); }
    ~Pipe() {
        close_read();
        close_write();
    }
    void close_read() {
        if (read != nullptr) ::CloseHandle(std::exchange(read, nullptr));
    }
    void close_write() {
        if (write != nullptr) ::CloseHandle(std::exchange(write, nullptr));
    }
    std::string read_all() {
        std::string text;
        char buffer[256];
        DWORD got = 0;
        while (::ReadFile(read, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
        return text;
    }
};

// Sets the test's standard handles for as long as it lives.
class ScopedStandardHandles {
public:
    ScopedStandardHandles(HANDLE input, HANDLE output, HANDLE error)
        : input_(::GetStdHandle(STD_INPUT_HANDLE)),
          output_(::GetStdHandle(STD_OUTPUT_HANDLE)),
          error_(::GetStdHandle(STD_ERROR_HANDLE)) {
        ::SetStdHandle(STD_INPUT_HANDLE, input);
        ::SetStdHandle(STD_OUTPUT_HANDLE, output);
        ::SetStdHandle(STD_ERROR_HANDLE, error);
    }
    ScopedStandardHandles(const ScopedStandardHandles&) = delete;
    ScopedStandardHandles& operator=(const ScopedStandardHandles&) = delete;
    ~ScopedStandardHandles() {
        ::SetStdHandle(STD_INPUT_HANDLE, input_);
        ::SetStdHandle(STD_OUTPUT_HANDLE, output_);
        ::SetStdHandle(STD_ERROR_HANDLE, error_);
    }

private:
    HANDLE input_, output_, error_;
};

// The launcher's standard input and output may be a host's request stream:
// the child reads nothing from it and writes where the launcher's
// diagnostics go.
TEST_F(ProcessesTest, TheChildReadsNothingAndWritesToTheLaunchersErrorStream) {
    Pipe input, output, error;
    std::optional<ChildProcess> child;
    {
        ScopedStandardHandles standard(input.read, output.write, error.write);
        auto started = ChildProcess::spawn(options({}, "standard"));
        ASSERT_TRUE(started.has_value()) << started.error();
        child = std::move(*started);
    }
    // A child that got the launcher's input would wait on it for ever.
    std::thread watchdog([&] {
        if (!child->wait(30s)) (void)child->terminate(99);
    });
    output.close_write();
    error.close_write();
    EXPECT_EQ(output.read_all(), "");
    EXPECT_EQ(error.read_all(), "out:err");
    watchdog.join();
    EXPECT_EQ(exit_code(child->id()), std::optional<DWORD>(0));
}

TEST_F(ProcessesTest, NoOtherHandleOfTheLauncherIsInherited) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE event = ::CreateEventW(&inheritable, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    auto value = std::to_string(reinterpret_cast<std::uintptr_t>(event));
    auto child = ChildProcess::spawn(options({}, "signal", {{"PROBE_HANDLE", value}}));
    ASSERT_TRUE(child.has_value()) << child.error();
    EXPECT_TRUE(child->wait(10s));
    EXPECT_EQ(::WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    ::CloseHandle(event);
}

}  // namespace
}  // namespace morvane
