#define FAKE_WEBVIEW2_BUILD
#include "fake_runtime.h"

#include <objbase.h>
#include <windows.h>
#include <wrl/client.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "webview2_unexpected.hpp"

namespace fake_webview2 {
namespace {

using Microsoft::WRL::ComPtr;

std::string utf8(std::wstring_view text) {
    if (text.empty()) return {};
    int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

LPWSTR co_copy(std::wstring_view text) {
    auto* out = static_cast<wchar_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    std::memcpy(out, text.data(), text.size() * sizeof(wchar_t));
    out[text.size()] = L'\0';
    return out;
}

char* co_copy(const std::string& text) {
    auto* out = static_cast<char*>(CoTaskMemAlloc(text.size() + 1));
    std::memcpy(out, text.data(), text.size() + 1);
    return out;
}

// '*' stands for any text, as in the runtime's filters.
bool matches(std::wstring_view pattern, std::wstring_view text) {
    if (pattern.empty()) return text.empty();
    if (pattern.front() == L'*') {
        for (std::size_t i = 0; i <= text.size(); ++i)
            if (matches(pattern.substr(1), text.substr(i))) return true;
        return false;
    }
    return !text.empty() && pattern.front() == text.front() && matches(pattern.substr(1), text.substr(1));
}

class WebView;
class Controller;
class Environment;

struct Runtime {
    std::mutex mutex;
    DWORD ui_thread = 0;
    HWND pump = nullptr;
    HRESULT environment_result = S_OK;
    std::vector<std::string> calls;
    std::vector<std::string> violations;
    FakeStep navigated = nullptr;
    void* navigated_context = nullptr;
    FakeText posted = nullptr;
    void* posted_context = nullptr;
    HWND parent = nullptr;
    std::wstring source;
    std::vector<std::wstring> filters;
    ComPtr<ICoreWebView2WebResourceRequestedEventHandler> on_resource;
    ComPtr<ICoreWebView2WebMessageReceivedEventHandler> on_message;
    ComPtr<ICoreWebView2NavigationStartingEventHandler> on_navigation;
    ComPtr<ICoreWebView2NewWindowRequestedEventHandler> on_new_window;
    ComPtr<Environment> environment;
    ComPtr<Controller> controller;
    ComPtr<WebView> view;
};

Runtime& runtime() {
    static auto* state = new Runtime();
    return *state;
}

void record(const std::string& call) {
    auto& r = runtime();
    std::lock_guard guard(r.mutex);
    r.calls.push_back(call);
    if (r.ui_thread != 0 && GetCurrentThreadId() != r.ui_thread)
        r.violations.push_back(call + ": called off the window thread");
}

// Runs `work` later on the window thread, as the runtime runs its
// completion handlers and events.
constexpr UINT kRun = WM_APP + 40;
void later(std::function<void()> work) {
    auto* pending = new std::function<void()>(std::move(work));
    if (!PostMessageW(runtime().pump, kRun, 0, reinterpret_cast<LPARAM>(pending))) delete pending;
}

LRESULT CALLBACK pump_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kRun) {
        std::unique_ptr<std::function<void()>> work(reinterpret_cast<std::function<void()>*>(lparam));
        (*work)();
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

void make_pump() {
    auto& r = runtime();
    if (r.pump != nullptr) return;
    WNDCLASSEXW pump_class{};
    pump_class.cbSize = sizeof pump_class;
    pump_class.lpfnWndProc = pump_procedure;
    pump_class.hInstance = GetModuleHandleW(nullptr);
    pump_class.lpszClassName = L"FakeWebView2Pump";
    RegisterClassExW(&pump_class);
    r.pump = CreateWindowExW(0, pump_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             pump_class.hInstance, nullptr);
}

// IUnknown for a fake object that answers to the interfaces listed.
template <class Base, const IID*... Iids>
class Object : public Base {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || (IsEqualIID(riid, *Iids) || ...)) {
            *object = static_cast<Base*>(this);
            this->AddRef();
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
    virtual ~Object() = default;

private:
    std::atomic<ULONG> references_{0};
};

// Hands out a reference to `object` as its interface `I`.
template <class I, class T>
HRESULT give(const ComPtr<T>& object, I** out) {
    *out = object.Get();
    if (*out) (*out)->AddRef();
    return S_OK;
}

template <class T, class... Args>
ComPtr<T> make(Args&&... args) {
    return ComPtr<T>(new T(std::forward<Args>(args)...));
}

class Settings final : public Object<UnexpectedICoreWebView2Settings3, &IID_ICoreWebView2Settings,
                                     &IID_ICoreWebView2Settings2, &IID_ICoreWebView2Settings3> {
public:
    HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) override {
        return put("ICoreWebView2Settings::put_AreDevToolsEnabled", value);
    }
    HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL value) override {
        return put("ICoreWebView2Settings::put_AreDefaultContextMenusEnabled", value);
    }
    HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL value) override {
        return put("ICoreWebView2Settings::put_IsStatusBarEnabled", value);
    }
    HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL value) override {
        return put("ICoreWebView2Settings3::put_AreBrowserAcceleratorKeysEnabled", value);
    }

