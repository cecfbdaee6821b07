#include "platform/windows/console_input.hpp"

#include "platform/windows/text.hpp"

namespace morvane::platform::windows {

ConsoleInputBuffer::ConsoleInputBuffer(Read read, DWORD capacity) : read_(std::move(read)), capacity_(capacity) {}

ConsoleInputBuffer::Read ConsoleInputBuffer::console(HANDLE input) {
    return [input](wchar_t* buffer, DWORD capacity, DWORD& count) {
        return ::ReadConsoleW(input, buffer, capacity, &count, nullptr) != 0;
    };
}

ConsoleInputBuffer::int_type ConsoleInputBuffer::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    std::wstring text;
    while (text.empty() && !ended_) {
        DWORD count = 0;
        chunk_.resize(capacity_);
        if (!read_(chunk_.data(), capacity_, count) || count == 0) {
            ended_ = true;
            break;
        }
        text = std::move(held_);
        held_.clear();
        text.append(chunk_.data(), count);
        // Ctrl+Z first on a line is how a console's user ends the input.
        if (at_line_start_ && text.front() == L'\x1A') {
            ended_ = true;
            text.clear();
            break;
        }
        if (text.back() == L'\r' || IS_HIGH_SURROGATE(text.back())) {
            held_.assign(1, text.back());
            text.pop_back();
        }
    }
    if (ended_) {
        text += held_;
        held_.clear();
    }
    if (text.empty()) return traits_type::eof();
    // A console ends its lines in CR LF; the launcher reads LF, as from a
    // pipe or a Linux terminal.
    std::wstring lines;
    lines.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') continue;
        lines += text[i];
    }
    at_line_start_ = lines.back() == L'\n';
    bytes_ = narrow(lines);
    setg(bytes_.data(), bytes_.data(), bytes_.data() + bytes_.size());
    return traits_type::to_int_type(*gptr());
}

}  // namespace morvane::platform::windows
