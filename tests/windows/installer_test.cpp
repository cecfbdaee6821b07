// The player's installer under Wine, run as a player runs it but silently:
// what it puts where (files, Start-menu shortcut, the entry in the list of
// programs), the installed console program answering from its place, an
// upgrade over an installed version, and the uninstaller, which refuses
// while the launcher runs and keeps the player's data unless asked.
//
// The tests use the prefix's own folders and HKCU, as the installer does;
// a launcher data folder and stored sign-in found there are set aside for
// the test and put back after it.
#include <gtest/gtest.h>

// clang-format off
#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <wincred.h>
// clang-format on

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "beside_this_program.hpp"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Under HKCU, so the entry belongs to the current user. The registry helpers below all work on
// this one key.
constexpr wchar_t kUninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ru.heronwick.launcher";
constexpr wchar_t kTokenTarget[] = L"Morvane.Launcher.RefreshToken";
constexpr wchar_t kLegacyTokenTarget[] = L"HeronWick.Launcher.RefreshToken";
// The installer's and uninstaller's answer when the launcher runs.
constexpr DWORD kLauncherRuns = 3;

// Gives an empty path when the shell can't name the folder. The shell allocates the text, so it is
// freed on both outcomes; CoTaskMemFree accepts null.
fs::path known_folder(REFKNOWNFOLDERID id) {
    PWSTR text = nullptr;
    fs::path path;
    if (SUCCEEDED(::SHGetKnownFolderPath(id, 0, nullptr, &text))) path = text;
    ::CoTaskMemFree(text);
    return path;
}

fs::path install_folder() { return known_folder(FOLDERID_LocalAppData) / L"Programs" / L"Morvane Launcher"; }
fs::path data_folder() { return known_folder(FOLDERID_LocalAppData) / L"ru.heronwick.launcher"; }
fs::path shortcut() { return known_folder(FOLDERID_Programs) / L"Morvane Launcher.lnk"; }
// With backslashes, as the shell gives a program's path.
fs::path built(const char* relative) { return testing::beside_this_program(relative).lexically_normal(); }
fs::path installer() { return built(INSTALLER); }
fs::path built_console_program() { return built(CONSOLE_PROGRAM); }

// A file that can't be opened reads as an empty string, so comparing with a non-empty text also
// shows that the file exists.
std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Makes missing parent folders and replaces an existing file. The stream is a temporary, closed at
// the end of its statement, so the text is on disk for whatever is started next.
void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The installation path has a space in "Morvane Launcher", so without quotes a command line would
// split there.
std::wstring quoted(const fs::path& path) { return L"\"" + path.wstring() + L"\""; }

// Standard output and standard error share one pipe, so `output` holds both in the order they
// arrived.
struct Finished {
    DWORD exit_code = 0;
    std::string output;
};

