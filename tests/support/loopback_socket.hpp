// A TCP socket on 127.0.0.1 for the peers tests write by hand, on either
// system.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstddef>
#include <optional>
#include <utility>

namespace morvane::testing {

class LoopbackSocket {
public:
#ifdef _WIN32
    using Handle = SOCKET;
    static constexpr Handle kNone = INVALID_SOCKET;
#else
    using Handle = int;
    static constexpr Handle kNone = -1;
#endif

    LoopbackSocket() = default;
    LoopbackSocket(LoopbackSocket&& other) noexcept : handle_(other.handle_.exchange(kNone)) {}
    LoopbackSocket& operator=(LoopbackSocket&& other) noexcept {
        if (this != &other) {
            close();
            handle_ = other.handle_.exchange(kNone);
        }
        return *this;
    }
    ~LoopbackSocket() { close(); }

    // Listens on a port of the system's choice and returns that port.
    int listen() {
        start_sockets();
        handle_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = loopback(0);
        ::bind(handle_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(handle_, reinterpret_cast<sockaddr*>(&address), &length);
        ::listen(handle_, 8);
        return ntohs(address.sin_port);
    }
    static LoopbackSocket connect(int port) {
        start_sockets();
        LoopbackSocket socket(::socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in address = loopback(port);
        ::connect(socket.handle_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        return socket;
    }
    // Empty once the listener is closed, from any thread.
    std::optional<LoopbackSocket> accept() {
        Handle client = ::accept(handle_, nullptr, nullptr);
        if (client == kNone) return std::nullopt;
        return LoopbackSocket(client);
    }

    long read(char* data, std::size_t size) { return ::recv(handle_, data, static_cast<int>(size), 0); }
    bool write_all(const char* data, std::size_t size) {
        while (size > 0) {
            long sent = ::send(handle_, data, static_cast<int>(size), kSendFlags);
            if (sent <= 0) return false;
            data += sent;
            size -= static_cast<std::size_t>(sent);
        }
        return true;
    }
    void end_writing() { ::shutdown(handle_, kWriteSide); }
    // Shutting down first wakes a thread blocked in accept() on Linux; on
    // Windows closing does.
    void close() {
        Handle handle = handle_.exchange(kNone);
        if (handle == kNone) return;
        ::shutdown(handle, kBothSides);
#ifdef _WIN32
        ::closesocket(handle);
#else
        ::close(handle);
#endif
    }

private:
#ifdef _WIN32
    static constexpr int kSendFlags = 0;
    static constexpr int kWriteSide = SD_SEND;
    static constexpr int kBothSides = SD_BOTH;
    static void start_sockets() {
        static const bool started = [] {
            WSADATA data;
            return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
        }();
        (void)started;
    }
#else
    // A peer that went away must fail the write, not end the test program.
    static constexpr int kSendFlags = MSG_NOSIGNAL;
    static constexpr int kWriteSide = SHUT_WR;
    static constexpr int kBothSides = SHUT_RDWR;
    static void start_sockets() {}
#endif

    explicit LoopbackSocket(Handle handle) : handle_(handle) {}

    static sockaddr_in loopback(int port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<unsigned short>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

    std::atomic<Handle> handle_{kNone};
};

}  // namespace morvane::testing
