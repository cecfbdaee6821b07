#include "host/webview2/window.hpp"

#include <shlwapi.h>
#include <shobjidl.h>
#include <windows.h>
#include <wrl/client.h>

#include <WebView2.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cwchar>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/build_config.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"
#include "host/web/assets.hpp"
#include "host/web/bridge.hpp"
#include "host/webview2/bridge_script.hpp"
#include "platform/folders.hpp"
#include "platform/processes.hpp"
#include "platform/windows/text.hpp"

namespace morvane::webview2 {
namespace {

using Microsoft::WRL::ComPtr;
using platform::windows::narrow;
using platform::windows::wide;

constexpr wchar_t kTitle[] = L"Morvane Launcher";
constexpr wchar_t kWindowClass[] = L"MorvaneLauncherWindow";
// The interface's own origin. The name lies under the reserved .example
// domain, which no network answers: every request to it is served from the
// executable.
constexpr wchar_t kOrigin[] = L"https://morvane-launcher.example";
constexpr wchar_t kDevServer[] = L"http://127.0.0.1:1420";
constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kMinWidth = 1080;
constexpr int kMinHeight = 680;
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;
constexpr DWORD kExStyle = 0;
// Messages the window sends itself; their lParam is a heap object the
// window procedure takes over.
constexpr UINT kDeliver = WM_APP + 1;       // std::wstring*: JSON for the page
constexpr UINT kChooseFolder = WM_APP + 2;  // web::Reply*: waits for the dialog
#ifdef NDEBUG
constexpr bool kDevelopmentBuild = false;
#else
constexpr bool kDevelopmentBuild = true;
#endif

constexpr wchar_t kRuntimeMissing[] =
    L"Для работы Morvane Launcher нужна среда выполнения Microsoft Edge WebView2, а на этом компьютере её нет.\n\n"
    L"Установите среду выполнения WebView2 (Evergreen Runtime) с сайта Microsoft: "
    L"https://developer.microsoft.com/microsoft-edge/webview2/ и запустите Morvane Launcher снова.";

std::wstring origin_prefix() { return std::wstring(build_config::kUiDevServer ? kDevServer : kOrigin) + L"/"; }

bool is_own_page(std::wstring_view uri) { return uri.starts_with(origin_prefix()); }

std::string hresult_text(HRESULT result) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
    return platform::windows::system_text(static_cast<DWORD>(result)) + " (HRESULT " + code + ")";
}

std::wstring taken(LPWSTR text) {
    std::wstring copy = text ? text : L"";
    CoTaskMemFree(text);
    return copy;
}

// A COM handler object around a function, for the runtime's one-method
// handler interfaces. COM objects end through Release, never through a
// delete of their interface, so the interfaces' lack of a virtual
// destructor does not matter.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
template <class Interface, class Method = decltype(&Interface::Invoke)>
class Callback;

template <class Interface, class Owner, class... Args>
class Callback<Interface, HRESULT (Owner::*)(Args...)> final : public Interface {
public:
    Callback(const IID& iid, std::function<HRESULT(Args...)> function) : iid_(iid), function_(std::move(function)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
            *object = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return function_(args...); }

private:
    ~Callback() = default;