// A program started as the shell starts it, in a job of its own, so that
// what it starts in turn is waited for too: the uninstaller runs from a copy
// of itself in the temporary folder and ends at once unless given _?=.
class Started {
public:
    explicit Started(std::wstring command_line) {
        // TRUE makes both ends of each pipe inheritable. Our own ends are taken out again below: a
        // child holding a copy of the writing end of its own input would never see that input end.
        SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE child_input = nullptr;
        HANDLE child_output = nullptr;
        EXPECT_TRUE(::CreatePipe(&child_input, &input_, &inheritable, 0));
        EXPECT_TRUE(::CreatePipe(&output_, &child_output, &inheritable, 0));
        ::SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
        ::SetHandleInformation(output_, HANDLE_FLAG_INHERIT, 0);
        job_ = ::CreateJobObjectW(nullptr, nullptr);
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = child_input;
        startup.hStdOutput = child_output;
        startup.hStdError = child_output;
        // Suspended, so that the program joins the job before it runs any code; a process it
        // started earlier would escape the count in finish(). CreateProcessW may write into the
        // command line, hence the string taken by value.
        started_ = ::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE,
                                    CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process_);
        // Our copies of the child's ends are closed next, whether or not it started. While we held
        // the writing end of its output, the reader's ReadFile would never report the end.
        EXPECT_TRUE(started_) << "error " << ::GetLastError();
        ::CloseHandle(child_input);
        ::CloseHandle(child_output);
        if (!started_) return;
        EXPECT_TRUE(::AssignProcessToJobObject(job_, process_.hProcess)) << "error " << ::GetLastError();
        ::ResumeThread(process_.hThread);
        // Reads while the program runs, since a program that fills the pipe would block and never
        // exit. The loop ends once the last process holding the writing end has closed it.
        reader_ = std::thread([this] {
            char buffer[4096];
            DWORD read = 0;
            while (::ReadFile(output_, buffer, sizeof buffer, &read, nullptr) && read > 0)
                output_text_.append(buffer, read);
        });
    }
    // Also runs when a test leaves early. A program still running is ended with its whole job
    // before the join, because the reader waits until the output's writing ends are closed. After
    // finish() the input is already null and the thread already joined, so those steps do nothing.
    ~Started() {
        if (started_ && ::WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) ::TerminateJobObject(job_, 1);
        close_input();
        if (reader_.joinable()) reader_.join();
        if (started_) {
            ::CloseHandle(process_.hProcess);
            ::CloseHandle(process_.hThread);
        }
        ::CloseHandle(output_);
        ::CloseHandle(job_);
    }
    // The reader thread keeps `this`, and the handles have one owner, so the object must stay
    // where it was built.
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;

    // Gives the program the end of its standard input. Setting null makes repeated calls harmless:
    // a test, finish() and the destructor may each call it.
    void close_input() {
        if (input_ != nullptr) ::CloseHandle(input_);
        input_ = nullptr;
    }

    // The program's exit code and output, once it and all it started ended.
    Finished finish() {
        // The input stays open during both waits, so a program that reads until its input ends
        // needs close_input() first. If the program never started, the result is the default one
        // with exit code 0; the constructor has already recorded the failure.
        Finished finished;
        if (!started_) return finished;
        EXPECT_EQ(::WaitForSingleObject(process_.hProcess, 120'000), WAIT_OBJECT_0);
        ::GetExitCodeProcess(process_.hProcess, &finished.exit_code);
        // A second limit of its own, for processes the program left behind. The job's count of
        // active processes is polled every 50 ms until it reaches zero.
        auto deadline = std::chrono::steady_clock::now() + 120s;
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION job{};
        while (::QueryInformationJobObject(job_, JobObjectBasicAccountingInformation, &job, sizeof job, nullptr) &&
               job.ActiveProcesses > 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(50ms);
        EXPECT_EQ(job.ActiveProcesses, 0u) << "what the program started still runs";
        close_input();
        // The join comes before the copy: until then the reader thread may still be appending to
        // the text.
        if (reader_.joinable()) reader_.join();
        finished.output = output_text_;
        return finished;
    }

private:
    PROCESS_INFORMATION process_{};
    BOOL started_ = FALSE;
    HANDLE job_ = nullptr;
    // Writing end of the program's standard input; null once closed.
    HANDLE input_ = nullptr;
    HANDLE output_ = nullptr;
    std::thread reader_;
    // Written by the reader thread alone, and read only after it is joined.
    std::string output_text_;
};

Finished run(std::wstring command_line) { return Started(std::move(command_line)).finish(); }

Finished install() { return run(quoted(installer()) + L" /S"); }
// The uninstaller as the list of programs starts it quietly.
Finished uninstall(const std::wstring& options = L"") {
    // The options are appended as they are, so they must begin with a space, as in "
    // /REMOVEPLAYERDATA".
    return run(quoted(install_folder() / L"uninstall.exe") + L" /S" + options);
}
// In place, so that its exit code is the uninstaller's own (it cannot
// remove itself then). _?= takes the rest of the line, unquoted.
Finished uninstall_in_place() {
    return run(quoted(install_folder() / L"uninstall.exe") + L" /S _?=" + install_folder().wstring());
}

// Nothing when the key or value is missing, is not a REG_SZ, or does not fit the buffer. The size
// is in bytes, not characters, and RegGetValueW ensures the terminating null.
std::optional<std::wstring> registry_text(const wchar_t* name) {
    wchar_t buffer[2048];
    DWORD size = sizeof buffer;
    if (::RegGetValueW(HKEY_CURRENT_USER, kUninstallKey, name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(buffer);
}

std::optional<DWORD> registry_number(const wchar_t* name) {
    DWORD value = 0;
    DWORD size = sizeof value;
    if (::RegGetValueW(HKEY_CURRENT_USER, kUninstallKey, name, RRF_RT_REG_DWORD, nullptr, &value, &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

// Tells only whether the key is there, whatever values it holds.
bool entry_exists() {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, kUninstallKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    ::RegCloseKey(key);
    return true;
}

struct Link {
    fs::path target;
    std::wstring arguments;
};

// Needs COM on the calling thread, which SetUp initialises. The link is loaded but not resolved,
// so the result is what the file stores, even if its target is gone. Nothing is returned when the
// file can't be loaded.
std::optional<Link> read_shortcut(const fs::path& path) {
    IShellLinkW* link = nullptr;
    if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  reinterpret_cast<void**>(&link))))
        return std::nullopt;
    std::optional<Link> read;
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
        if (SUCCEEDED(file->Load(path.c_str(), STGM_READ))) {
            wchar_t target[MAX_PATH * 4] = {};
            wchar_t arguments[MAX_PATH * 4] = {};
            link->GetPath(target, MAX_PATH * 4, nullptr, SLGP_RAWPATH);
            link->GetArguments(arguments, MAX_PATH * 4);
            read = Link{target, arguments};
        }
        file->Release();
    }
    link->Release();
    return read;
}

std::optional<std::string> credential(const wchar_t* target) {
    PCREDENTIALW found = nullptr;
    if (!::CredReadW(target, CRED_TYPE_GENERIC, 0, &found)) return std::nullopt;
    // The blob has no terminating null, so its size sets the length. It is copied before CredFree
    // releases it.
    std::string secret(reinterpret_cast<const char*>(found->CredentialBlob), found->CredentialBlobSize);
    ::CredFree(found);
    return secret;
}

// The secret is taken by value because the structure wants a pointer to non-const bytes. A failed
// ASSERT_TRUE leaves only this function; the caller goes on, with the test marked as failed.
void store_credential(const wchar_t* target, std::string secret) {
    CREDENTIALW written{};
    written.Type = CRED_TYPE_GENERIC;
    written.TargetName = const_cast<wchar_t*>(target);
    written.CredentialBlobSize = static_cast<DWORD>(secret.size());
    written.CredentialBlob = reinterpret_cast<BYTE*>(secret.data());
    written.Persist = CRED_PERSIST_LOCAL_MACHINE;
    written.UserName = const_cast<wchar_t*>(L"Morvane Launcher");
    ASSERT_TRUE(::CredWriteW(&written, 0)) << "error " << ::GetLastError();
}

void clear_credential(const wchar_t* target) { ::CredDeleteW(target, CRED_TYPE_GENERIC, 0); }

// Works without the uninstaller, so it also clears up after a test that failed halfway. Errors are
// ignored, as there is often nothing to remove.
void remove_installation() {
    std::error_code ignored;
    fs::remove_all(install_folder(), ignored);
    fs::remove(shortcut(), ignored);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kUninstallKey);
}

class InstallerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::is_regular_file(installer())) << installer();
        ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        remove_installation();
        std::error_code ignored;
        if (fs::exists(data_folder())) {
            // A folder can't be renamed onto one that has files in it, so the name is cleared
            // first.
            fs::remove_all(saved_data(), ignored);
            fs::rename(data_folder(), saved_data());
            // Reached only if the rename succeeded, since this form of it throws on failure.
            data_saved_ = true;
        }
        // The order matters: TearDown matches the saved secrets to its own list of targets by
        // position.
        for (const wchar_t* target : {kTokenTarget, kLegacyTokenTarget}) {
            saved_credentials_.push_back(credential(target));
            clear_credential(target);
        }
    }

    void TearDown() override {
        remove_installation();
        std::error_code ignored;
        // What the test left must go first, so that the saved folder finds its name free.
        fs::remove_all(data_folder(), ignored);
        if (data_saved_) fs::rename(saved_data(), data_folder());
        const wchar_t* targets[] = {kTokenTarget, kLegacyTokenTarget};
        for (std::size_t i = 0; i < saved_credentials_.size(); ++i) {
            clear_credential(targets[i]);
            // A target that held nothing before the test stays cleared.
            if (saved_credentials_[i]) store_credential(targets[i], *saved_credentials_[i]);
        }
        fs::remove_all(chosen_folder(), ignored);
        ::CoUninitialize();
    }

    // Beside the data folder, so that setting it aside is a rename on the same volume and not a
    // copy.
    static fs::path saved_data() { return data_folder().parent_path() / L"ru.heronwick.launcher.installer-test"; }
    // Outside the launcher's data folder, with a space and Cyrillic letters in its name.
    static fs::path chosen_folder() { return fs::temp_directory_path() / L"morvane-installer-test Игра"; }

    // What a player who used the launcher has: the registry of products, a
    // product in the launcher's folder, a download, a product in a folder
    // of the player's choice, and the stored sign-in.
    void make_player_data() {
        write_file(data_folder() / L"launcher.sqlite3", "registry");
        write_file(data_folder() / L"launcher.sqlite3-wal", "log");
        write_file(data_folder() / L"apps" / L"morvane" / L"versions" / L"1.0.0" / L"Morvane.exe", "game");
        write_file(data_folder() / L"downloads" / L"morvane-1.0.0.zip", "archive");
        write_file(chosen_folder() / L"mods" / L"mod.dll", "mod");
        store_credential(kTokenTarget, "refresh-token");
    }

    // The texts must match those in make_player_data().
    void expect_player_data_kept() {
        EXPECT_EQ(contents(data_folder() / L"launcher.sqlite3"), "registry");
        EXPECT_EQ(contents(data_folder() / L"apps" / L"morvane" / L"versions" / L"1.0.0" / L"Morvane.exe"), "game");
        EXPECT_EQ(contents(data_folder() / L"downloads" / L"morvane-1.0.0.zip"), "archive");
        EXPECT_EQ(contents(chosen_folder() / L"mods" / L"mod.dll"), "mod");
        EXPECT_EQ(credential(kTokenTarget), "refresh-token");
    }

