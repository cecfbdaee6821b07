// A scripted account service over real HTTPS: it issues rotating tokens like
// the real service and notes what it is asked.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "api/api_client.hpp"
#include "core/json.hpp"
#include "support/https_server.hpp"

namespace morvane::testing {

// Keeps the refresh tokens that can still be used in valid_ and the log of requests in calls_,
// both guarded by mutex_. Login and refresh add a new token, and refresh first takes the old one
// out.
class ScriptedService {
public:
    ScriptedService() {
        auto& r = server_.routes();
        r.Post("/api/v1/auth/login", [this](const httplib::Request& req, httplib::Response& res) {
            auto body = json::parse_strict(req.body).value();
            // Noted before the password is checked, so a refused login shows in calls() too, with
            // its whole body.
            note("login " + json::to_text(body));
            if (body["password"] != "right-password") {
                res.status = 401;
                res.set_content(R"({"code":"INVALID_CREDENTIALS","message":"wrong"})", "application/json");
                return;
            }
            issue(res);
        });
        r.Post("/api/v1/auth/refresh", [this](const httplib::Request& req, httplib::Response& res) {
            auto token = json::parse_strict(req.body).value()["refresh_token"].get<std::string>();
            // note locks mutex_ itself and the mutex is not recursive, so this has to come before
            // the guard below.
            note("refresh " + token);
            std::lock_guard guard(mutex_);
            // erase both checks and spends the token: refresh-1 works once and yields a successor,
            // and sending refresh-1 again finds nothing to erase and gets 401.
            if (valid_.erase(token) == 0) {
                res.status = 401;
                res.set_content(R"({"code":"UNAUTHORIZED"})", "application/json");
                return;
            }
            issue_locked(res);
        });
        r.Post("/api/v1/auth/logout", [this](const httplib::Request& req, httplib::Response& res) {
            note("logout " + json::parse_strict(req.body).value()["refresh_token"].get<std::string>());
            res.status = 204;
        });
        server_.start();
    }

    ApiConfig config() const { return ApiConfig{server_.url("/api/v1"), kCaFile}; }
    // Lets a test begin with a token that was not issued here; its first refresh spends it like an
    // issued one.
    void accept_refresh_token(const std::string& token) {
        std::lock_guard guard(mutex_);
        valid_.insert(token);
    }
    std::vector<std::string> calls() {
        std::lock_guard guard(mutex_);
        return calls_;
    }
    void stop() { server_.stop(); }

private:
    void note(const std::string& call) {
        std::lock_guard guard(mutex_);
        calls_.push_back(call);
    }
    void issue(httplib::Response& res) {
        std::lock_guard guard(mutex_);
        issue_locked(res);
    }
    // The caller must hold mutex_. The refresh handler already does, so calling issue there would
    // lock it twice. The serial is raised first, so the first answer carries access-1 and
    // refresh-1.
    void issue_locked(httplib::Response& res) {
        ++serial_;
        std::string refresh = "refresh-" + std::to_string(serial_);
        valid_.insert(refresh);
        Json body = Json::object();
        body["access_token"] = "access-" + std::to_string(serial_);
        body["refresh_token"] = refresh;
        body["expires_in"] = 900;
        // The service may write ids without hyphens and in upper case.
        body["user"] = Json{{"id", "67E5504410B1426F9247BB680E5FE0C8"},
                            {"email", "player@heronwick.ru"},
                            {"nickname", "Player"},
                            {"email_verified", true},
                            {"created_at", "2026-05-01T10:00:00Z"}};
        res.set_content(json::to_text(body), "application/json");
    }

    HttpsServer server_;
    std::mutex mutex_;
    std::vector<std::string> calls_;
    std::set<std::string> valid_;
    int serial_ = 0;
};

}  // namespace morvane::testing
