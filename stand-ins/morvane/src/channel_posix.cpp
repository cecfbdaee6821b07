/*
 * Implements the channel over a Unix stream socket. connect() opens the socket and hands it to a
 * Channel, which closes it when destroyed; send_line() writes a whole text, and read_line()
 * gathers one line under a deadline. A handle of -1 marks a moved-from Channel.
 */
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "channel.hpp"
#include "core/text.hpp"

namespace morvane::standin {

std::expected<Channel, std::string> Channel::connect(const std::string& name) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Refusing a name that fills sun_path keeps a zero after it: with 108 bytes of room, 107 is
    // the longest accepted.
    if (name.empty() || name.size() >= sizeof address.sun_path)
        return std::unexpected("the channel path is empty or too long");
    std::memcpy(address.sun_path, name.data(), name.size());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected("creating a socket: " + os_error_text(errno));
    // From here the Channel owns the descriptor, so a failed connect closes it on return.
    Channel channel(fd);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return std::unexpected("connecting to the channel: " + os_error_text(errno));
    return channel;
}

Channel::Channel(Channel&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

Channel::~Channel() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

std::expected<void, std::string> Channel::send_line(const std::string& line) {
    int fd = static_cast<int>(handle_);
    std::size_t sent = 0;
    while (sent < line.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the
        // process. A send may take part of the text, so the loop continues from sent.
        auto n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::unexpected("writing to the channel: " + os_error_text(errno));
        sent += static_cast<std::size_t>(n);
    }
    return {};
}

std::expected<std::string, std::string> Channel::read_line(Deadline deadline) {
    int fd = static_cast<int>(handle_);
    std::string line;
    while (line.size() < kMaxMessage) {
        // Worked out afresh on each pass, so interruptions and slow bytes cannot extend the
        // deadline. Less than a millisecond rounds down to 0 and counts as expired.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::unexpected("no launch code arrived in time");
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return std::unexpected("waiting on the channel: " + os_error_text(errno));
        if (ready == 0) continue;
        char c = 0;
        // One byte per call means nothing after the newline is consumed.
        auto n = ::recv(fd, &c, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected("reading the channel: " + os_error_text(errno));
        if (n == 0) return std::unexpected("the launcher closed the channel before sending the code");
        line += c;
        if (c == '\n') return line;
    }
    return std::unexpected("the launcher's message is longer than 8192 bytes");
}

}  // namespace morvane::standin
