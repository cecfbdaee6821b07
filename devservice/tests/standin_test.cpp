// The stand-in Morvane against a test peer playing the launcher's side of
// the channel, with launch codes from a real service.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "support.hpp"

namespace devservice_test {
namespace {

using morvane::json::ObjectReader;
using namespace std::chrono_literals;

// The launcher's end: a listening Unix socket in a folder only we can enter.
class ChannelPeer {
public:
    ChannelPeer() {
        ::chmod(dir_.path().c_str(), 0700);
        path_ = (dir_.path() / "heronwick-morvane-v1-0123456789abcdef0123456789abcdef").string();
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path_.c_str(), path_.size());
        bound_ = listener_ >= 0 && ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(listener_, 1) == 0;
    }
    ~ChannelPeer() {
        if (client_ >= 0) ::close(client_);
        if (listener_ >= 0) ::close(listener_);
    }
    bool bound() const { return bound_; }
    const std::string& path() const { return path_; }

    // Waits for the client; answers its process id from the socket's credentials.
    std::optional<pid_t> accept(std::chrono::milliseconds timeout) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
        client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client_ < 0) return std::nullopt;
        ucred credentials{};
        socklen_t length = sizeof credentials;
        if (::getsockopt(client_, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return std::nullopt;
        return credentials.pid;
    }

    std::optional<std::string> read_message(std::chrono::milliseconds timeout) {
        std::string line;
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (line.size() <= 8192) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{client_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) return std::nullopt;
            char c = 0;
            if (::recv(client_, &c, 1, 0) != 1) return std::nullopt;
            line += c;
            if (c == '\n') return line;
        }
        return std::nullopt;
    }

    void send_message(const std::string& line) {
        ASSERT_EQ(::send(client_, line.data(), line.size(), MSG_NOSIGNAL), static_cast<ssize_t>(line.size()));
    }

private:
    TempDir dir_;
    std::string path_;
    int listener_ = -1;
    int client_ = -1;
    bool bound_ = false;
};

std::string auth_code_message(const std::string& code, std::uint64_t expires_in = 60) {
    return R"({"version":1,"type":"auth_code","product_code":"morvane","code":)" + Json(code).dump() +
           R"(,"expires_in":)" + std::to_string(expires_in) + "}\n";
}

struct AuthResult {
    std::uint8_t version = 0;
    std::string type, status;
};

AuthResult read_auth_result(const std::string& line) {
    auto parsed = morvane::json::parse_strict(line);
    EXPECT_TRUE(parsed) << parsed.error();
    if (!parsed) return {};
    auto reader = ObjectReader::of(*parsed);
    auto version = reader->u8("version");
    auto type = reader->string("type");
    auto status = reader->string("status");
    EXPECT_TRUE(version && type && status) << line;
    if (!version || !type || !status) return {};
    return {*version, *type, *status};
}

class StandInTest : public ServiceTest {
protected:
    std::expected<Child, std::string> start_standin(const std::string& channel) {
        std::vector<std::string> argv = {STANDIN_PATH};
        if (!channel.empty()) {
            argv.push_back("--heronwick-auth-channel");
            argv.push_back(channel);
        }
        return Child::spawn(argv, {{"MORVANE_STANDIN_API_BASE_URL", service_->base_url()}});
    }

    // Runs the launcher's side up to the code message; answers the challenge.
    std::string take_challenge(ChannelPeer& peer, Child& standin) {
        auto pid = peer.accept(10s);
        EXPECT_TRUE(pid.has_value()) << "the stand-in never connected";
        if (!pid) return {};
        EXPECT_EQ(*pid, standin.pid()) << "the client is the process that was started";
        auto line = peer.read_message(10s);
        EXPECT_TRUE(line.has_value()) << "no auth request";
        if (!line) return {};
        EXPECT_EQ(line->back(), '\n');
        EXPECT_EQ(line->find('\n'), line->size() - 1) << "one message on one line";
        auto parsed = morvane::json::parse_strict(*line);
        EXPECT_TRUE(parsed) << parsed.error();
        if (!parsed) return {};
        auto reader = ObjectReader::of(*parsed);
        auto version = reader->u8("version");
        auto type = reader->string("type");
        auto product_code = reader->string("product_code");
        auto challenge = reader->string("code_challenge");
        EXPECT_TRUE(version && type && product_code && challenge) << *line;
        if (!version || !type || !product_code || !challenge) return {};
        EXPECT_EQ(*version, 1);
        EXPECT_EQ(*type, "auth_request");
        EXPECT_EQ(*product_code, "morvane");
        EXPECT_EQ(challenge->size(), 43u);
        EXPECT_EQ(challenge->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);
        return *challenge;
    }