    const IID& iid_;
    std::atomic<ULONG> references_{1};
    std::function<HRESULT(Args...)> function_;
};
#pragma GCC diagnostic pop

template <class Interface, class Function>
ComPtr<Interface> callback(const IID& iid, Function function) {
    ComPtr<Interface> handler;
    handler.Attach(new Callback<Interface>(iid, std::move(function)));
    return handler;
}

// Test builds may have the message written to a file instead of shown, so
// that a test under Wine needs no one to close the box.
bool message_to_test_file(const std::wstring& text) {
    if (!build_config::kTestHooks) return false;
    const wchar_t* file = _wgetenv(L"MORVANE_TEST_MESSAGE_FILE");
    if (file == nullptr || *file == L'\0') return false;
    std::ofstream out(std::filesystem::path(file), std::ios::binary | std::ios::trunc);
    out << narrow(text);
    return true;
}

void show_message(HWND owner, const std::wstring& text) {
    if (message_to_test_file(text)) return;
    MessageBoxW(owner, text.c_str(), kTitle, MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

void show_fatal_in(HWND owner, const std::string& reason) {
    std::string text = "error while running Morvane Launcher: " + reason;
    std::fprintf(stderr, "%s\n", text.c_str());
    show_message(owner, wide(text));
}

// The two functions of WebView2Loader.dll, which lies beside the program.
struct Loader {
    decltype(&CreateCoreWebView2EnvironmentWithOptions) create_environment = nullptr;
    decltype(&GetAvailableCoreWebView2BrowserVersionString) browser_version = nullptr;
};

template <class Function>
Function loaded(HMODULE module, const char* name) {
    // Through void(*)(), which converts to any function type without a warning.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

std::expected<Loader, std::string> load_loader() {
    auto program = platform::own_executable_path();
    if (!program) return std::unexpected("cannot name the program's file: " + program.error());
    std::filesystem::path file = program->parent_path() / L"WebView2Loader.dll";
    // Its own imports come from its folder and System32 only, never from the
    // current folder or PATH.
    HMODULE module =
        LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr)
        return std::unexpected("cannot load " + path_text(file) + ": " + platform::windows::last_error_text());
    Loader loader;
    loader.create_environment =
        loaded<decltype(loader.create_environment)>(module, "CreateCoreWebView2EnvironmentWithOptions");
    loader.browser_version =
        loaded<decltype(loader.browser_version)>(module, "GetAvailableCoreWebView2BrowserVersionString");
    if (loader.create_environment == nullptr || loader.browser_version == nullptr)
        return std::unexpected(path_text(file) + " lacks the functions of the WebView2 loader");
    return loader;
}

// Events reach the page on the window's thread, whichever thread emits
// them. One object for the life of the process: a command may still emit
// after the window has gone.
class WindowEvents final : public EventSink {
public:
    void attach(HWND window) { window_.store(window); }
    std::expected<void, std::string> emit(std::string_view event, const Json& payload) override;

private:
    std::atomic<HWND> window_{nullptr};
};

// Hands JSON for the page to the window's thread; false once the window is gone.
bool post_to_page(HWND window, const Json& message) {
    auto* text = new std::wstring(wide(json::to_text(message)));
    if (PostMessageW(window, kDeliver, 0, reinterpret_cast<LPARAM>(text))) return true;
    delete text;
    return false;
}

std::expected<void, std::string> WindowEvents::emit(std::string_view event, const Json& payload) {
    HWND window = window_.load();
    // PostMessageW to no window would post to the emitting thread's own queue.
    if (window == nullptr) return std::unexpected("the launcher's window is closed");
    Json message = Json::object();
    message["event"] = std::string(event);
    message["payload"] = payload;
    if (!post_to_page(window, message))
        return std::unexpected("the launcher's window is closed: " + platform::windows::last_error_text());
    return {};
}

WindowEvents& window_events() {
    static auto* events = new WindowEvents();  // lives as long as the process
    return *events;
}

struct Shell {
    Dispatcher* dispatcher = nullptr;
    AppState* state = nullptr;
    Loader loader;
    std::filesystem::path user_data;
    HWND window = nullptr;
    ComPtr<ICoreWebView2Environment> environment;
    ComPtr<ICoreWebView2Controller> controller;
    ComPtr<ICoreWebView2> view;
    int exit_code = 0;
};

// A start-up failure once the window is up: shown over the window, which
// then closes and ends the loop with exit code 1.
void fail(Shell& shell, const std::wstring& text) {
    show_message(shell.window, text);
    shell.exit_code = 1;
    DestroyWindow(shell.window);
}

void fail(Shell& shell, const std::string& reason) {
    show_fatal_in(shell.window, reason);
    shell.exit_code = 1;
    DestroyWindow(shell.window);
}

bool runtime_not_found(HRESULT result) { return result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND); }

void fit_view(Shell& shell) {
    if (!shell.controller) return;
    RECT client{};
    GetClientRect(shell.window, &client);
    shell.controller->put_Bounds(client);
}

Json choose_folder(HWND owner) {
    ComPtr<IFileOpenDialog> dialog;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog))))
        return nullptr;
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    // One folder of the file system; FOS_ALLOWMULTISELECT stays off.
    dialog->SetOptions((options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST) & ~FOS_ALLOWMULTISELECT);
    dialog->SetTitle(L"Выберите папку");
    if (FAILED(dialog->Show(owner))) return nullptr;  // cancelled, or no dialog at all
    ComPtr<IShellItem> item;
    if (FAILED(dialog->GetResult(&item))) return nullptr;
    LPWSTR path = nullptr;
    if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) || path == nullptr) return nullptr;
    return narrow(taken(path));
}

