// A TCP relay on 127.0.0.1 in front of a local server that resets the
// client's connection (RST, not an orderly close) once it has passed on a
// given number of the server's bytes: a connection dropped in the middle of a
// TLS stream, as a failing network would.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

namespace morvane::testing {

class ResettingProxy {
public:
    ResettingProxy(int server_port, std::size_t reset_after) : server_port_(server_port), reset_after_(reset_after) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ResettingProxy(const ResettingProxy&) = delete;
    ResettingProxy& operator=(const ResettingProxy&) = delete;
    ~ResettingProxy() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }

    int port() const { return port_; }
    int resets() const { return resets_; }

private:
    void serve() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            relay(client);
        }
    }

    // One connection at a time is all a single transfer needs.
    void relay(int client) {
        int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(server_port_));
        if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(server);
            ::close(client);
            return;
        }
        std::size_t passed = 0;
        char buffer[4096];
        bool open = true;
        while (open && !stop_) {
            pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (::poll(fds, 2, 50) <= 0) continue;
            if (fds[0].revents != 0) {
                auto n = ::recv(client, buffer, sizeof buffer, 0);
                open = n > 0 && ::send(server, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) == n;
            }
            if (open && fds[1].revents != 0) {
                auto n = ::recv(server, buffer, std::min(sizeof buffer, reset_after_ - passed), 0);
                open = n > 0 && ::send(client, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) == n;
                if (n > 0) passed += static_cast<std::size_t>(n);
                if (passed >= reset_after_) {
                    // A zero linger time makes close send a reset.
                    linger abort{1, 0};
                    ::setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
                    ++resets_;
                    open = false;
                }
            }
        }
        ::close(client);
        ::close(server);
    }

    int server_port_;
    std::size_t reset_after_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_ = false;
    std::atomic<int> resets_ = 0;
    std::thread thread_;
};

}  // namespace morvane::testing
