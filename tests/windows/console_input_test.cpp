// Lines typed at a console, read as UTF-16 and handed on as UTF-8. Wine gives
// a test program no console of its own (a new one needs a display), so the
// console here is a stand-in that answers as ReadConsoleW does in line input
// mode: at most the units asked for, and never past the end of a line. The
// player's journey (scripts/windows-journey) types at a real console.
#include <gtest/gtest.h>

#include <algorithm>
#include <istream>
#include <string>
#include <vector>

#include "platform/windows/console_input.hpp"

namespace morvane::platform::windows {
namespace {

// What was typed, handed out read by read; then nothing more, or a failed
// read.
ConsoleInputBuffer::Read typed(std::wstring text, bool fails) {
    return [text = std::move(text), fails, at = std::size_t{0}](wchar_t* buffer, DWORD capacity, DWORD& count) mutable {
        count = 0;
        if (at == text.size()) return !fails;
        std::size_t line_end = text.find(L'\n', at);
        std::size_t end =
            std::min({text.size(), at + capacity, line_end == std::wstring::npos ? text.size() : line_end + 1});
        text.copy(buffer, end - at, at);
        count = static_cast<DWORD>(end - at);
        at = end;
        return true;
    };
}

std::vector<std::string> lines_of(ConsoleInputBuffer& buffer) {
    std::istream in(&buffer);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(ConsoleInputTest, TypedLinesArriveAsUtf8EndingInLf) {
    struct Case {
        const char* what;
        std::wstring typed;
        DWORD capacity;
        std::vector<std::string> lines;
        bool fails = false;
    };
    const Case cases[] = {
        {"an e-mail, then a password in Cyrillic",
         L"player@morvane.test\r\nПароль-Экипажа-2024\r\n",
         4096,
         {"player@morvane.test", "Пароль-Экипажа-2024"}},
        {"a line longer than one read", L"Пароль-Экипажа-2024\r\n", 5, {"Пароль-Экипажа-2024"}},
        // U+1F600 is the pair D83D DE00; the first read ends between them.
        {"a surrogate pair split between reads", L"ab\U0001F600cd\r\n", 3, {"ab\U0001F600cd"}},
        {"CR and LF split between reads", L"abc\r\ndef\r\n", 4, {"abc", "def"}},
        {"a CR inside a line stays", L"a\rb\r\n", 4096, {"a\rb"}},
        {"Ctrl+Z first on a line ends the input", L"first\r\n\x1A\r\nnever\r\n", 4096, {"first"}},
        {"Ctrl+Z inside a line is a character", L"a\x1A\r\n", 4096, {"a\x1A"}},
        {"the last line without a line end", L"last", 4096, {"last"}},
        {"a high surrogate alone at the end", L"x\xD83D", 4096, {"x\xEF\xBF\xBD"}},
        {"a failed read ends the input", L"kept\r\n", 4096, {"kept"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ConsoleInputBuffer buffer(typed(c.typed, c.fails), c.capacity);
        EXPECT_EQ(lines_of(buffer), c.lines);
    }
}

}  // namespace
}  // namespace morvane::platform::windows
