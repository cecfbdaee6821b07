// A private local channel for one client under a fresh random name that only
// this user can open: on Linux a stream socket inside a new folder only this
// user can enter, on Windows a named pipe whose access list admits this user
// alone. Errors are the operating system's own texts.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace morvane::platform {

struct ChannelFailure {
    bool timed_out = false;
    std::string os_error;  // when not timed out
};

// Who a user is to the system, comparable and printable (a numeric uid on
// Linux, a SID on Windows).
struct UserIdentity {
    std::string value;
    bool operator==(const UserIdentity&) const = default;
};

// The user this program runs as.
UserIdentity current_user();

struct PeerIdentity {
    std::uint32_t process_id = 0;
    UserIdentity user;
};

class LocalChannelServer {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    // Listens under "<prefix><32 hex digits>": on Linux in a fresh 0700
    // folder below $XDG_RUNTIME_DIR, or below the temporary folder when that
    // is unset; on Windows as the pipe "\\.\pipe\<prefix><32 hex digits>",
    // one instance that refuses remote clients.
    static std::expected<LocalChannelServer, std::string> create(std::string_view prefix);
    LocalChannelServer(LocalChannelServer&& other) noexcept;
    LocalChannelServer& operator=(LocalChannelServer&&) = delete;
    // Closes the connection; on Linux also removes the socket and its folder.
    ~LocalChannelServer();

    // What a client connects to: the socket's full path, or the pipe's name.
    const std::string& name() const { return name_; }

    // Takes the first client, one that connected before the call included.
    // From then on nobody else can connect.
    std::expected<void, ChannelFailure> accept(Deadline deadline);
    // Who the client was when it connected. On Windows the user is the one
    // this program runs as: the pipe's access list admits nobody else.
    std::expected<PeerIdentity, std::string> peer() const;
    // Up to `size` bytes as soon as any arrive; 0 at the end of the stream.
    std::expected<std::size_t, ChannelFailure> read_some(char* buffer, std::size_t size, Deadline deadline);
    std::expected<void, std::string> write_all(std::string_view bytes);

private:
    LocalChannelServer(std::string folder, std::string name, std::intptr_t listener)
        : folder_(std::move(folder)), name_(std::move(name)), listener_(listener) {}
    void stop_listening();

    std::string folder_;  // Linux only: the socket's folder
    std::string name_;
    // Descriptors on Linux, HANDLEs on Windows; -1 when closed. On Windows
    // both are the one pipe, which moves from listener_ to connection_.
    std::intptr_t listener_ = -1;
    std::intptr_t connection_ = -1;
};

}  // namespace morvane::platform
