// An HTTPS server on 127.0.0.1 for one test, trusted through the build's
// test CA. Routes are added before start(); it stops when destroyed.
#pragma once

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

namespace morvane::testing {

inline const std::string kTlsDir = TEST_TLS_DIR;
inline const std::string kCaFile = kTlsDir + "/ca.pem";
// A CA that did not sign the server's certificate.
inline const std::string kOtherCaFile = kTlsDir + "/other-ca.pem";

// The host name test URLs use for the server. libcurl's Schannel backend does
// not match an IP address against a certificate's names (on Windows as under
// Wine), so there the name it carries for the address serves.
#ifdef _WIN32
inline const std::string kLoopbackHost = "localhost";
#else
inline const std::string kLoopbackHost = "127.0.0.1";
#endif

class HttpsServer {
public:
    HttpsServer() : server_((kTlsDir + "/server.pem").c_str(), (kTlsDir + "/server-key.pem").c_str()) {}
    ~HttpsServer() { stop(); }

    httplib::SSLServer& routes() { return server_; }

    void start() {
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Connections queue from bind on; stop() only works once listening began.
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void stop() {
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }
    int port() const { return port_; }
    std::string url(const std::string& path = "") const {
        return "https://" + kLoopbackHost + ":" + std::to_string(port_) + path;
    }

private:
    httplib::SSLServer server_;
    std::thread thread_;
    int port_ = 0;
};

}  // namespace morvane::testing