private:
    static HRESULT put(const char* name, BOOL value) {
        record(std::string(name) + " " + (value ? "1" : "0"));
        return S_OK;
    }
};

class Request final : public Object<UnexpectedICoreWebView2WebResourceRequest, &IID_ICoreWebView2WebResourceRequest> {
public:
    explicit Request(std::wstring uri) : uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        record("ICoreWebView2WebResourceRequest::get_Uri");
        *uri = co_copy(uri_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override {
        record("ICoreWebView2WebResourceRequest::get_Method");
        *method = co_copy(L"GET");
        return S_OK;
    }

private:
    std::wstring uri_;
};

class Response final
    : public Object<UnexpectedICoreWebView2WebResourceResponse, &IID_ICoreWebView2WebResourceResponse> {
public:
    Response(IStream* given_content, int given_status, std::wstring given_reason, std::wstring given_headers)
        : content(given_content),
          status(given_status),
          reason(std::move(given_reason)),
          headers(std::move(given_headers)) {}
    HRESULT STDMETHODCALLTYPE get_StatusCode(int* value) override {
        *value = status;
        return S_OK;
    }

    ComPtr<IStream> content;
    int status;
    std::wstring reason;
    std::wstring headers;
};

class ResourceArgs final : public Object<UnexpectedICoreWebView2WebResourceRequestedEventArgs,
                                         &IID_ICoreWebView2WebResourceRequestedEventArgs> {
public:
    explicit ResourceArgs(std::wstring uri) : request_(make<Request>(std::move(uri))) {}
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
        record("ICoreWebView2WebResourceRequestedEventArgs::get_Request");
        return give(request_, request);
    }
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
        record("ICoreWebView2WebResourceRequestedEventArgs::put_Response");
        response_ = response;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
        *context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
        return S_OK;
    }
    ComPtr<ICoreWebView2WebResourceResponse> response_;

private:
    ComPtr<Request> request_;
};

class MessageArgs final
    : public Object<UnexpectedICoreWebView2WebMessageReceivedEventArgs, &IID_ICoreWebView2WebMessageReceivedEventArgs> {
public:
    MessageArgs(std::wstring source, std::wstring json) : source_(std::move(source)), json_(std::move(json)) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
        record("ICoreWebView2WebMessageReceivedEventArgs::get_Source");
        *source = co_copy(source_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override {
        record("ICoreWebView2WebMessageReceivedEventArgs::get_WebMessageAsJson");
        *json = co_copy(json_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
        record("ICoreWebView2WebMessageReceivedEventArgs::TryGetWebMessageAsString");
        *text = nullptr;
        return E_INVALIDARG;  // the page posts objects, never a bare string
    }

private:
    std::wstring source_;
    std::wstring json_;
};

class NavigationArgs final
    : public Object<UnexpectedICoreWebView2NavigationStartingEventArgs, &IID_ICoreWebView2NavigationStartingEventArgs> {
public:
    explicit NavigationArgs(std::wstring uri) : uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        record("ICoreWebView2NavigationStartingEventArgs::get_Uri");
        *uri = co_copy(uri_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
        record(std::string("ICoreWebView2NavigationStartingEventArgs::put_Cancel ") + (cancel ? "1" : "0"));
        cancelled = cancel != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
        *cancel = cancelled;
        return S_OK;
    }
    bool cancelled = false;

private:
    std::wstring uri_;
};

// Asks the launcher's handler about a navigation; true when it cancelled it.
bool navigation_cancelled(const std::wstring& uri);

class WebView final : public Object<UnexpectedICoreWebView2, &IID_ICoreWebView2> {
public:
    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
        record("ICoreWebView2::get_Settings");
        return give(settings_, settings);
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
        record("ICoreWebView2::get_Source");
        *uri = co_copy(runtime().source);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        record("ICoreWebView2::Navigate " + utf8(uri));
        std::wstring target = uri;
        later([target] {
            if (navigation_cancelled(target)) return;
            auto& r = runtime();
            r.source = target;
            if (r.navigated) r.navigated(r.navigated_context);
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                     EventRegistrationToken* token) override {
        return subscribe("add_NavigationStarting", handler, runtime().on_navigation, token);
    }
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                     EventRegistrationToken* token) override {
        return subscribe("add_WebMessageReceived", handler, runtime().on_message, token);
    }
    HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                       EventRegistrationToken* token) override {
        return subscribe("add_WebResourceRequested", handler, runtime().on_resource, token);
    }
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                     EventRegistrationToken* token) override {
        return subscribe("add_NewWindowRequested", handler, runtime().on_new_window, token);
    }
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                            COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
        record("ICoreWebView2::AddWebResourceRequestedFilter " + utf8(uri) + " " + std::to_string(context));
        runtime().filters.emplace_back(uri);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
        std::wstring text = script;
        record("ICoreWebView2::AddScriptToExecuteOnDocumentCreated" +
               std::string(text.find(L"morvaneHost") != std::wstring::npos ? " (defines morvaneHost)" : ""));
        ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> held(handler);
        later([held] { held->Invoke(S_OK, L"script-1"); });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
        record("ICoreWebView2::PostWebMessageAsJson " + utf8(json));
        std::wstring text = json;
        later([text] {
            auto& r = runtime();
            if (r.posted) r.posted(r.posted_context, text.c_str());
        });
        return S_OK;
    }

