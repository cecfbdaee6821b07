#include "platform/windows/text.hpp"

namespace morvane::platform::windows {

std::wstring wide(std::string_view utf8) {
    if (utf8.empty()) return {};
    int size = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), size);
    return text;
}

std::string narrow(std::wstring_view utf16) {
    if (utf16.empty()) return {};
    int size =
        ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), text.data(), size, nullptr,
                          nullptr);
    return text;
}

std::optional<std::wstring> system_message(DWORD code, LANGID language) {
    wchar_t* buffer = nullptr;
    DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, code, language, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::optional<std::wstring> message;
    if (length > 0 && buffer != nullptr) message.emplace(buffer, length);
    if (buffer != nullptr) ::LocalFree(buffer);
    return message;
}

std::string system_text(DWORD code, const MessageLookup& lookup) {
    // English where the system has English messages. A Windows installed
    // without them refuses English (ERROR_RESOURCE_LANG_NOT_FOUND), and then
    // its own language, which it picks for the neutral language, is better
    // than no message.
    auto message = lookup(code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    if (!message) message = lookup(code, MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
    if (!message) return "Windows error";
    std::string text = narrow(*message);
    // Messages end in a full stop and a line break.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.' || text.back() == ' '))
        text.pop_back();
    return text;
}

std::string error_text(DWORD code, const MessageLookup& lookup) {
    return system_text(code, lookup) + " (os error " + std::to_string(code) + ")";
}

std::string error_text(DWORD code) { return error_text(code, system_message); }

}  // namespace morvane::platform::windows