HRESULT on_web_message(Shell& shell, ICoreWebView2WebMessageReceivedEventArgs* args) {
    LPWSTR source = nullptr;
    if (FAILED(args->get_Source(&source))) return S_OK;
    // Only the embedded interface may use the bridge; another page gets no
    // answer at all.
    if (!is_own_page(taken(source))) return S_OK;
    LPWSTR text = nullptr;
    if (FAILED(args->get_WebMessageAsJson(&text))) return S_OK;
    auto message = json::parse_strict(narrow(taken(text)));
    // A message without the id of its call cannot be answered.
    if (!message || !message->is_object()) return S_OK;
    auto id = message->find("id");
    if (id == message->end() || !id->is_number_unsigned()) return S_OK;
    HWND window = shell.window;
    web::Reply reply = [window, id = *id](Json envelope) {
        envelope["id"] = id;
        post_to_page(window, envelope);
    };
    // The dialog runs from the window procedure, not inside the runtime's
    // event handler.
    web::ChooseFolder choose = [window](web::Reply chosen) {
        auto* waiting = new web::Reply(std::move(chosen));
        if (PostMessageW(window, kChooseFolder, 0, reinterpret_cast<LPARAM>(waiting))) return;
        delete waiting;
    };
    web::handle_message(*message, *shell.dispatcher, CommandContext{*shell.state, window_events()}, choose,
                        std::move(reply));
    return S_OK;
}

HRESULT on_resource_requested(Shell& shell, ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    LPWSTR uri = nullptr;
    if (FAILED(args->get_Request(&request)) || FAILED(request->get_Uri(&uri))) return S_OK;
    std::wstring address = taken(uri);
    std::wstring prefix = std::wstring(kOrigin) + L"/";
    if (!address.starts_with(prefix)) return S_OK;  // not ours: the runtime goes on as usual
    std::wstring path = address.substr(prefix.size() - 1);
    path = path.substr(0, path.find_first_of(L"?#"));
    const assets::Asset* asset = assets::find_served(narrow(path));
    ComPtr<IStream> content;
    std::wstring headers;
    if (asset != nullptr) {
        content.Attach(SHCreateMemStream(asset->data, static_cast<UINT>(asset->size)));
        headers = L"Content-Type: " + wide(std::string(assets::content_type(asset->path)));
    }
    ComPtr<ICoreWebView2WebResourceResponse> response;
    HRESULT created = shell.environment->CreateWebResourceResponse(
        content.Get(), asset ? 200 : 404, asset ? L"OK" : L"Not Found", headers.c_str(), &response);
    if (SUCCEEDED(created)) args->put_Response(response.Get());
    return S_OK;
}

HRESULT on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
    LPWSTR uri = nullptr;
    if (FAILED(args->get_Uri(&uri))) return S_OK;
    // The window shows the interface and nothing else.
    if (!is_own_page(taken(uri))) args->put_Cancel(TRUE);
    return S_OK;
}

