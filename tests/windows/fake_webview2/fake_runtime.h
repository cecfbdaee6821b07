// A fake WebView2 runtime behind the loader's two functions, built as a
// WebView2Loader.dll of its own from the SDK's header. It completes what the
// launcher asks for (environment, controller, web view) as the runtime
// does, asynchronously on the launcher's window thread, records every call,
// and notes each call on another thread than that one. A test drives the
// page's side through the functions below, on the window thread.
#pragma once

#include <windows.h>

#include <cstddef>

#ifdef FAKE_WEBVIEW2_BUILD
#define FAKE_WEBVIEW2_API extern "C" __declspec(dllexport)
#else
#define FAKE_WEBVIEW2_API extern "C" __declspec(dllimport)
#endif

// What the launcher answered to one request of the page.
struct FakeResponse {
    int status = 0;
    wchar_t reason[64] = {};
    wchar_t headers[512] = {};
    // CoTaskMemAlloc'd copy of the content, or nullptr without content.
    unsigned char* body = nullptr;
    std::size_t size = 0;
};

using FakeStep = void (*)(void* context);
using FakeText = void (*)(void* context, const wchar_t* text);

// Forgets everything of an earlier window; environment creation answers
// `environment_result` (S_OK: an environment).
FAKE_WEBVIEW2_API void fake_webview2_reset(HRESULT environment_result);
// Called once the launcher has navigated to a page the web view let through.
FAKE_WEBVIEW2_API void fake_webview2_on_navigated(FakeStep step, void* context);
// Called for each PostWebMessageAsJson, with the JSON.
FAKE_WEBVIEW2_API void fake_webview2_on_posted(FakeText posted, void* context);

// Requests `uri` as the page would: the launcher's WebResourceRequested
// handlers see it when it matches one of their filters. Answers 0 when no
// handler gave a response.
FAKE_WEBVIEW2_API int fake_webview2_fetch(const wchar_t* uri, FakeResponse* response);
FAKE_WEBVIEW2_API void fake_webview2_free(FakeResponse* response);
// The page at `source` posts `json` with chrome.webview.postMessage.
FAKE_WEBVIEW2_API void fake_webview2_post(const wchar_t* source, const wchar_t* json);
// Starts a navigation to `uri`; answers 1 when the launcher cancelled it.
FAKE_WEBVIEW2_API int fake_webview2_navigation_cancelled(const wchar_t* uri);
// The window the controller was created in.
FAKE_WEBVIEW2_API HWND fake_webview2_parent();

// Every call so far, one line each ("ICoreWebView2::Navigate <uri>"), UTF-8,
// in a CoTaskMemAlloc'd text.
FAKE_WEBVIEW2_API char* fake_webview2_calls();
// The rules the launcher broke, one line each (a call off the window
// thread, a call the fake does not implement), or an empty text.
FAKE_WEBVIEW2_API char* fake_webview2_violations();
