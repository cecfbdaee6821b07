// What the service tests share: a temporary folder, the service as a child
// process on a free port, and a small HTTPS client that trusts the build's CA.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "support/test_process.hpp"

namespace devservice_test {

using morvane::Json;

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A child process whose standard output the test reads line by line.
class Child {
public:
    static std::expected<Child, std::string> spawn(const std::vector<std::string>& argv,
                                                   const std::map<std::string, std::string>& extra_env = {}) {
        auto started = morvane::testing::TestProcess::start({argv, extra_env, false, true, std::nullopt});
        if (!started) return std::unexpected(started.error());
        return Child(std::move(*started));
    }

    pid_t pid() const { return static_cast<pid_t>(process_.pid()); }
    // The next line without its newline, or nothing at end of output or time-out.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout) { return process_.read_line(timeout); }
    // Whether the process has ended (and is then reaped).
    bool exited() { return process_.wait(std::chrono::milliseconds(0)).has_value(); }
    // Waits for the process to end by itself; the exit status as waitpid reports it.
    std::optional<int> wait(std::chrono::milliseconds timeout) { return process_.wait(timeout); }
    // Sends SIGTERM and waits; the exit status as waitpid reports it.
    std::optional<int> terminate(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return process_.terminate(SIGTERM, timeout);
    }

private:
    explicit Child(morvane::testing::TestProcess process) : process_(std::move(process)) {}
    morvane::testing::TestProcess process_;
};

struct Response {
    int status = 0;
    std::string body;
    std::map<std::string, std::string> headers;

    // The body read strictly; fails the calling test when it is not JSON.
    Json json() const;
};

class Api {
public:
    explicit Api(int port) : port_(port) {}
    int port() const { return port_; }

    Response get(const std::string& path, const std::optional<std::string>& token = std::nullopt) const;
    Response post(const std::string& path, const std::string& body,
                  const std::optional<std::string>& token = std::nullopt) const;
    Response post(const std::string& path, const Json& body,
                  const std::optional<std::string>& token = std::nullopt) const;
    Response patch(const std::string& path, const Json& body,
                   const std::optional<std::string>& token = std::nullopt) const;
    // Any URL on this service, e.g. an authorised archive URL; headers as given.
    Response get_url(const std::string& url, const std::map<std::string, std::string>& headers = {}) const;
    Response send(const std::string& method, const std::string& path, const std::string& body,
                  const std::map<std::string, std::string>& headers) const;

    // POST auth/login; fails the test unless it succeeds.
    Json login(const std::string& email, const std::string& password, bool remember_me = false) const;

    // Test controls.
    void fault(const Json& fault) const;
    void advance_clock(std::uint32_t seconds) const;

private:
    int port_;
};

class Service {
public:
    // Starts the service with --port 0 and waits for its "listening" line.
    static std::expected<Service, std::string> start(const std::filesystem::path& data, bool test_controls = true);
    Service(Service&&) noexcept = default;

    int port() const { return port_; }
    Api api() const { return Api(port_); }
    std::string base_url() const;
    // Lines printed before the listening line.
    const std::vector<std::string>& banner() const { return banner_; }
    std::optional<int> stop() { return child_.terminate(); }

private:
    Service(Child child, int port, std::vector<std::string> banner)
        : child_(std::move(child)), port_(port), banner_(std::move(banner)) {}
    Child child_;
    int port_;
    std::vector<std::string> banner_;
};

struct DemoUser {
    const char* email;
    const char* password;
};
inline constexpr DemoUser kPlayer{"player@morvane.test", "Morvane-Demo-2024"};
inline constexpr DemoUser kCrew{"crew@morvane.test", "Crew-Demo-2024"};
inline constexpr DemoUser kUnverified{"unverified@morvane.test", "Unverified-Demo-2024"};

// Checks a refusal: the status and a strict {"code": <code>, "message": <text>} body.
void expect_failure(const Response& response, int status, const std::string& code);

// base64url(SHA-256(verifier)) as the stand-in and the launcher compute it.
std::string challenge_for(const std::string& verifier);

std::string sha256_hex_of_file(const std::filesystem::path& file);

// The account records as the launcher reads them: strictly, every member
// with its type. A record that does not fit fails the calling test.
struct UserRecord {
    std::string id;
    std::string email;
    std::string nickname;
    std::optional<std::string> player_id;
    bool email_verified = false;
    std::string created_at;
};
UserRecord read_user(const Json& value);

struct TokenRecord {
    std::string access_token;
    std::string refresh_token;
    UserRecord user;
};
TokenRecord read_tokens(const Json& value);

// Each test gets its own service on its own port with its own data folder.
class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = Service::start(data_.path());
        ASSERT_TRUE(started) << started.error();
        service_.emplace(std::move(*started));
    }
    Api api() const { return service_->api(); }
    TokenRecord sign_in(const DemoUser& who, bool remember_me = false) const {
        return read_tokens(api().login(who.email, who.password, remember_me));
    }

    TempDir data_;
    std::optional<Service> service_;
};

}  // namespace devservice_test