// The web view's settings, handlers, bridge script and first page, once the
// runtime has made its controller.
void set_up_view(Shell& shell) {
    ComPtr<ICoreWebView2Settings> settings;
    if (SUCCEEDED(shell.view->get_Settings(&settings))) {
        settings->put_AreDevToolsEnabled(kDevelopmentBuild);
        settings->put_AreDefaultContextMenusEnabled(kDevelopmentBuild);
        settings->put_IsStatusBarEnabled(FALSE);
        ComPtr<ICoreWebView2Settings3> keys;
        if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings3, &keys)))
            keys->put_AreBrowserAcceleratorKeysEnabled(kDevelopmentBuild);
    }
    EventRegistrationToken token{};
    shell.view->AddWebResourceRequestedFilter((std::wstring(kOrigin) + L"/*").c_str(),
                                              COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    shell.view->add_WebResourceRequested(
        callback<ICoreWebView2WebResourceRequestedEventHandler>(
            IID_ICoreWebView2WebResourceRequestedEventHandler,
            [&shell](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                return on_resource_requested(shell, args);
            })
            .Get(),
        &token);
    shell.view->add_WebMessageReceived(callback<ICoreWebView2WebMessageReceivedEventHandler>(
                                           IID_ICoreWebView2WebMessageReceivedEventHandler,
                                           [&shell](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                                               return on_web_message(shell, args);
                                           })
                                           .Get(),
                                       &token);
    shell.view->add_NavigationStarting(
        callback<ICoreWebView2NavigationStartingEventHandler>(
            IID_ICoreWebView2NavigationStartingEventHandler,
            [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) { return on_navigation_starting(args); })
            .Get(),
        &token);
    // Links that would open a window of their own open nothing.
    shell.view->add_NewWindowRequested(
        callback<ICoreWebView2NewWindowRequestedEventHandler>(
            IID_ICoreWebView2NewWindowRequestedEventHandler,
            [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) { return args->put_Handled(TRUE); })
            .Get(),
        &token);
    fit_view(shell);
    shell.controller->put_IsVisible(TRUE);
    // The page is loaded once the bridge script is in place for it.
    HRESULT added = shell.view->AddScriptToExecuteOnDocumentCreated(
        wide(kBridgeScript).c_str(),
        callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
            IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
            [&shell](HRESULT result, LPCWSTR) -> HRESULT {
                if (FAILED(result)) {
                    fail(shell, "cannot add the bridge script to the web view: " + hresult_text(result));
                    return S_OK;
                }
                shell.view->Navigate((origin_prefix() + L"index.html").c_str());
                shell.controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
                return S_OK;
            })
            .Get());
    if (FAILED(added)) fail(shell, "cannot add the bridge script to the web view: " + hresult_text(added));
}

void create_web_view(Shell& shell) {
    auto on_controller = [&shell](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
        if (FAILED(result) || controller == nullptr) {
            fail(shell, "cannot create the web view: " + hresult_text(result));
            return S_OK;
        }
        shell.controller = controller;
        if (FAILED(controller->get_CoreWebView2(&shell.view)) || !shell.view) {
            fail(shell, std::string("cannot create the web view: the controller has no web view"));
            return S_OK;
        }
        set_up_view(shell);
        return S_OK;
    };
    auto on_environment = [&shell, on_controller](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
        if (runtime_not_found(result)) {
            fail(shell, std::wstring(kRuntimeMissing));
            return S_OK;
        }
        if (FAILED(result) || environment == nullptr) {
            fail(shell, "cannot start the WebView2 runtime: " + hresult_text(result));
            return S_OK;
        }
        shell.environment = environment;
        HRESULT started = environment->CreateCoreWebView2Controller(
            shell.window, callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                              IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, on_controller)
                              .Get());
        if (FAILED(started)) fail(shell, "cannot create the web view: " + hresult_text(started));
        return S_OK;
    };
    HRESULT started = shell.loader.create_environment(
        nullptr, shell.user_data.c_str(), nullptr,
        callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
            IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, on_environment)
            .Get());
    if (runtime_not_found(started))
        fail(shell, std::wstring(kRuntimeMissing));
    else if (FAILED(started))
        fail(shell, "cannot start the WebView2 runtime: " + hresult_text(started));
}

// The outer size of a window whose client area is width x height logical
// pixels at the window's DPI.
SIZE outer_size(HWND window, int width, int height) {
    UINT dpi = GetDpiForWindow(window);
    RECT rect{0, 0, MulDiv(width, static_cast<int>(dpi), 96), MulDiv(height, static_cast<int>(dpi), 96)};
    AdjustWindowRectExForDpi(&rect, kStyle, FALSE, kExStyle, dpi);
    return {rect.right - rect.left, rect.bottom - rect.top};
}