    std::string launch_code_for(const std::string& challenge, const DemoUser& who = kPlayer) {
        auto tokens = sign_in(who);
        auto response = api().post("auth/launch-code", Json{{"product_code", "morvane"}, {"code_challenge", challenge}},
                                   tokens.access_token);
        EXPECT_EQ(response.status, 200) << response.body;
        return response.json().value("code", "");
    }

    static void expect_clean_exit(Child& standin) {
        auto status = standin.terminate();
        ASSERT_TRUE(status.has_value()) << "the stand-in did not end on SIGTERM";
        EXPECT_TRUE(WIFEXITED(*status)) << "status " << *status;
        EXPECT_EQ(WEXITSTATUS(*status), 0);
    }
};

TEST_F(StandInTest, TakesTheHandOffAndSignsIn) {
    ChannelPeer peer;
    ASSERT_TRUE(peer.bound());
    auto standin = start_standin(peer.path());
    ASSERT_TRUE(standin) << standin.error();

    auto challenge = take_challenge(peer, *standin);
    ASSERT_FALSE(challenge.empty());
    peer.send_message(auth_code_message(launch_code_for(challenge)));

    auto result_line = peer.read_message(35s);
    ASSERT_TRUE(result_line.has_value()) << "no auth result";
    auto result = read_auth_result(*result_line);
    EXPECT_EQ(result.version, 1);
    EXPECT_EQ(result.type, "auth_result");
    EXPECT_EQ(result.status, "accepted");

    auto said = standin->read_line(10s);
    ASSERT_TRUE(said.has_value());
    EXPECT_EQ(*said, "signed in as Стрелок <player@morvane.test>");

    // It stays up after the hand-off, like the program it stands for.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(standin->exited());
    expect_clean_exit(*standin);
}

TEST_F(StandInTest, ACodeItCannotRedeemIsNotAccepted) {
    struct Case {
        const char* what;
        bool code_for_other_challenge;
    };
    for (const auto& c : {Case{"unknown code", false}, Case{"code bound to another challenge", true}}) {
        SCOPED_TRACE(c.what);
        ChannelPeer peer;
        ASSERT_TRUE(peer.bound());
        auto standin = start_standin(peer.path());
        ASSERT_TRUE(standin) << standin.error();
        auto challenge = take_challenge(peer, *standin);
        ASSERT_FALSE(challenge.empty());

        std::string code = "not-a-real-launch-code";
        if (c.code_for_other_challenge) code = launch_code_for(challenge_for(std::string(43, 'z')));
        peer.send_message(auth_code_message(code));

        auto result_line = peer.read_message(35s);
        ASSERT_TRUE(result_line.has_value());
        auto result = read_auth_result(*result_line);
        EXPECT_EQ(result.version, 1);
        EXPECT_EQ(result.type, "auth_result");
        EXPECT_NE(result.status, "accepted");
        expect_clean_exit(*standin);
    }
}

TEST_F(StandInTest, AMalformedCodeMessageIsNotAccepted) {
    ChannelPeer peer;
    ASSERT_TRUE(peer.bound());
    auto standin = start_standin(peer.path());
    ASSERT_TRUE(standin) << standin.error();
    ASSERT_FALSE(take_challenge(peer, *standin).empty());
    peer.send_message(R"({"version":1,"type":"auth_code","product_code":"morvane","code":"x","expires_in":-5})"
                      "\n");
    auto result_line = peer.read_message(35s);
    ASSERT_TRUE(result_line.has_value());
    EXPECT_NE(read_auth_result(*result_line).status, "accepted");
    expect_clean_exit(*standin);
}

TEST_F(StandInTest, WithoutAChannelItJustRunsUntilSigterm) {
    auto standin = start_standin("");
    ASSERT_TRUE(standin) << standin.error();
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(standin->exited());
    expect_clean_exit(*standin);
}

}  // namespace
}  // namespace devservice_test
