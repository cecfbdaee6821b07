// A scripted service for the launch-code request: answers what the test
// says and keeps every request it received.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "api/api_client.hpp"
#include "core/json.hpp"
#include "support/https_server.hpp"

namespace morvane::launch_testing {

inline constexpr const char* kFakeLaunchCode = "launch-code-0123456789";

class LaunchCodeServer {
public:
    struct Received {
        std::string authorization;
        std::string body;
    };

    LaunchCodeServer() {
        server_.routes().Post("/api/v1/auth/launch-code", [this](const httplib::Request& req, httplib::Response& res) {
            std::unique_lock guard(mutex_);
            received_.push_back({req.get_header_value("Authorization"), req.body});
            res.status = status_;
            res.set_content(body_, "application/json");
            closing_.wait_for(guard, silence_, [this] { return closed_; });
        });
        server_.start();
    }

    // The next answers.
    void answer(int status, std::string body) {
        std::lock_guard guard(mutex_);
        status_ = status;
        body_ = std::move(body);
    }
    // Says nothing for this long before each answer.
    void stay_silent(std::chrono::milliseconds silence) {
        std::lock_guard guard(mutex_);
        silence_ = silence;
    }
    void answer_code(const std::string& code, std::uint64_t expires_in = 60, const std::string& product = "morvane") {
        Json out = Json::object();
        out["code"] = code;
        out["expires_in"] = expires_in;
        out["product_code"] = product;
        answer(200, json::to_text(out));
    }

    ~LaunchCodeServer() {
        {
            std::lock_guard guard(mutex_);
            closed_ = true;
        }
        closing_.notify_all();
    }

    std::vector<Received> received() {
        std::lock_guard guard(mutex_);
        return received_;
    }

    ApiConfig config() const { return ApiConfig{server_.url("/api/v1"), testing::kCaFile}; }

private:
    testing::HttpsServer server_;
    std::mutex mutex_;
    int status_ = 200;
    std::chrono::milliseconds silence_{};
    std::condition_variable closing_;
    bool closed_ = false;
    std::string body_ = R"({"code":"launch-code-0123456789","expires_in":60,"product_code":"morvane"})";
    std::vector<Received> received_;
};

}  // namespace morvane::launch_testing