private:
    bool data_saved_ = false;
    // One element per target, empty where no credential was stored.
    std::vector<std::optional<std::string>> saved_credentials_;
};

TEST_F(InstallerTest, ASilentInstallPutsTheProgramItsShortcutAndItsEntryInPlace) {
    ASSERT_EQ(install().exit_code, 0u);

    EXPECT_EQ(contents(install_folder() / L"morvane-launcherctl.exe"), contents(built_console_program()));
    EXPECT_TRUE(fs::is_regular_file(install_folder() / L"uninstall.exe"));
#ifdef WINDOW_PROGRAM
    const fs::path main_program = install_folder() / L"morvane-launcher.exe";
    EXPECT_EQ(contents(main_program), contents(built(WINDOW_PROGRAM)));
    EXPECT_TRUE(fs::is_regular_file(install_folder() / L"WebView2Loader.dll"));
#else
    const fs::path main_program = install_folder() / L"morvane-launcherctl.exe";
    EXPECT_FALSE(fs::exists(install_folder() / L"morvane-launcher.exe"));
#endif

    auto link = read_shortcut(shortcut());
    ASSERT_TRUE(link.has_value()) << shortcut();
#ifdef WINDOW_PROGRAM
    EXPECT_EQ(link->target, main_program);
#else
    // Without a window: a console that lists the console program's commands.
    EXPECT_EQ(fs::path(link->target).filename(), L"cmd.exe");
    // With /k, cmd.exe strips the first and last quote of what follows. From ""C:\x y\a.exe"
    // --help" it runs "C:\x y\a.exe" --help, with the path still quoted.
    EXPECT_EQ(link->arguments, L"/k \"" + quoted(main_program) + L" --help\"");
#endif

    const fs::path uninstaller = install_folder() / L"uninstall.exe";
    struct Value {
        const wchar_t* name;
        std::wstring expected;
    };
    const Value values[] = {
        {L"DisplayName", L"Morvane Launcher"},
        {L"DisplayVersion", L"0.1.0"},
        {L"Publisher", L"heronwick"},
        {L"DisplayIcon", main_program.wstring() + L",0"},
        {L"InstallLocation", install_folder().wstring()},
        {L"UninstallString", quoted(uninstaller)},
        {L"QuietUninstallString", quoted(uninstaller) + L" /S"},
    };
    // A missing value compares as unequal and fails. The name goes through fs::path because a
    // narrow stream does not print wide text.
    for (const auto& value : values) EXPECT_EQ(registry_text(value.name), value.expected) << fs::path(value.name);
    std::uintmax_t bytes = 0;
    // Counts every file directly in the folder, uninstall.exe included. For example, 1,049,599
    // bytes must be entered as 1024, one byte short of 1025.
    for (const auto& entry : fs::directory_iterator(install_folder())) bytes += entry.file_size();
    // In KiB, rounded down.
    EXPECT_EQ(registry_number(L"EstimatedSize"), bytes / 1024);
    EXPECT_EQ(registry_number(L"NoModify"), 1u);
    EXPECT_EQ(registry_number(L"NoRepair"), 1u);

    auto answer = run(quoted(install_folder() / L"morvane-launcherctl.exe") + L" --version");
    EXPECT_EQ(answer.exit_code, 0u);
    // An exact match, so a carriage return or anything on standard error would fail it too.
    EXPECT_EQ(answer.output, "morvane-launcherctl 0.1.0\n");
}

