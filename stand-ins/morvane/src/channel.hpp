// Morvane's end of the launcher's local channel: a Unix socket on Linux, a
// named pipe on Windows. Errors are texts for the stand-in's own report.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

namespace morvane::standin {

class Channel {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    static std::expected<Channel, std::string> connect(const std::string& name);
    Channel(Channel&& other) noexcept;
    Channel& operator=(Channel&&) = delete;
    ~Channel();

    std::expected<void, std::string> send_line(const std::string& line);
    // Up to and including one newline; the launcher sends nothing after it.
    std::expected<std::string, std::string> read_line(Deadline deadline);

private:
    explicit Channel(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_;
};

inline constexpr std::size_t kMaxMessage = 8192;

}  // namespace morvane::standin
