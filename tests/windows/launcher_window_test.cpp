// morvane-launcher.exe as a player starts it, under Wine on a virtual
// display: with the fake runtime beside it (fake_webview2/), its window's
// frame; with the SDK's real loader and no runtime, as Wine has none, the
// message that says what to install; without any loader, the fatal message.
// Test builds write the message box's text to MORVANE_TEST_MESSAGE_FILE.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "beside_this_program.hpp"
#include "platform/windows/text.hpp"
#include "support/temp_dir.hpp"

namespace morvane {
namespace {

namespace fs = std::filesystem;

struct Started {
    PROCESS_INFORMATION process{};
    ~Started() {
        if (process.hProcess) {
            if (WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(process.hProcess, 99);
            CloseHandle(process.hProcess);
            CloseHandle(process.hThread);
        }
    }
    // The exit code, or nothing while it still runs after `limit`.
    std::optional<DWORD> exit_code(std::chrono::milliseconds limit) const {
        if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
            return std::nullopt;
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        return code;
    }
};

class LauncherProgram : public ::testing::Test {
protected:
    void SetUp() override {
        folder_.emplace();
        message_ = folder_->path() / "message.txt";
        SetEnvironmentVariableW(L"MORVANE_TEST_MESSAGE_FILE", message_.c_str());
    }
    void TearDown() override {
        SetEnvironmentVariableW(L"MORVANE_TEST_MESSAGE_FILE", nullptr);
        folder_.reset();
    }

    // The launcher copied into a folder of its own, with the loader given.
    fs::path install(const std::optional<fs::path>& loader) {
        fs::path program = folder_->path() / "morvane-launcher.exe";
        fs::copy_file(testing::beside_this_program(LAUNCHER_PROGRAM), program);
        if (loader) fs::copy_file(*loader, folder_->path() / "WebView2Loader.dll");
        return program;
    }

    void start(Started& started, const fs::path& program) {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        std::wstring command_line = L"\"" + program.wstring() + L"\"";
        ASSERT_TRUE(CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                   folder_->path().c_str(), &startup, &started.process))
            << platform::windows::last_error_text();
    }

    std::string message() const {
        std::ifstream in(message_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // The launcher's folder, which it also runs in.
    std::optional<testing::TempDir> folder_;
    fs::path message_;
};

struct Search {
    DWORD process_id;
    HWND found = nullptr;
};

// The process's visible top-level window, once it is there.
HWND wait_for_window(DWORD process_id) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
        Search search{process_id};
        EnumWindows(
            [](HWND window, LPARAM data) -> BOOL {
                auto& s = *reinterpret_cast<Search*>(data);
                DWORD owner = 0;
                GetWindowThreadProcessId(window, &owner);
                if (owner != s.process_id || !IsWindowVisible(window) || GetWindow(window, GW_OWNER) != nullptr)
                    return TRUE;
                s.found = window;
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&search));
        if (search.found) return search.found;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return nullptr;
}

SIZE client_size(HWND window) {
    RECT client{};
    GetClientRect(window, &client);
    return {client.right - client.left, client.bottom - client.top};
}

TEST_F(LauncherProgram, OpensItsWindowCentredAtItsSizeAndEndsWhenItCloses) {
    Started launcher;
    start(launcher, install(testing::beside_this_program("WebView2Loader.dll")));
    HWND window = wait_for_window(launcher.process.dwProcessId);
    ASSERT_NE(window, nullptr) << "no window; message: " << message();

    wchar_t title[64] = {};
    GetWindowTextW(window, title, 64);
    EXPECT_EQ(std::wstring(title), L"Morvane Launcher");
    // Logical pixels are device pixels at 96 DPI, Wine's default.
    ASSERT_EQ(GetDpiForWindow(window), 96u);
    SIZE size = client_size(window);
    EXPECT_EQ(size.cx, 1280);
    EXPECT_EQ(size.cy, 720);
    EXPECT_FALSE(IsZoomed(window));
    EXPECT_FALSE(IsIconic(window));
    LONG style = GetWindowLongW(window, GWL_STYLE);
    for (LONG part : {WS_CAPTION, WS_SYSMENU, WS_THICKFRAME, WS_MINIMIZEBOX, WS_MAXIMIZEBOX})
        EXPECT_EQ(style & part, part) << std::hex << part;

    // Centred in the work area of its monitor.
    RECT frame{};
    GetWindowRect(window, &frame);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT& work = monitor.rcWork;
    EXPECT_NEAR((frame.left + frame.right) / 2.0, (work.left + work.right) / 2.0, 1.0);
    EXPECT_NEAR((frame.top + frame.bottom) / 2.0, (work.top + work.bottom) / 2.0, 1.0);

    // Shrunk below its minimum, it is held at 1080 x 680.
    SetWindowPos(window, nullptr, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    size = client_size(window);
    EXPECT_EQ(size.cx, 1080);
    EXPECT_EQ(size.cy, 680);

    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(launcher.exit_code(std::chrono::seconds(30)), std::optional<DWORD>(0));
    EXPECT_EQ(message(), "");
}

// Wine has no WebView2 runtime, so the SDK's own loader finds none: the
// player is told what is missing and where to get it.
TEST_F(LauncherProgram, WithoutARuntimeSaysWhatToInstallAndExitsWithOne) {
    struct Case {
        const char* what;
        std::optional<fs::path> loader;
        std::string message_prefix;
        std::string message_part;
    };
    const Case cases[] = {
        {"the SDK's loader, no runtime", testing::beside_this_program(REAL_LOADER),
         "Для работы Morvane Launcher нужна среда выполнения Microsoft Edge WebView2",
         "Evergreen Runtime) с сайта Microsoft: https://developer.microsoft.com/microsoft-edge/webview2/"},
        {"no loader at all", std::nullopt, "error while running Morvane Launcher: cannot load ",
         "WebView2Loader.dll: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        Started launcher;
        start(launcher, install(c.loader));
        EXPECT_EQ(launcher.exit_code(std::chrono::seconds(60)), std::optional<DWORD>(1));
        std::string shown = message();
        EXPECT_TRUE(shown.starts_with(c.message_prefix)) << shown;
        EXPECT_NE(shown.find(c.message_part), std::string::npos) << shown;
    }
}

}  // namespace
}  // namespace morvane
