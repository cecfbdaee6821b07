// Standard input at a console, read as the console's UTF-16 and handed on
// as UTF-8 lines. Bytes read from a console (ReadFile, and the C runtime on
// top of it) pass through the console's input code page, and with that page
// set to UTF-8 Windows 10 hands over NUL for every character outside ASCII.
#pragma once

#include <windows.h>

#include <functional>
#include <streambuf>
#include <string>

namespace morvane::platform::windows {

class ConsoleInputBuffer : public std::streambuf {
public:
    // Reads up to `capacity` UTF-16 units into `buffer`, as ReadConsoleW
    // does; false when reading failed.
    using Read = std::function<bool(wchar_t* buffer, DWORD capacity, DWORD& count)>;

    explicit ConsoleInputBuffer(Read read, DWORD capacity = 4096);

    // ReadConsoleW on this console input handle.
    static Read console(HANDLE input);

protected:
    int_type underflow() override;

private:
    Read read_;
    DWORD capacity_;
    std::wstring chunk_;
    // The last unit of a read when it may belong with the next one: the high
    // half of a surrogate pair, or a CR whose LF comes next.
    std::wstring held_;
    std::string bytes_;
    bool at_line_start_ = true;
    bool ended_ = false;
};

}  // namespace morvane::platform::windows