private:
    // One handler per event is all the launcher registers.
    template <class Handler>
    static HRESULT subscribe(const char* name, Handler* handler, ComPtr<Handler>& slot, EventRegistrationToken* token) {
        record(std::string("ICoreWebView2::") + name);
        slot = handler;
        token->value = reinterpret_cast<INT64>(handler);
        return S_OK;
    }

    ComPtr<Settings> settings_ = make<Settings>();
};

bool navigation_cancelled(const std::wstring& uri) {
    auto& r = runtime();
    if (!r.on_navigation) return false;
    auto args = make<NavigationArgs>(uri);
    r.on_navigation->Invoke(r.view.Get(), args.Get());
    return args->cancelled;
}

class Controller final : public Object<UnexpectedICoreWebView2Controller, &IID_ICoreWebView2Controller> {
public:
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
        record("ICoreWebView2Controller::get_CoreWebView2");
        return give(runtime().view, view);
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
        record("ICoreWebView2Controller::put_Bounds " + std::to_string(bounds.left) + " " + std::to_string(bounds.top) +
               " " + std::to_string(bounds.right) + " " + std::to_string(bounds.bottom));
        bounds_ = bounds;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
        record("ICoreWebView2Controller::get_Bounds");
        *bounds = bounds_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
        record(std::string("ICoreWebView2Controller::put_IsVisible ") + (visible ? "1" : "0"));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
        record("ICoreWebView2Controller::MoveFocus " + std::to_string(reason));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
        record("ICoreWebView2Controller::NotifyParentWindowPositionChanged");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override {
        record("ICoreWebView2Controller::get_ParentWindow");
        *parent = runtime().parent;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        record("ICoreWebView2Controller::Close");
        return S_OK;
    }

private:
    RECT bounds_{};
};

class Environment final : public Object<UnexpectedICoreWebView2Environment, &IID_ICoreWebView2Environment> {
public:
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        record("ICoreWebView2Environment::CreateCoreWebView2Controller");
        runtime().parent = parent;
        ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> held(handler);
        later([held] {
            auto& r = runtime();
            r.view = make<WebView>();
            r.controller = make<Controller>();
            held->Invoke(S_OK, r.controller.Get());
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                        ICoreWebView2WebResourceResponse** response) override {
        record("ICoreWebView2Environment::CreateWebResourceResponse " + std::to_string(status));
        auto made = make<Response>(content, status, reason ? reason : L"", headers ? headers : L"");
        return give(made, response);
    }
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
        record("ICoreWebView2Environment::get_BrowserVersionString");
        *version = co_copy(L"0.0.0.0 fake");
        return S_OK;
    }
};

}  // namespace

void unexpected_call(const char* method) {
    record(method);
    auto& r = runtime();
    std::lock_guard guard(r.mutex);
    r.violations.push_back(std::string(method) + ": not expected of the launcher");
}

}  // namespace fake_webview2

using namespace fake_webview2;

