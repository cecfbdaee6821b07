// A child for the process tests: it does what PROBE_MODE asks, so that its
// arguments are the test's alone.
//   report (or unset)  writes to the file PROBE_OUTPUT, in UTF-8, its
//                      arguments as the C runtime split them (wmain's argv),
//                      as CommandLineToArgvW splits them, its working folder
//                      and its whole environment
//   sleep              waits until it is ended
//   pause              waits PROBE_MILLISECONDS, then ends with 0
//   exit               ends at once with the exit code PROBE_EXIT_CODE
//   standard           reads its standard input to the end and writes
//                      "out:" and what it read to its standard output, then
//                      "err" to its standard error
//   signal             sets the event whose handle value is PROBE_HANDLE, as
//                      it would if it had inherited the handle
//   spawn              starts, as the launcher starts a product, a copy of
//                      itself that waits until it is ended, writes that
//                      copy's process id (or "error:" and why) to the file
//                      PROBE_OUTPUT, and waits until it is ended itself
//   hold               opens the file PROBE_FILE for reading, sharing it for
//                      reading and writing but not for deletion, as many
//                      programs open theirs; then creates the file
//                      PROBE_OUTPUT and waits until it is ended
//   image              loads the file PROBE_FILE as an image, as a game loads
//                      a library of a modification, closing its handle;
//                      then creates PROBE_OUTPUT and waits until it is ended
// Each field of a report is its length in bytes, a colon and the bytes.
// With PROBE_READY set it first creates that file, once it runs in its
// working folder.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/processes.hpp"

namespace {

std::string narrow(const std::wstring& text) {
    if (text.empty()) return {};
    int size =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring variable(const wchar_t* name) {
    std::wstring value(32768, L'\0');
    DWORD length = ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    value.resize(length < value.size() ? length : 0);
    return value;
}

void field(std::string& out, const std::string& bytes) { out += std::to_string(bytes.size()) + ":" + bytes; }

void fields(std::string& out, const std::vector<std::wstring>& texts) {
    field(out, std::to_string(texts.size()));
    for (const auto& text : texts) field(out, narrow(text));
}

bool write_all(HANDLE handle, const std::string& bytes) {
    DWORD written = 0;
    return ::WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

bool write_file(const std::wstring& path, const std::string& bytes) {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool written = write_all(file, bytes);
    ::CloseHandle(file);
    return written;
}

int report(int argc, wchar_t** argv) {
    std::string out;
    fields(out, std::vector<std::wstring>(argv, argv + argc));

    int count = 0;
    wchar_t** split = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (split == nullptr) return 3;
    fields(out, std::vector<std::wstring>(split, split + count));
    ::LocalFree(split);

    std::wstring folder(32768, L'\0');
    folder.resize(::GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
    field(out, narrow(folder));

    std::vector<std::wstring> environment;
    wchar_t* block = ::GetEnvironmentStringsW();
    for (const wchar_t* entry = block; *entry != L'\0'; entry += environment.back().size() + 1)
        environment.emplace_back(entry);
    ::FreeEnvironmentStringsW(block);
    fields(out, environment);

    return write_file(variable(L"PROBE_OUTPUT"), out) ? 0 : 5;
}

int spawn() {
    auto self = morvane::platform::own_executable_path();
    if (!self) return 8;
    auto child = morvane::platform::ChildProcess::spawn({*self, {}, self->parent_path(), {{"PROBE_MODE", "sleep"}}});
    if (!write_file(variable(L"PROBE_OUTPUT"), child ? std::to_string(child->id()) : "error:" + child.error()))
        return 9;
    ::Sleep(INFINITE);
    return 0;
}

int standard() {
    std::string input;
    char buffer[256];
    DWORD read = 0;
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &read, nullptr) && read > 0)
        input.append(buffer, read);
    bool written = write_all(::GetStdHandle(STD_OUTPUT_HANDLE), "out:" + input) &&
                   write_all(::GetStdHandle(STD_ERROR_HANDLE), "err");
    return written ? 0 : 6;
}

// Tells the test that what it was asked to hold is held, and waits.
int held() {
    HANDLE ready = ::CreateFileW(variable(L"PROBE_OUTPUT").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (ready == INVALID_HANDLE_VALUE) return 4;
    ::CloseHandle(ready);
    ::Sleep(INFINITE);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (std::wstring ready = variable(L"PROBE_READY"); !ready.empty()) {
        HANDLE file =
            ::CreateFileW(ready.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return 8;
        ::CloseHandle(file);
    }
    std::wstring mode = variable(L"PROBE_MODE");
    if (mode.empty() || mode == L"report") return report(argc, argv);
    if (mode == L"sleep") {
        ::Sleep(INFINITE);
        return 0;
    }
    if (mode == L"pause") {
        ::Sleep(static_cast<DWORD>(std::wcstoul(variable(L"PROBE_MILLISECONDS").c_str(), nullptr, 10)));
        return 0;
    }
    if (mode == L"exit") return std::wcstol(variable(L"PROBE_EXIT_CODE").c_str(), nullptr, 10);
    if (mode == L"standard") return standard();
    if (mode == L"spawn") return spawn();
    if (mode == L"hold") {
        HANDLE file = ::CreateFileW(variable(L"PROBE_FILE").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        return file == INVALID_HANDLE_VALUE ? 8 : held();
    }
    if (mode == L"image") {
        HMODULE image = ::LoadLibraryExW(variable(L"PROBE_FILE").c_str(), nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        return image == nullptr ? 9 : held();
    }
    if (mode == L"signal") {
        auto value = std::wcstoull(variable(L"PROBE_HANDLE").c_str(), nullptr, 10);
        return ::SetEvent(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value))) ? 0 : 7;
    }
    return 2;
}