TEST_F(InstallerTest, AnUpgradeReplacesTheProgramAndKeepsThePlayersData) {
    ASSERT_EQ(install().exit_code, 0u);
    make_player_data();
    // An older version: another program file and version in the entry.
    write_file(install_folder() / L"morvane-launcherctl.exe", "an older program");
    // The size is in bytes with the terminating null: six characters of two bytes, 12 in all.
    ASSERT_EQ(
        ::RegSetKeyValueW(HKEY_CURRENT_USER, kUninstallKey, L"DisplayVersion", REG_SZ, L"0.0.9", sizeof(L"0.0.9")),
        ERROR_SUCCESS);

    ASSERT_EQ(install().exit_code, 0u);

    EXPECT_EQ(contents(install_folder() / L"morvane-launcherctl.exe"), contents(built_console_program()));
    EXPECT_EQ(registry_text(L"DisplayVersion"), L"0.1.0");
    EXPECT_EQ(run(quoted(install_folder() / L"morvane-launcherctl.exe") + L" --version").output,
              "morvane-launcherctl 0.1.0\n");
    expect_player_data_kept();
    // The same version again changes nothing of either.
    ASSERT_EQ(install().exit_code, 0u);
    EXPECT_EQ(contents(install_folder() / L"morvane-launcherctl.exe"), contents(built_console_program()));
    expect_player_data_kept();
}

