#include "platform/local_channel.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/text.hpp"
#include "core/uuid.hpp"

namespace morvane::platform {
namespace {

std::string temp_folder() {
    std::error_code ignored;
    auto temp = std::filesystem::temp_directory_path(ignored);
    return temp.empty() ? std::string("/tmp") : temp.string();
}

// $XDG_RUNTIME_DIR, unless the socket's path would not fit an address there
// (a deeply nested runtime folder): then the temporary folder.
std::string base_folder(std::size_t name_length) {
    constexpr std::size_t kFolderLength = sizeof("/heronwick-XXXXXX/") - 1;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/' &&
        std::strlen(runtime) + kFolderLength + name_length < sizeof(sockaddr_un::sun_path))
        return runtime;
    return temp_folder();
}

int descriptor(std::intptr_t value) { return static_cast<int>(value); }

// Waits until the descriptor is readable or the deadline passes.
std::expected<void, ChannelFailure> wait_readable(int fd, LocalChannelServer::Deadline deadline) {
    while (true) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::unexpected(ChannelFailure{true, {}});
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
        if (ready > 0) return {};
        if (ready < 0 && errno != EINTR) return std::unexpected(ChannelFailure{false, os_error_text(errno)});
    }
}

}  // namespace

std::expected<LocalChannelServer, std::string> LocalChannelServer::create(std::string_view prefix) {
    auto random = Uuid::random_v4();
    if (!random) return std::unexpected(random.error());
    const auto& bytes = random->bytes();
    std::string name =
        std::string(prefix) + to_hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));

    std::string folder = base_folder(name.size()) + "/heronwick-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) return std::unexpected(os_error_text(errno));
    std::string socket_path = folder + "/" + name;

    // From here on the destructor cleans up whatever exists.
    LocalChannelServer server(folder, socket_path, -1);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socket_path.size() >= sizeof address.sun_path) return std::unexpected(os_error_text(ENAMETOOLONG));
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);

    server.listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (server.listener_ < 0) return std::unexpected(os_error_text(errno));
    if (::bind(descriptor(server.listener_), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return std::unexpected(os_error_text(errno));
    // Nobody can connect before listen(), so the mode is right from the first client on.
    if (::chmod(socket_path.c_str(), 0600) != 0) return std::unexpected(os_error_text(errno));
    if (::listen(descriptor(server.listener_), 4) != 0) return std::unexpected(os_error_text(errno));
    return server;
}

LocalChannelServer::LocalChannelServer(LocalChannelServer&& other) noexcept
    : folder_(std::move(other.folder_)),
      name_(std::move(other.name_)),
      listener_(other.listener_),
      connection_(other.connection_) {
    other.folder_.clear();
    other.name_.clear();
    other.listener_ = -1;
    other.connection_ = -1;
}

void LocalChannelServer::stop_listening() {
    if (listener_ >= 0) {
        ::close(descriptor(listener_));
        listener_ = -1;
    }
    if (!name_.empty()) ::unlink(name_.c_str());
}

LocalChannelServer::~LocalChannelServer() {
    if (connection_ >= 0) ::close(descriptor(connection_));
    stop_listening();
    if (!folder_.empty()) ::rmdir(folder_.c_str());
}

std::expected<void, ChannelFailure> LocalChannelServer::accept(Deadline deadline) {
    while (true) {
        if (auto ready = wait_readable(descriptor(listener_), deadline); !ready) return ready;
        int fd = ::accept4(descriptor(listener_), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            connection_ = fd;
            // One client only: the name disappears with the listener.
            stop_listening();
            return {};
        }
        // A client that gave up between poll and accept leaves nothing to take.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) continue;
        return std::unexpected(ChannelFailure{false, os_error_text(errno)});
    }
}

std::expected<PeerIdentity, std::string> LocalChannelServer::peer() const {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(descriptor(connection_), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return std::unexpected(os_error_text(errno));
    return PeerIdentity{static_cast<std::uint32_t>(credentials.pid), UserIdentity{std::to_string(credentials.uid)}};
}

std::expected<std::size_t, ChannelFailure> LocalChannelServer::read_some(char* buffer, std::size_t size,
                                                                         Deadline deadline) {
    while (true) {
        if (auto ready = wait_readable(descriptor(connection_), deadline); !ready)
            return std::unexpected(ready.error());
        ssize_t n = ::recv(descriptor(connection_), buffer, size, MSG_DONTWAIT);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        return std::unexpected(ChannelFailure{false, os_error_text(errno)});
    }
}

std::expected<void, std::string> LocalChannelServer::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL: a client that went away is an error here, not a SIGPIPE.
        ssize_t n = ::send(descriptor(connection_), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(os_error_text(errno));
        if (n == 0) return std::unexpected(std::string("failed to write whole buffer"));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

UserIdentity current_user() { return UserIdentity{std::to_string(::geteuid())}; }

}  // namespace morvane::platform
