// A scripted service for the launch-code request: answers what the test
// says and keeps every request it received. Morvane's redeeming of the code
// is answered too, for tests with a real Morvane program at the other end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "api/api_client.hpp"
#include "core/json.hpp"
#include "core/sha256.hpp"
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
        server_.routes().Post("/api/v1/auth/launch-code/redeem",
                              [this](const httplib::Request& req, httplib::Response& res) { redeem(req, res); });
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

    // How the redeem route answers: refused as an unknown code, or after a
    // silence.
    void refuse_redeem() {
        std::lock_guard guard(mutex_);
        refuse_redeem_ = true;
    }
    void delay_redeem(std::chrono::milliseconds delay) {
        std::lock_guard guard(mutex_);
        redeem_delay_ = delay;
    }
    // The redeem requests that came with the code this service issued and a
    // verifier answering the challenge the code was asked for.
    int good_redeems() {
        std::lock_guard guard(mutex_);
        return good_redeems_;
    }

    ApiConfig config() const { return ApiConfig{server_.url("/api/v1"), testing::kCaFile}; }

private:
    void redeem(const httplib::Request& req, httplib::Response& res) {
        std::unique_lock guard(mutex_);
        auto asked = json::parse_strict(received_.empty() ? std::string() : received_.back().body);
        auto issued = json::parse_strict(body_);
        auto sent = json::parse_strict(req.body);
        bool good = asked && issued && sent && sent->is_object() && sent->contains("code") &&
                    sent->contains("code_verifier") && (*sent)["code"] == (*issued)["code"] &&
                    (*sent)["code_verifier"].is_string() && (*asked)["code_challenge"].is_string() &&
                    pkce_challenge((*sent)["code_verifier"].get<std::string>()) ==
                        (*asked)["code_challenge"].get<std::string>();
        if (refuse_redeem_ || !good) {
            res.status = 400;
            res.set_content(R"({"code":"INVALID_LAUNCH_CODE","message":"The launch code is invalid."})",
                            "application/json");
            return;
        }
        ++good_redeems_;
        closing_.wait_for(guard, redeem_delay_, [this] { return closed_; });
        res.set_content(R"({"access_token":"morvane-access","refresh_token":"morvane-refresh","token_type":"Bearer",)"
                        R"("expires_in":900,"user":{"id":"2f1b6c1e-8a8e-4a4b-9c57-3c1d2a7e9b10",)"
                        R"("email":"player@morvane.test","nickname":"Стрелок"}})",
                        "application/json");
    }

    testing::HttpsServer server_;
    std::mutex mutex_;
    int status_ = 200;
    std::chrono::milliseconds silence_{};
    std::condition_variable closing_;
    bool closed_ = false;
    std::string body_ = R"({"code":"launch-code-0123456789","expires_in":60,"product_code":"morvane"})";
    std::vector<Received> received_;
    bool refuse_redeem_ = false;
    std::chrono::milliseconds redeem_delay_{};
    int good_redeems_ = 0;
};

}  // namespace morvane::launch_testing
