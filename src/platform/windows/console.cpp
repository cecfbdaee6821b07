#include "platform/console.hpp"

// clang-format off
#include "platform/windows/text.hpp"  // <windows.h>, which <shellapi.h> needs first
#include <shellapi.h>
// clang-format on

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "platform/windows/console_input.hpp"

namespace morvane::platform {
namespace {

UINT output_code_page_before = 0;
UINT input_code_page_before = 0;

void restore_console_code_pages() {
    ::SetConsoleOutputCP(output_code_page_before);
    ::SetConsoleCP(input_code_page_before);
}

HANDLE standard_handle(StandardStream stream) {
    switch (stream) {
        case StandardStream::Input:
            return ::GetStdHandle(STD_INPUT_HANDLE);
        case StandardStream::Output:
            return ::GetStdHandle(STD_OUTPUT_HANDLE);
        case StandardStream::Error:
            break;
    }
    return ::GetStdHandle(STD_ERROR_HANDLE);
}

}  // namespace

std::vector<std::string> program_arguments(int, char**) {
    int count = 0;
    LPWSTR* wide_arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    if (wide_arguments == nullptr) return arguments;
    for (int i = 1; i < count; ++i) arguments.push_back(windows::narrow(wide_arguments[i]));
    ::LocalFree(wide_arguments);
    return arguments;
}

void prepare_standard_streams() {
    // Text mode would put a CR before every LF of a JSON line.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // A console shows and hands over text in its code pages; the console is
    // shared with the shell that started us, so they are put back at exit.
    if (is_terminal(StandardStream::Input) || is_terminal(StandardStream::Output) ||
        is_terminal(StandardStream::Error)) {
        output_code_page_before = ::GetConsoleOutputCP();
        input_code_page_before = ::GetConsoleCP();
        ::SetConsoleOutputCP(CP_UTF8);
        ::SetConsoleCP(CP_UTF8);
        std::atexit(restore_console_code_pages);
    }
    // Bytes read from a console come through its input code page, which
    // Windows 10 gets wrong for UTF-8; what is typed there is read as UTF-16
    // instead. Pipes and files give their bytes as they are.
    if (is_terminal(StandardStream::Input)) {
        static windows::ConsoleInputBuffer console_input(
            windows::ConsoleInputBuffer::console(standard_handle(StandardStream::Input)));
        std::cin.rdbuf(&console_input);
    }
}

bool is_terminal(StandardStream stream) {
    // _isatty also answers yes for NUL and other character devices.
    DWORD mode = 0;
    return ::GetConsoleMode(standard_handle(stream), &mode) != 0;
}

HiddenInput::HiddenInput() {
    DWORD mode = 0;
    HANDLE input = standard_handle(StandardStream::Input);
    if (!::GetConsoleMode(input, &mode)) return;
    saved_ = mode;
    hidden_ = ::SetConsoleMode(input, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != 0;
}

HiddenInput::~HiddenInput() {
    if (hidden_) ::SetConsoleMode(standard_handle(StandardStream::Input), static_cast<DWORD>(saved_));
}

namespace {

// The handler the system calls, on a thread it starts for each event.
std::mutex interrupt_watch_mutex;
std::function<void()>* interrupt_call = nullptr;
std::mutex* interrupt_calling = nullptr;

BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    std::unique_lock watch(interrupt_watch_mutex);
    if (interrupt_call == nullptr) return FALSE;
    std::lock_guard calling(*interrupt_calling);
    std::function<void()>& call = *interrupt_call;
    watch.unlock();
    call();
    return TRUE;
}

}  // namespace

InterruptWatch::InterruptWatch(std::function<void()> interrupted) : interrupted_(std::move(interrupted)) {
    {
        std::lock_guard watch(interrupt_watch_mutex);
        interrupt_call = &interrupted_;
        interrupt_calling = &calling_;
    }
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

InterruptWatch::~InterruptWatch() {
    ::SetConsoleCtrlHandler(on_console_event, FALSE);
    {
        std::lock_guard watch(interrupt_watch_mutex);
        interrupt_call = nullptr;
        interrupt_calling = nullptr;
    }
    // A call under way holds this until it has returned.
    std::lock_guard calling(calling_);
}

}  // namespace morvane::platform
