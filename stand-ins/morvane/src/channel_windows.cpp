/*
 * Implements the channel as the client end of a Windows named pipe, using blocking handles.
 * connect() opens the pipe by its UTF-8 name, send_line() writes until the whole text is out, and
 * read_line() polls for waiting bytes so that it can keep a deadline. The handle is stored as an
 * integer, and INVALID_HANDLE_VALUE marks a moved-from Channel.
 */
#include <windows.h>

#include <thread>

#include "channel.hpp"

namespace morvane::standin {
namespace {

HANDLE pipe_of(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

std::string failure(const char* what) { return std::string(what) + ": os error " + std::to_string(::GetLastError()); }

std::wstring wide(const std::string& utf8) {
    // The first call only measures: it returns the number of UTF-16 units, which sizes the buffer
    // that the second call fills.
    int size = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
    return out;
}

}  // namespace

std::expected<Channel, std::string> Channel::connect(const std::string& name) {
    if (name.empty()) return std::unexpected("the channel name is empty");
    // OPEN_EXISTING means the launcher must have created the pipe before this call; otherwise
    // connecting fails at once.
    HANDLE pipe =
        ::CreateFileW(wide(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) return std::unexpected(failure("connecting to the channel"));
    return Channel(reinterpret_cast<std::intptr_t>(pipe));
}

Channel::Channel(Channel&& other) noexcept : handle_(other.handle_) {
    // The moved-from object must not close the handle that now belongs to the new one.
    other.handle_ = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
}

Channel::~Channel() {
    if (pipe_of(handle_) != INVALID_HANDLE_VALUE) ::CloseHandle(pipe_of(handle_));
}

std::expected<void, std::string> Channel::send_line(const std::string& line) {
    std::size_t sent = 0;
    while (sent < line.size()) {
        DWORD written = 0;
        if (!::WriteFile(pipe_of(handle_), line.data() + sent, static_cast<DWORD>(line.size() - sent), &written,
                         nullptr) ||
            written == 0)
            return std::unexpected(failure("writing to the channel"));
        // A write may take fewer bytes than asked, so the next one starts after those already
        // written.
        sent += written;
    }
    return {};
}

std::expected<std::string, std::string> Channel::read_line(Deadline deadline) {
    std::string line;
    while (line.size() < kMaxMessage) {
        // A pipe opened for plain I/O has no read with a time limit; looking
        // for waiting bytes first keeps the read from blocking past it.
        DWORD waiting = 0;
        // Peeking leaves the bytes in the pipe and also reveals a launcher that has closed its
        // end.
        if (!::PeekNamedPipe(pipe_of(handle_), nullptr, 0, nullptr, &waiting, nullptr)) {
            if (::GetLastError() == ERROR_BROKEN_PIPE)
                return std::unexpected("the launcher closed the channel before sending the code");
            return std::unexpected(failure("waiting on the channel"));
        }
        if (waiting == 0) {
            // The deadline is checked while no byte is waiting, so with the 10 ms sleep a timeout
            // can be noticed slightly late.
            if (std::chrono::steady_clock::now() >= deadline) return std::unexpected("no launch code arrived in time");
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        char c = 0;
        DWORD read = 0;
        // At least one byte is waiting here, so this one-byte read does not block.
        if (!::ReadFile(pipe_of(handle_), &c, 1, &read, nullptr) || read == 0)
            return std::unexpected(failure("reading the channel"));
        line += c;
        if (c == '\n') return line;
    }
    return std::unexpected("the launcher's message is longer than 8192 bytes");
}

}  // namespace morvane::standin