void place_centred(HWND window) {
    SIZE size = outer_size(window, kWidth, kHeight);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT& work = monitor.rcWork;
    int x = work.left + std::max(0L, ((work.right - work.left) - size.cx) / 2);
    int y = work.top + std::max(0L, ((work.bottom - work.top) - size.cy) / 2);
    SetWindowPos(window, nullptr, x, y, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* shell = reinterpret_cast<Shell*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
        case WM_NCCREATE: {
            auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
            break;
        }
        case WM_GETMINMAXINFO: {
            SIZE minimum = outer_size(window, kMinWidth, kMinHeight);
            auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
            info->ptMinTrackSize = {minimum.cx, minimum.cy};
            return 0;
        }
        case WM_DPICHANGED: {
            // The size Windows suggests keeps the logical size on the new monitor.
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                         suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_SIZE:
            if (shell) fit_view(*shell);
            return 0;
        case WM_MOVE:
            if (shell && shell->controller) shell->controller->NotifyParentWindowPositionChanged();
            return 0;
        case WM_SETFOCUS:
            if (shell && shell->controller) shell->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
            return 0;
        case kDeliver: {
            std::unique_ptr<std::wstring> text(reinterpret_cast<std::wstring*>(lparam));
            if (shell && shell->view) shell->view->PostWebMessageAsJson(text->c_str());
            return 0;
        }
        case kChooseFolder: {
            std::unique_ptr<web::Reply> chosen(reinterpret_cast<web::Reply*>(lparam));
            (*chosen)(choose_folder(window));
            return 0;
        }
        case WM_DESTROY:
            PostQuitMessage(shell ? shell->exit_code : 0);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

class ComApartment {
public:
    ComApartment() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ComApartment() {
        if (SUCCEEDED(result_)) CoUninitialize();
    }
    HRESULT result() const { return result_; }

private:
    HRESULT result_;
};

}  // namespace

void show_fatal(const std::string& reason) { show_fatal_in(nullptr, reason); }

int run_window(Dispatcher& dispatcher, AppState& state) {
    ComApartment apartment;
    if (FAILED(apartment.result())) {
        show_fatal("cannot initialise COM for the window: " + hresult_text(apartment.result()));
        return 1;
    }
    Shell shell;
    shell.dispatcher = &dispatcher;
    shell.state = &state;
    auto loader = load_loader();
    if (!loader) {
        show_fatal(loader.error());
        return 1;
    }
    shell.loader = *loader;
    // Without a runtime nothing can be shown: the player is told what to
    // install.
    LPWSTR version = nullptr;
    HRESULT found = shell.loader.browser_version(nullptr, &version);
    if (FAILED(found) || version == nullptr) {
        show_message(nullptr, kRuntimeMissing);
        return 1;
    }
    CoTaskMemFree(version);
    if (assets::find("index.html") == nullptr && !build_config::kUiDevServer) {
        show_fatal("the interface is missing from this build");
        return 1;
    }
    auto data = platform::app_data_dir();
    if (!data) {
        show_fatal("cannot resolve application directory: " + data.error());
        return 1;
    }
    // The web view's profile stays with the launcher's own data.
    shell.user_data = *data / L"webview2";

    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = instance;
    window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    // The program's icon is its icon resource 1; without one Windows shows its default.
    window_class.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    window_class.hbrBackground = CreateSolidBrush(RGB(0x19, 0x01, 0x39));
    window_class.lpszClassName = kWindowClass;
    if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        show_fatal("cannot register the window class: " + platform::windows::last_error_text());
        return 1;
    }
    shell.window = CreateWindowExW(kExStyle, kWindowClass, kTitle, kStyle, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                   CW_USEDEFAULT, nullptr, nullptr, instance, &shell);
    if (shell.window == nullptr) {
        show_fatal("cannot create the window: " + platform::windows::last_error_text());
        return 1;
    }
    window_events().attach(shell.window);
    place_centred(shell.window);
    ShowWindow(shell.window, SW_SHOWNORMAL);
    SetForegroundWindow(shell.window);
    UpdateWindow(shell.window);
    create_web_view(shell);

    MSG message{};
    int exit_code = shell.exit_code;
    while (true) {
        BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) {
            exit_code = static_cast<int>(message.wParam);
            break;
        }
        if (got == -1) {
            exit_code = 1;
            break;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    window_events().attach(nullptr);
    if (shell.controller) shell.controller->Close();
    return exit_code;
}

}  // namespace morvane::webview2
