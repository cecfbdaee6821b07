// A private local channel for one client: a stream socket with a fresh random
// name inside a new folder only this user can enter. Errors are the operating
// system's own texts.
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

    // Listens under "<prefix><32 hex digits>" in a fresh 0700 folder below
    // $XDG_RUNTIME_DIR, or below the temporary folder when that is unset.
    static std::expected<LocalChannelServer, std::string> create(std::string_view prefix);
    LocalChannelServer(LocalChannelServer&& other) noexcept;
    LocalChannelServer& operator=(LocalChannelServer&&) = delete;
    // Closes the connection and removes the socket and its folder.
    ~LocalChannelServer();

    // What a client connects to: the socket's full path.
    const std::string& name() const { return socket_path_; }

    // Takes the first client, one that connected before the call included.
    // From then on nobody else can connect.
    std::expected<void, ChannelFailure> accept(Deadline deadline);
    // Who the client was when it connected.
    std::expected<PeerIdentity, std::string> peer() const;
    // Up to `size` bytes as soon as any arrive; 0 at the end of the stream.
    std::expected<std::size_t, ChannelFailure> read_some(char* buffer, std::size_t size, Deadline deadline);
    std::expected<void, std::string> write_all(std::string_view bytes);

private:
    LocalChannelServer(std::string folder, std::string socket_path, int listener)
        : folder_(std::move(folder)), socket_path_(std::move(socket_path)), listener_(listener) {}
    void stop_listening();

    std::string folder_;
    std::string socket_path_;
    int listener_ = -1;
    int connection_ = -1;
};

}  // namespace morvane::platform