STDAPI GetAvailableCoreWebView2BrowserVersionString(PCWSTR browser_folder, LPWSTR* version) {
    record(std::string("GetAvailableCoreWebView2BrowserVersionString") + (browser_folder ? " (a folder)" : ""));
    *version = co_copy(L"0.0.0.0 fake");
    return S_OK;
}

STDAPI CreateCoreWebView2EnvironmentWithOptions(PCWSTR browser_folder, PCWSTR user_data_folder,
                                                ICoreWebView2EnvironmentOptions* options,
                                                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    auto& r = runtime();
    // The thread the launcher creates its environment on is its window
    // thread: every later call must come from it.
    r.ui_thread = GetCurrentThreadId();
    make_pump();
    record("CreateCoreWebView2EnvironmentWithOptions" + std::string(browser_folder ? " (a browser folder)" : "") + " " +
           utf8(user_data_folder ? user_data_folder : L"") + (options ? " (options)" : ""));
    ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> held(handler);
    HRESULT result = r.environment_result;
    later([held, result] {
        auto& state = runtime();
        if (FAILED(result)) {
            held->Invoke(result, nullptr);
            return;
        }
        state.environment = make<Environment>();
        held->Invoke(S_OK, state.environment.Get());
    });
    return S_OK;
}

void fake_webview2_reset(HRESULT environment_result) {
    auto& r = runtime();
    std::lock_guard guard(r.mutex);
    r.environment_result = environment_result;
    r.calls.clear();
    r.violations.clear();
    r.navigated = nullptr;
    r.posted = nullptr;
    r.parent = nullptr;
    r.source.clear();
    r.filters.clear();
    r.on_resource.Reset();
    r.on_message.Reset();
    r.on_navigation.Reset();
    r.on_new_window.Reset();
    r.view.Reset();
    r.controller.Reset();
    r.environment.Reset();
}

void fake_webview2_on_navigated(FakeStep step, void* context) {
    runtime().navigated = step;
    runtime().navigated_context = context;
}

void fake_webview2_on_posted(FakeText posted, void* context) {
    runtime().posted = posted;
    runtime().posted_context = context;
}

int fake_webview2_fetch(const wchar_t* uri, FakeResponse* response) {
    auto& r = runtime();
    bool filtered = std::any_of(r.filters.begin(), r.filters.end(),
                                [uri](const std::wstring& filter) { return matches(filter, uri); });
    if (!filtered || !r.on_resource) return 0;
    auto args = make<ResourceArgs>(uri);
    r.on_resource->Invoke(r.view.Get(), args.Get());
    if (!args->response_) return 0;
    auto* given = static_cast<Response*>(args->response_.Get());
    response->status = given->status;
    wcsncpy(response->reason, given->reason.c_str(), std::size(response->reason) - 1);
    wcsncpy(response->headers, given->headers.c_str(), std::size(response->headers) - 1);
    response->body = nullptr;
    response->size = 0;
    if (given->content) {
        std::vector<unsigned char> bytes;
        unsigned char chunk[4096];
        ULONG read = 0;
        LARGE_INTEGER start{};
        given->content->Seek(start, STREAM_SEEK_SET, nullptr);
        while (SUCCEEDED(given->content->Read(chunk, sizeof chunk, &read)) && read > 0)
            bytes.insert(bytes.end(), chunk, chunk + read);
        response->body = static_cast<unsigned char*>(CoTaskMemAlloc(bytes.size() + 1));
        std::memcpy(response->body, bytes.data(), bytes.size());
        response->size = bytes.size();
    }
    return 1;
}

void fake_webview2_free(FakeResponse* response) {
    CoTaskMemFree(response->body);
    response->body = nullptr;
}

void fake_webview2_post(const wchar_t* source, const wchar_t* json) {
    auto& r = runtime();
    if (!r.on_message) return;
    auto args = make<MessageArgs>(source, json);
    r.on_message->Invoke(r.view.Get(), args.Get());
}

int fake_webview2_navigation_cancelled(const wchar_t* uri) { return navigation_cancelled(uri) ? 1 : 0; }

HWND fake_webview2_parent() { return runtime().parent; }

char* fake_webview2_calls() {
    auto& r = runtime();
    std::lock_guard guard(r.mutex);
    std::string text;
    for (const auto& call : r.calls) text += call + "\n";
    return co_copy(text);
}

char* fake_webview2_violations() {
    auto& r = runtime();
    std::lock_guard guard(r.mutex);
    std::string text;
    for (const auto& violation : r.violations) text += violation + "\n";
    return co_copy(text);
}