TEST_F(InstallerTest, NeitherInstallerNorUninstallerTouchesTheProgramWhileTheLauncherRuns) {
    ASSERT_EQ(install().exit_code, 0u);
    {
        // The launcher from the installation folder, waiting for requests.
        Started launcher(quoted(install_folder() / L"morvane-launcherctl.exe") + L" serve");
        // Nothing is awaited as a sign that the launcher is ready; it simply gets half a second to
        // start.
        std::this_thread::sleep_for(500ms);

        EXPECT_EQ(uninstall_in_place().exit_code, kLauncherRuns);
        EXPECT_TRUE(fs::is_regular_file(install_folder() / L"morvane-launcherctl.exe"));
        EXPECT_TRUE(fs::exists(shortcut()));
        EXPECT_TRUE(entry_exists());

        EXPECT_EQ(install().exit_code, kLauncherRuns);

        // The end of its input is what makes `serve` finish. Without this, finish() would wait its
        // full limit with the input still open.
        launcher.close_input();
        EXPECT_EQ(launcher.finish().exit_code, 0u);
    }
    // Once it has ended, the uninstaller goes ahead.
    EXPECT_EQ(uninstall_in_place().exit_code, 0u);
    // Checks the program's file and not the folder, since uninstall.exe remains when run in place.
    EXPECT_FALSE(fs::exists(install_folder() / L"morvane-launcherctl.exe"));
    EXPECT_FALSE(entry_exists());
}

TEST_F(InstallerTest, ASilentUninstallRemovesTheProgramAndKeepsThePlayersData) {
    ASSERT_EQ(install().exit_code, 0u);
    make_player_data();

    // The exit code is that of the first process, which hands over to its copy. The checks below
    // hold because run() also waits for that copy through the job.
    ASSERT_EQ(uninstall().exit_code, 0u);

    // The whole folder goes, uninstall.exe too, because the copy runs from elsewhere.
    EXPECT_FALSE(fs::exists(install_folder()));
    EXPECT_FALSE(fs::exists(shortcut()));
    EXPECT_FALSE(entry_exists());
    expect_player_data_kept();
}

TEST_F(InstallerTest, RemovingThePlayersDataTakesTheLaunchersOwnAndNothingElse) {
    ASSERT_EQ(install().exit_code, 0u);
    make_player_data();
    // Both names are filled, so that the checks at the end show each one being removed.
    store_credential(kLegacyTokenTarget, "older-token");
    // Not the launcher's: a file of the player's own in its folder.
    write_file(data_folder() / L"notes.txt", "notes");

    ASSERT_EQ(uninstall(L" /REMOVEPLAYERDATA").exit_code, 0u);

    EXPECT_FALSE(fs::exists(install_folder()));
    EXPECT_FALSE(entry_exists());
    for (const wchar_t* name : {L"launcher.sqlite3", L"launcher.sqlite3-wal", L"apps", L"downloads"})
        EXPECT_FALSE(fs::exists(data_folder() / name)) << fs::path(name);
    // The data folder itself must therefore survive, with only the launcher's own items gone from
    // it.
    EXPECT_EQ(contents(data_folder() / L"notes.txt"), "notes");
    EXPECT_EQ(contents(chosen_folder() / L"mods" / L"mod.dll"), "mod");
    EXPECT_EQ(credential(kTokenTarget), std::nullopt);
    EXPECT_EQ(credential(kLegacyTokenTarget), std::nullopt);
}

}  // namespace
}  // namespace morvane
