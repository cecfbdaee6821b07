// What every Windows part of the platform layer shares: the system speaks
// UTF-16 and numbered errors, the rest of the launcher UTF-8 and texts.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace morvane::platform::windows {

std::wstring wide(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The system's message for an error in one language (0: the one the system
// picks), as FormatMessageW finds it; nothing when it finds none.
std::optional<std::wstring> system_message(DWORD code, LANGID language);
using MessageLookup = std::function<std::optional<std::wstring>(DWORD code, LANGID language)>;

// The system's message for an error or HRESULT without its closing full
// stop: in English, or in the system's language where it has no English
// messages; "Windows error" where it has none.
std::string system_text(DWORD code, const MessageLookup& lookup);
inline std::string system_text(DWORD code) { return system_text(code, system_message); }

// The system's message for the error, then " (os error N)", as Linux texts
// end: in English, or in the system's language where it has no English
// messages.
std::string error_text(DWORD code);
inline std::string last_error_text() { return error_text(::GetLastError()); }

// error_text with the messages looked up through `lookup`.
std::string error_text(DWORD code, const MessageLookup& lookup);

// The platform interfaces keep handles as integers, as they keep descriptors
// on Linux; INVALID_HANDLE_VALUE comes out as -1, their "closed".
inline HANDLE as_handle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }
inline std::intptr_t as_integer(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

// A handle closed when it goes.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle) {}
    Handle(Handle&& other) noexcept : handle_(other.release()) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }

    bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    HANDLE get() const { return handle_; }
    HANDLE release() {
        HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return handle;
    }
    void reset(HANDLE handle = INVALID_HANDLE_VALUE) {
        if (valid()) ::CloseHandle(handle_);
        handle_ = handle;
    }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

}  // namespace morvane::platform::windows
