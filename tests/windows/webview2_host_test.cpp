// The WebView2 window's host against a fake runtime at the loader's
// boundary (fake_webview2/, a WebView2Loader.dll of its own beside this
// program, built from the SDK's header): what it asks of the runtime and on
// which thread, the page and its files through its resource handler, and
// the bridge: a command, an unknown command, a malformed message, a page of
// another origin, an event, and the folder dialog (Wine's), chosen and
// cancelled. The real runtime is not here: Wine has none.
#include <gtest/gtest.h>

#include <objbase.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commands/commands.hpp"
#include "core/json.hpp"
#include "fake_webview2/fake_runtime.h"
#include "host/web/assets.hpp"
#include "host/webview2/window.hpp"
#include "platform/windows/text.hpp"

namespace morvane {
namespace {

using platform::windows::narrow;
using platform::windows::wide;

constexpr wchar_t kOwnPage[] = L"https://morvane-launcher.example/index.html";

std::string taken(char* text) {
    std::string copy = text ? text : "";
    CoTaskMemFree(text);
    return copy;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::size_t index_of(const std::vector<std::string>& calls, const std::string& start) {
    for (std::size_t i = 0; i < calls.size(); ++i)
        if (calls[i].starts_with(start)) return i;
    return calls.size();
}

// The message box's text goes to a file in test builds.
class MessageFile {
public:
    MessageFile() : path_(std::filesystem::temp_directory_path() / "morvane-webview2-host-message.txt") {
        std::filesystem::remove(path_);
        _wputenv_s(L"MORVANE_TEST_MESSAGE_FILE", path_.c_str());
    }
    ~MessageFile() {
        _wputenv_s(L"MORVANE_TEST_MESSAGE_FILE", L"");
        std::filesystem::remove(path_);
    }
    std::string text() const {
        std::ifstream in(path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::filesystem::path path_;
};

// Closes the window when the page has what it waits for, or after a while
// in any case, so that a host that never answers fails instead of hanging.
class Closer {
public:
    ~Closer() {
        {
            std::lock_guard guard(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        if (watchdog_.joinable()) watchdog_.join();
    }
    // On the thread that then runs the window.
    void arm() {
        DWORD window_thread = GetCurrentThreadId();
        watchdog_ = std::thread([this, window_thread] {
            std::unique_lock lock(mutex_);
            if (!changed_.wait_for(lock, std::chrono::seconds(30), [this] { return done_; })) {
                timed_out = true;
                if (HWND parent = fake_webview2_parent()) PostMessageW(parent, WM_CLOSE, 0, 0);
                PostThreadMessageW(window_thread, WM_QUIT, 2, 0);
            }
        });
    }
    std::atomic<bool> timed_out{false};

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    std::thread watchdog_;
};

// The folder dialog the launcher opens over its window, once it is there;
// `folder` typed into its name field and confirmed, or the dialog
// cancelled when `folder` is empty.
void answer_folder_dialog(HWND owner, std::wstring folder) {
    struct Search {
        HWND owner;
        HWND dialog = nullptr;
    };
    for (int tries = 0; tries < 200; ++tries) {
        Search search{owner};
        EnumWindows(
            [](HWND window, LPARAM data) -> BOOL {
                auto& s = *reinterpret_cast<Search*>(data);
                if (GetWindow(window, GW_OWNER) != s.owner || !IsWindowVisible(window)) return TRUE;
                s.dialog = window;
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&search));
        if (search.dialog != nullptr) {
            if (folder.empty()) {
                PostMessageW(search.dialog, WM_COMMAND, IDCANCEL, 0);
                return;
            }
            HWND edit = FindWindowExW(search.dialog, nullptr, L"Edit", nullptr);
            for (HWND child = nullptr;
                 edit == nullptr && (child = FindWindowExW(search.dialog, child, nullptr, nullptr));)
                edit = FindWindowExW(child, nullptr, L"Edit", nullptr);
            if (edit != nullptr) SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(folder.c_str()));
            PostMessageW(search.dialog, WM_COMMAND, IDOK, 0);
            return;
        }
        Sleep(100);
    }
}

struct Page {
    std::map<std::string, FakeResponse> fetched;
    std::map<std::uint64_t, Json> answers;
    std::vector<Json> events;
    std::vector<std::string> unreadable;
    bool foreign_navigation_cancelled = false;
    bool own_navigation_cancelled = true;
    std::size_t expected_answers = 0;
    DWORD window_thread = 0;
    std::filesystem::path chosen_folder;
};

void fetch(Page& page, const std::string& path) {
    FakeResponse response;
    if (fake_webview2_fetch(wide("https://morvane-launcher.example/" + path).c_str(), &response))
        page.fetched[path] = response;
}

void post(Page& page, const wchar_t* source, const Json& message) {
    if (message.contains("id") && std::wstring_view(source) == kOwnPage) ++page.expected_answers;
    fake_webview2_post(source, wide(json::to_text(message)).c_str());
}

// What the page does once it is loaded: its files, then its messages.
void on_navigated(void* context) {
    auto& page = *static_cast<Page*>(context);
    page.window_thread = GetCurrentThreadId();
    for (const char* path : {"", "index.html", "no-such-file.js"}) fetch(page, path);
    for (const auto& asset : assets::all()) fetch(page, std::string(asset.path));
    page.foreign_navigation_cancelled = fake_webview2_navigation_cancelled(L"https://elsewhere.example/") == 1;
    page.own_navigation_cancelled = fake_webview2_navigation_cancelled(kOwnPage) == 1;

    auto invoke = [](std::uint64_t id, const char* command) {
        return Json{{"kind", "invoke"}, {"command", command}, {"args", Json::object()}, {"id", id}};
    };
    // Another origin's page is not answered, and its command does not run.
    post(page, L"https://elsewhere.example/index.html", invoke(1, "emit_test_event"));
    post(page, kOwnPage, invoke(2, "auth_logout"));
    post(page, kOwnPage, invoke(3, "no_such_command"));
    post(page, kOwnPage, invoke(4, "emit_test_event"));
    post(page, kOwnPage, Json{{"kind", "explode"}, {"id", 5}});
    // Without an id there is nobody to answer.
    post(page, kOwnPage, Json{{"kind", "invoke"}, {"command", "auth_logout"}});
    // The folder dialog, answered by a helper as a player would.
    post(page, kOwnPage, Json{{"kind", "selectDirectory"}, {"id", 6}});
    std::thread(answer_folder_dialog, fake_webview2_parent(), page.chosen_folder.wstring()).detach();
}

void on_posted(void* context, const wchar_t* text) {
    auto& page = *static_cast<Page*>(context);
    auto message = json::parse_strict(narrow(text));
    if (!message || !message->is_object()) {
        page.unreadable.push_back(narrow(text));
    } else if (message->contains("event")) {
        page.events.push_back(*message);
    } else if (message->contains("id") && (*message)["id"].is_number_unsigned()) {
        auto id = (*message)["id"].get<std::uint64_t>();
        page.answers[id] = *message;
        // Once a folder was chosen, the dialog again, cancelled this time.
        if (id == 6) {
            post(page, kOwnPage, Json{{"kind", "selectDirectory"}, {"id", 7}});
            std::thread(answer_folder_dialog, fake_webview2_parent(), std::wstring()).detach();
        }
    } else {
        page.unreadable.push_back(narrow(text));
    }
    if (page.answers.size() >= page.expected_answers && !page.events.empty())
        PostMessageW(fake_webview2_parent(), WM_CLOSE, 0, 0);
}

std::string header_of(const FakeResponse& response) { return narrow(response.headers); }

TEST(WebView2Host, ServesThePageAndCarriesCommandsAnswersAndEventsOnTheWindowThread) {
    MessageFile message;
    fake_webview2_reset(S_OK);
    Page page;
    page.chosen_folder = std::filesystem::temp_directory_path() / L"Папка игры";
    std::filesystem::create_directories(page.chosen_folder);
    fake_webview2_on_navigated(on_navigated, &page);
    fake_webview2_on_posted(on_posted, &page);

    AppState state;
    Dispatcher dispatcher;
    register_commands(dispatcher);
    // A command of the test's own that emits an event, and notes its thread.
    std::atomic<DWORD> command_thread{0};
    dispatcher.add("emit_test_event", [&command_thread](const ArgReader&, CommandContext context) {
        return std::expected<Task, std::string>([&command_thread, context]() {
            command_thread = GetCurrentThreadId();
            auto emitted = context.events.emit("download-progress", Json{{"productId", "p"}, {"percent", 50}});
            return emitted ? Answer::success(Json{{"emitted", true}}) : Answer::text(emitted.error());
        });
    });
    Closer closer;
    closer.arm();
    int code = webview2::run_window(dispatcher, state);
    dispatcher.wait_idle();

    EXPECT_FALSE(closer.timed_out) << "the page did not get every answer and the event";
    EXPECT_EQ(code, 0);
    EXPECT_EQ(message.text(), "");
    EXPECT_EQ(taken(fake_webview2_violations()), "");
    auto calls = lines(taken(fake_webview2_calls()));

    // The environment, with its profile inside the launcher's data folder.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0], "GetAvailableCoreWebView2BrowserVersionString");
    std::size_t created = index_of(calls, "CreateCoreWebView2EnvironmentWithOptions ");
    ASSERT_LT(created, calls.size());
    EXPECT_TRUE(calls[created].ends_with("\\ru.heronwick.launcher\\webview2")) << calls[created];
    // Settings of this build kind: the developer's tools only in debug builds.
#ifdef NDEBUG
    const std::string tools = "0";
#else
    const std::string tools = "1";
#endif
    for (const char* setting :
         {"ICoreWebView2Settings::put_AreDevToolsEnabled ", "ICoreWebView2Settings::put_AreDefaultContextMenusEnabled ",
          "ICoreWebView2Settings3::put_AreBrowserAcceleratorKeysEnabled "})
        EXPECT_LT(index_of(calls, setting + tools), calls.size()) << setting;
    // The files of one origin come from the launcher; the bridge script is
    // in place before the page loads.
    EXPECT_LT(index_of(calls, "ICoreWebView2::AddWebResourceRequestedFilter https://morvane-launcher.example/* 0"),
              calls.size());
    std::size_t script = index_of(calls, "ICoreWebView2::AddScriptToExecuteOnDocumentCreated (defines morvaneHost)");
    std::size_t navigated = index_of(calls, "ICoreWebView2::Navigate https://morvane-launcher.example/index.html");
    ASSERT_LT(navigated, calls.size());
    EXPECT_LT(script, navigated);
    // The web view fills the window's client area.
    EXPECT_LT(index_of(calls, "ICoreWebView2Controller::put_Bounds 0 0 1280 720"), calls.size());

    // Navigation stays on the launcher's origin.
    EXPECT_TRUE(page.foreign_navigation_cancelled);
    EXPECT_FALSE(page.own_navigation_cancelled);

    // The page and every file of the interface, with their content types.
    ASSERT_TRUE(page.fetched.contains("index.html"));
    ASSERT_TRUE(page.fetched.contains(""));
    const assets::Asset* index = assets::find("index.html");
    ASSERT_NE(index, nullptr);
    for (const char* path : {"", "index.html"}) {
        const auto& response = page.fetched[path];
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(header_of(response), "Content-Type: text/html; charset=utf-8");
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(response.body), response.size),
                  std::string(reinterpret_cast<const char*>(index->data), index->size));
    }
    std::size_t scripts = 0;
    for (const auto& asset : assets::all()) {
        std::string path(asset.path);
        ASSERT_TRUE(page.fetched.contains(path)) << path;
        const auto& response = page.fetched[path];
        EXPECT_EQ(response.status, 200) << path;
        EXPECT_EQ(header_of(response), "Content-Type: " + std::string(assets::content_type(path))) << path;
        EXPECT_EQ(response.size, asset.size) << path;
        if (path.ends_with(".js")) {
            ++scripts;
            EXPECT_EQ(header_of(response), "Content-Type: text/javascript; charset=utf-8");
        }
    }
    EXPECT_GT(scripts, 0u);
    ASSERT_TRUE(page.fetched.contains("no-such-file.js"));
    EXPECT_EQ(page.fetched["no-such-file.js"].status, 404);
    EXPECT_EQ(page.fetched["no-such-file.js"].body, nullptr);
    for (auto& [path, response] : page.fetched) fake_webview2_free(&response);

    // The answers: a command's value, the unknown command's text, the
    // malformed message's text; nothing for the other origin's page.
    EXPECT_TRUE(page.unreadable.empty());
    EXPECT_FALSE(page.answers.contains(1));
    ASSERT_TRUE(page.answers.contains(2));
    EXPECT_EQ(page.answers[2]["ok"]["status"], "anonymous") << page.answers[2].dump();
    ASSERT_TRUE(page.answers.contains(3));
    EXPECT_EQ(page.answers[3]["err"], "Command no_such_command not found");
    ASSERT_TRUE(page.answers.contains(4));
    EXPECT_EQ(page.answers[4]["ok"], (Json{{"emitted", true}}));
    ASSERT_TRUE(page.answers.contains(5));
    EXPECT_EQ(page.answers[5]["err"], "invalid bridge message");
    ASSERT_TRUE(page.answers.contains(6));
    EXPECT_EQ(page.answers[6]["ok"], narrow(page.chosen_folder.wstring())) << page.answers[6].dump();
    ASSERT_TRUE(page.answers.contains(7));
    EXPECT_EQ(page.answers[7]["ok"], nullptr);
    EXPECT_EQ(page.answers.size(), 6u);
    // The event, once: the other origin's command never ran.
    ASSERT_EQ(page.events.size(), 1u);
    EXPECT_EQ(page.events[0],
              (Json{{"event", "download-progress"}, {"payload", {{"productId", "p"}, {"percent", 50}}}}));
    // Commands run off the window thread; what reaches the page is posted
    // on it (the fake notes any call from elsewhere as a violation).
    EXPECT_NE(command_thread.load(), 0u);
    EXPECT_NE(command_thread.load(), page.window_thread);
    EXPECT_LT(index_of(calls, "ICoreWebView2Controller::Close"), calls.size());
}

// An event a command emits once the window has gone is refused, also on a
// thread with a message queue of its own, where a post to no window would
// land as a message of that thread.
TEST(WebView2Host, RefusesAnEventEmittedAfterTheWindowClosed) {
    MessageFile message;
    fake_webview2_reset(S_OK);
    fake_webview2_on_navigated(
        [](void*) {
            fake_webview2_post(kOwnPage, L"{\"kind\":\"invoke\",\"command\":\"emit_late\",\"args\":{},\"id\":1}");
            PostMessageW(fake_webview2_parent(), WM_CLOSE, 0, 0);
        },
        nullptr);
    fake_webview2_on_posted(nullptr, nullptr);

    AppState state;
    Dispatcher dispatcher;
    std::promise<void> closed;
    std::shared_future<void> window_gone = closed.get_future().share();
    std::optional<std::string> refused;
    dispatcher.add("emit_late", [&](const ArgReader&, CommandContext context) {
        return std::expected<Task, std::string>([&, context]() {
            window_gone.wait();
            // A queue of its own, as any thread that used a window function has.
            IsGUIThread(TRUE);
            auto emitted = context.events.emit("download-progress", Json{{"productId", "p"}});
            refused = emitted ? std::nullopt : std::optional<std::string>(emitted.error());
            return Answer::success(Json{});
        });
    });
    Closer closer;
    closer.arm();
    EXPECT_EQ(webview2::run_window(dispatcher, state), 0);
    closed.set_value();
    dispatcher.wait_idle();

    EXPECT_FALSE(closer.timed_out);
    ASSERT_TRUE(refused.has_value()) << "the event was taken although the window is gone";
    EXPECT_TRUE(refused->starts_with("the launcher's window is closed")) << *refused;
    EXPECT_EQ(taken(fake_webview2_violations()), "");
}

// A runtime that cannot be started is shown to the player and ends the
// program with exit code 1, whether the loader says so at once or in the
// completion of the environment.
TEST(WebView2Host, ShowsAFailedEnvironmentAndExitsWithOne) {
    struct Case {
        HRESULT result;
        std::string shown_prefix;
        std::string shown_suffix;
    };
    const Case cases[] = {
        {E_ACCESSDENIED,
         "error while running Morvane Launcher: cannot start the WebView2 runtime: ", "(HRESULT 0x80070005)"},
        {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
         "Для работы Morvane Launcher нужна среда выполнения Microsoft Edge WebView2",
         "запустите Morvane Launcher снова."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown_prefix);
        MessageFile message;
        fake_webview2_reset(c.result);
        AppState state;
        Dispatcher dispatcher;
        register_commands(dispatcher);
        Closer closer;
        closer.arm();
        EXPECT_EQ(webview2::run_window(dispatcher, state), 1);
        EXPECT_FALSE(closer.timed_out);
        EXPECT_TRUE(message.text().starts_with(c.shown_prefix)) << message.text();
        EXPECT_TRUE(message.text().ends_with(c.shown_suffix)) << message.text();
        EXPECT_EQ(taken(fake_webview2_violations()), "");
    }
}

}  // namespace
}  // namespace morvane
