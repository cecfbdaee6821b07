// The hand-off over a real local channel, with peers scripted in a thread of
// this process (the expected process) or in forked children (another
// process, another user), and a scripted service for the launch code.
#include <gtest/gtest.h>

#include <linux/securebits.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "commands/command_error.hpp"
#include "launch/handoff.hpp"
#include "support/launch_code_server.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using launch_testing::kFakeLaunchCode;
using launch_testing::LaunchCodeServer;

// 43 characters, the length the validation expects. The bad challenges below are made from it by
// swapping or appending a character.
constexpr const char* kChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";

// Gives a connected descriptor that the caller closes, or -1 with `errno` telling why `connect`
// failed.
int connect_to(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies the closing zero as well, so `path` must be at most 107 bytes long to fit the 108 of
    // `sun_path`.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // `close` may overwrite `errno`, and callers read it: the forked clients turn it into
        // their exit code, and one test compares it with ENOENT.
        int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// `send` may take only part of the bytes, hence the loop. With MSG_NOSIGNAL a launcher that has
// already hung up gives an error instead of a SIGPIPE that would end the test process.
void send_all(int fd, const std::string& bytes) {
    std::string_view rest(bytes);
    while (!rest.empty()) {
        auto n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        // The launcher may stop listening before a long message is out, as with the 9000-byte one.
        // That is no failure of the peer; the tests judge the launcher's outcome.
        if (n <= 0) return;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

// One line without its newline; whatever came before the end of the stream otherwise.
std::string read_line(int fd) {
    // Reading byte by byte leaves whatever follows the newline in the socket for the next read.
    std::string line;
    char c = 0;
    while (::recv(fd, &c, 1, 0) == 1 && c != '\n') line += c;
    return line;
}

// The defaults give a valid request, and a test changes just the argument it is about. `version`
// is a `Json` so that values such as 256, -1 and 1.0 can be sent.
std::string request_line(const Json& version = 1, const std::string& type = "auth_request",
                         const std::string& product = "morvane", const std::string& challenge = kChallenge) {
    Json request = Json::object();
    request["version"] = version;
    request["type"] = type;
    request["product_code"] = product;
    request["code_challenge"] = challenge;
    return json::to_text(request) + "\n";
}

// The peer's last message, built like `request_line`: valid by default, with one part replaced to
// spoil it.
std::string result_line(const std::string& status = "accepted", const Json& version = 1,
                        const std::string& type = "auth_result") {
    Json result = Json::object();
    result["version"] = version;
    result["type"] = type;
    result["status"] = status;
    return json::to_text(result) + "\n";
}

// What a peer in this process does once connected.
struct Script {
    std::string first;                 // sent at once
    bool read_code = false;            // then reads the launcher's message
    // Looked at for sending only when `read_code` is set. An empty string is not the same as none:
    // it sends no bytes, but with `close_after` the stream then ends where the confirmation should
    // be.
    std::optional<std::string> reply;  // and answers this
    // Slept after the code was read, so it counts against the confirmation limit and not the
    // challenge limit.
    std::chrono::milliseconds reply_delay{0};
    // Wins over the other fields: the peer connects and closes without sending or reading.
    bool close_at_once = false;
    bool close_after = false;  // ends its side once it has sent everything
};

// `code_line` stays empty when the launcher sent nothing or the script did not read, so it shows a
// missing code only for scripts with `read_code`.
struct Exchange {
    std::expected<void, LaunchError> outcome;
    std::string code_line;  // what the peer read after its first message
};

// Gives each test its own runtime folder and its own launch-code service. `exchange` does one
// complete hand-off with a thread as the peer; tests that need another process or user open a
// channel themselves and fork.
class HandoffTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(runtime_dir());
        fs::permissions(runtime_dir(), fs::perms::owner_all);
        env.set("XDG_RUNTIME_DIR", runtime_dir().c_str());
    }
    fs::path runtime_dir() const { return dir / "run"; }

    // Runs one hand-off against a peer thread of this process, then closes the
    // channel so the peer sees the end.
    Exchange exchange(const Script& script, HandoffLimits limits = {}) {
        auto channel = open_launch_channel();
        EXPECT_TRUE(channel) << channel.error().display();
        // The ASSERT macros need a function returning void, so the early return is written out by
        // hand.
        if (!channel) return {std::unexpected(channel.error()), {}};
        // Held in an optional so that the channel can be closed at a chosen moment, before the
        // thread is joined.
        std::optional<platform::LocalChannelServer> open(std::move(*channel));
        std::string code_line;
        // The name is copied into the thread, which therefore never touches `open` while this
        // thread uses and resets it. The other captures are references and stay valid because the
        // thread is joined before this function returns.
        std::thread peer([&, name = open->name()] {
            int fd = connect_to(name);
            // The hand-off then sees no client and ends with its connection limit.
            if (fd < 0) return;
            if (script.close_at_once) {
                ::close(fd);
                return;
            }
            send_all(fd, script.first);
            // Ends only the sending direction: the launcher sees the end of the stream, while the
            // peer can still read what comes back. With a reply to send, this has to wait until
            // after the reply.
            if (script.close_after && !script.reply) ::shutdown(fd, SHUT_WR);
            if (script.read_code) {
                code_line = read_line(fd);
                std::this_thread::sleep_for(script.reply_delay);
                if (script.reply) send_all(fd, *script.reply);
                if (script.close_after && script.reply) ::shutdown(fd, SHUT_WR);
            }
            // Holds on until the launcher closes its end.
            char c = 0;
            // Keeps the connection open. If the peer closed here, a test for a timeout would see
            // the end of the stream instead.
            while (::recv(fd, &c, 1, 0) > 0) {
            }
            ::close(fd);
        });
        auto api = ApiClient::create(service.config());
        EXPECT_TRUE(api);
        // The peer is a thread of this process, so this process's own id is the one the launcher
        // should find at the other end.
        auto outcome = run_handoff(*open, static_cast<std::uint32_t>(::getpid()), *api, "access-token-1", limits);
        // Must come before `join`: a peer still blocked in `recv` gets out only when the
        // launcher's end closes, and joining first could wait forever.
        open.reset();
        peer.join();
        // Reading `code_line` needs no lock, since the thread that wrote it has been joined.
        return {std::move(outcome), code_line};
    }

    testing::TempDir dir;
    testing::ScopedEnv env;
    LaunchCodeServer service;
};

// The well-behaved peer: sends `first`, reads the code and accepts it without delay.
Script accepting(std::string first) { return Script{std::move(first), true, result_line(), 0ms, false}; }

// Written out as text, not through `Json`, so the comparison also fixes the order of the members
// and the absence of spaces. The newline is left out because `read_line` drops it.
std::string code_message(const std::string& code, std::uint64_t expires_in) {
    return R"({"version":1,"type":"auth_code","product_code":"morvane","code":")" + code + R"(","expires_in":)" +
           std::to_string(expires_in) + "}";
}

TEST_F(HandoffTest, AcceptedExchangeSendsTheServiceCodeAndAsksWithTheChallenge) {
    // The largest 64-bit unsigned value, 2^64 - 1. It has to reach the peer digit for digit, which
    // a detour through a double would not give.
    service.answer_code(kFakeLaunchCode, 18446744073709551615ULL);
    auto done = exchange(accepting(request_line()));
    ASSERT_TRUE(done.outcome) << done.outcome.error().display();
    EXPECT_EQ(done.code_line, code_message(kFakeLaunchCode, 18446744073709551615ULL));
    auto received = service.received();
    // Exactly one request: the launcher asks for a single code in each exchange.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].authorization, "Bearer access-token-1");
    EXPECT_EQ(received[0].body, std::string(R"({"product_code":"morvane","code_challenge":")") + kChallenge + "\"}");
}

TEST_F(HandoffTest, AcceptedForms) {
    const std::string valid = request_line();
    // Takes off the newline, pads with spaces to 8191 bytes and puts the newline back, which makes
    // 8192: the newline counts towards the limit.
    std::string padded = valid.substr(0, valid.size() - 1);
    padded.append(kMaxMessageBytes - 1 - padded.size(), ' ');
    padded += '\n';
    ASSERT_EQ(padded.size(), kMaxMessageBytes);
    Json extra = json::parse_strict(valid).value();
    extra["colour"] = "teal";
    const std::pair<const char*, std::string> cases[] = {
        {"a message of exactly 8192 bytes", padded},
        {"an unknown member", json::to_text(extra) + "\n"},
        {"whitespace around the value", "  \t" + valid.substr(0, valid.size() - 1) + " \r\n"},
        // Sent ahead of time in the same write: dropped with the read buffer.
        {"bytes after the newline", valid + "this is not JSON\n"},
    };
    for (const auto& [name, first] : cases) {
        auto done = exchange(accepting(first));
        EXPECT_TRUE(done.outcome) << name << ": " << done.outcome.error().display();
        // This test sets no answer, so the code and the 60 are what the service gives by default.
        EXPECT_EQ(done.code_line, code_message(kFakeLaunchCode, 60)) << name;
    }
}

TEST_F(HandoffTest, AConfirmationWithinItsLimitSucceedsHoweverLateItComes) {
    Script slow = accepting(request_line());
    // The 600 ms pass while the launcher waits for the confirmation, which may take 5 s here.
    slow.reply_delay = 600ms;
    auto done = exchange(slow, HandoffLimits{10s, 10s, 5s});
    EXPECT_TRUE(done.outcome) << done.outcome.error().display();
}

TEST_F(HandoffTest, BadChallengeMessagesEndTheExchangeBeforeTheService) {
    const std::string at_challenge = "invalid Morvane authentication protocol at challenge: ";
    const std::string at_validation = "invalid Morvane authentication protocol at auth request validation: ";
    const std::string body = request_line();
    std::string unterminated = body.substr(0, body.size() - 1);
    // Padded to 8192 bytes without a newline; the case that uses it adds one and so is a single
    // byte too long.
    unterminated.append(kMaxMessageBytes - unterminated.size(), ' ');
    // A message is checked in three steps: framing, then JSON and member types, then the values.
    // The first two report "challenge", the last "auth request validation". `{"version":1` is 12
    // bytes. Of the 9000 bytes only 8193 are counted, since reading stops one past the limit.
    // Appending "=" makes the challenge 44 long, while swapping a character keeps 43 and fails on
    // the alphabet alone.
    const std::pair<std::string, std::string> cases[] = {
        {"{\"version\":1", at_challenge + "invalid message framing: bytes=12, newline_terminated=false"},
        {unterminated + "\n", at_challenge + "invalid message framing: bytes=8193, newline_terminated=true"},
        {std::string(9000, 'x'), at_challenge + "invalid message framing: bytes=8193, newline_terminated=false"},
        {request_line(256), at_challenge + "invalid JSON: invalid value: integer `256`, expected an integer from 0 "
                                           "to 255 at member `version`"},
        {request_line(-1), at_challenge + "invalid JSON: invalid value: integer `-1`, expected an integer from 0 "
                                          "to 255 at member `version`"},
        {request_line(1.0), at_challenge + "invalid JSON: invalid type: floating point `1.0`, expected an integer "
                                           "from 0 to 255 at member `version`"},
        {R"({"version":1,"type":"auth_request","product_code":"morvane"})"
         "\n",
         at_challenge + "invalid JSON: missing member `code_challenge`"},
        {R"({"version":1,"type":"auth_request","type":"auth_request","product_code":"morvane","code_challenge":"x"})"
         "\n",
         at_challenge + "invalid JSON: duplicate member `type`"},
        {"[1]\n", at_challenge + "invalid JSON: invalid type: a sequence, expected a map"},
        {request_line(2), at_validation + "version=2, type=auth_request, product_code=morvane, challenge_length=43, "
                                          "challenge_format_valid=true"},
        {request_line(1, "Auth_Request"), at_validation + "version=1, type=Auth_Request, product_code=morvane, "
                                                          "challenge_length=43, challenge_format_valid=true"},
        {request_line(1, "auth_request", "Morvane"),
         at_validation + "version=1, type=auth_request, product_code=Morvane, challenge_length=43, "
                         "challenge_format_valid=true"},
        {request_line(1, "auth_request", "morvane", std::string(kChallenge).substr(0, 43) + "="),
         at_validation + "version=1, type=auth_request, product_code=morvane, challenge_length=44, "
                         "challenge_format_valid=false"},
        {request_line(1, "auth_request", "morvane", "+" + std::string(kChallenge).substr(1)),
         at_validation + "version=1, type=auth_request, product_code=morvane, challenge_length=43, "
                         "challenge_format_valid=false"},
        {request_line(1, "auth_request", "morvane", std::string(kChallenge).substr(0, 42) + "/"),
         at_validation + "version=1, type=auth_request, product_code=morvane, challenge_length=43, "
                         "challenge_format_valid=false"},
        // Counted in bytes: 42 letters and one two-byte character.
        {request_line(1, "auth_request", "morvane", std::string(kChallenge).substr(0, 42) + "\xc3\xa9"),
         at_validation + "version=1, type=auth_request, product_code=morvane, challenge_length=44, "
                         "challenge_format_valid=false"},
    };
    for (const auto& [first, details] : cases) {
        // With the sending side closed, a message without a newline ends as a framing error
        // instead of running into the time limit. The script still reads, so a code sent by
        // mistake would show up in `code_line`.
        auto done = exchange(Script{first, true, std::nullopt, 0ms, false, true});
        ASSERT_FALSE(done.outcome) << details;
        EXPECT_EQ(done.outcome.error().display(), details);
        EXPECT_EQ(LauncherError(done.outcome.error()).code(), "MORVANE_PROTOCOL_MISMATCH");
        // Nothing goes back to a peer that sent a bad message.
        EXPECT_EQ(done.code_line, "") << details;
    }
    // Checked once after the loop, so it covers each of the messages above.
    EXPECT_TRUE(service.received().empty());
}

TEST_F(HandoffTest, MessagesThatAreNotJsonNameTheParserFailure) {
    // An empty line, two values in one line, an object cut short and bytes that are not UTF-8.
    // Each ends in a newline, so the framing is right and the parser is reached.
    for (std::string first : {"\n", "{}{}\n", "{\"version\":1,\n", "\xff\xfe\n"}) {
        auto done = exchange(Script{first, false, std::nullopt, 0ms, false});
        ASSERT_FALSE(done.outcome);
        // The expected text is taken from the parser itself: the test fixes how the hand-off wraps
        // the failure and leaves the parser's wording free to change.
        auto expected =
            "invalid Morvane authentication protocol at challenge: invalid JSON: " + json::parse_strict(first).error();
        EXPECT_EQ(done.outcome.error().display(), expected);
    }
}

TEST_F(HandoffTest, APeerThatClosesAtOnceIsAFramingFailure) {
    // The connection itself succeeds, so this is no timeout: the launcher reads the end of the
    // stream after 0 bytes.
    auto done = exchange(Script{"", false, std::nullopt, 0ms, true});
    ASSERT_FALSE(done.outcome);
    EXPECT_EQ(done.outcome.error().display(),
              "invalid Morvane authentication protocol at challenge: invalid message framing: bytes=0, "
              "newline_terminated=false");
}

TEST_F(HandoffTest, TheConfirmationDecidesTheOutcome) {
    const std::string at_confirmation = "invalid Morvane authentication protocol at confirmation: ";
    const std::string at_validation = "invalid Morvane authentication protocol at auth result validation: ";
    struct Case {
        std::string reply;
        std::string details;
        std::string code;
    };
    // Version and type are judged before the status, so a "rejected" with version 0 and type
    // `auth_code` is a protocol mismatch and not a rejection. In a valid message a status that is
    // not exactly "accepted" counts as a rejection, the empty one and "Accepted" included.
    const Case cases[] = {
        {result_line("rejected"), "Morvane rejected launcher authentication", "MORVANE_AUTH_REJECTED"},
        {result_line(""), "Morvane rejected launcher authentication", "MORVANE_AUTH_REJECTED"},
        {result_line("Accepted"), "Morvane rejected launcher authentication", "MORVANE_AUTH_REJECTED"},
        {result_line("accepted", 1, "auth_result_extra"),
         at_validation + "version=1, type=auth_result_extra, status=accepted", "MORVANE_PROTOCOL_MISMATCH"},
        {result_line("accepted", 2), at_validation + "version=2, type=auth_result, status=accepted",
         "MORVANE_PROTOCOL_MISMATCH"},
        {result_line("rejected", 0, "auth_code"), at_validation + "version=0, type=auth_code, status=rejected",
         "MORVANE_PROTOCOL_MISMATCH"},
        {R"({"version":1,"type":"auth_result"})"
         "\n",
         at_confirmation + "invalid JSON: missing member `status`", "MORVANE_PROTOCOL_MISMATCH"},
        {result_line("accepted", 256),
         at_confirmation + "invalid JSON: invalid value: integer `256`, expected an integer from 0 "
                           "to 255 at member "
                           "`version`",
         "MORVANE_PROTOCOL_MISMATCH"},
        {"", at_confirmation + "invalid message framing: bytes=0, newline_terminated=false",
         "MORVANE_PROTOCOL_MISMATCH"},
    };
    for (const auto& c : cases) {
        // `close_after` ends the stream after the reply; the empty reply thus shows as 0 bytes at
        // once instead of as a timeout.
        auto done = exchange(Script{request_line(), true, c.reply, 0ms, false, true});
        ASSERT_FALSE(done.outcome) << c.details;
        EXPECT_EQ(done.outcome.error().display(), c.details);
        EXPECT_EQ(LauncherError(done.outcome.error()).code(), c.code);
        // The code had already been delivered in these cases, since the failure comes only with
        // the answer to it.
        EXPECT_EQ(done.code_line, code_message(kFakeLaunchCode, 60));
    }
}

TEST_F(HandoffTest, ServiceAnswersThatEndTheExchange) {
    struct Case {
        int status;
        std::string body;
        std::string details;  // empty: the ApiError text of the answer
        std::string code;
    };
    // A refusal by status and a 200 whose body cannot be used (a negative or fractional lifetime,
    // a missing member) are both service failures. A readable body for another product is a
    // protocol mismatch instead, and the product name is compared with its case.
    const Case cases[] = {
        {401, R"({"code":"UNAUTHORIZED","message":"no"})", "", "MORVANE_AUTH_API_FAILED"},
        {200, R"({"code":"c","expires_in":-5,"product_code":"morvane"})", "", "MORVANE_AUTH_API_FAILED"},
        {200, R"({"code":"c","expires_in":1.5,"product_code":"morvane"})", "", "MORVANE_AUTH_API_FAILED"},
        {200, R"({"code":"c","expires_in":5})", "", "MORVANE_AUTH_API_FAILED"},
        {200, R"({"code":"c","expires_in":5,"product_code":"squad-maps"})",
         "invalid Morvane authentication protocol at launch-code API response: expected "
         "product_code=morvane, "
         "received product_code=squad-maps",
         "MORVANE_PROTOCOL_MISMATCH"},
        {200, R"({"code":"c","expires_in":5,"product_code":"Morvane"})",
         "invalid Morvane authentication protocol at launch-code API response: expected "
         "product_code=morvane, "
         "received product_code=Morvane",
         "MORVANE_PROTOCOL_MISMATCH"},
    };
    for (const auto& c : cases) {
        service.answer(c.status, c.body);
        auto done = exchange(Script{request_line(), true, result_line(), 0ms, false});
        ASSERT_FALSE(done.outcome) << c.body;
        EXPECT_EQ(LauncherError(done.outcome.error()).code(), c.code) << c.body;
        if (c.details.empty()) {
            EXPECT_EQ(done.outcome.error().kind, LaunchError::Kind::AuthApi);
            // An assertion and not an expectation, because the next line reads through `api`.
            ASSERT_TRUE(done.outcome.error().api.has_value());
            EXPECT_EQ(done.outcome.error().display(), done.outcome.error().api->display());
            // For a refused request the expected text can be rebuilt from status and body. For an
            // unusable 200 only its being passed on unchanged is checked.
            if (c.status != 200) {
                EXPECT_EQ(done.outcome.error().display(), ApiError::http_status(c.status, c.body).display());
            }
        } else {
            EXPECT_EQ(done.outcome.error().display(), c.details);
        }
        EXPECT_EQ(done.code_line, "") << "nothing is sent after a failure";
    }
}

// A service that accepts the launch-code request and then says nothing would
// otherwise hold the launch, and everything waiting behind it, for good.
TEST_F(HandoffTest, AServiceThatFallsSilentIsATransportFailure) {
    // curl judges the speed over its last five seconds, which still hold the
    // request itself; from then on one silent second is enough.
    service.stay_silent(20s);
    HandoffLimits limits;
    // Only the stall limit is shortened; the other limits keep their defaults.
    limits.service_stall = 1s;
    auto started = std::chrono::steady_clock::now();
    auto done = exchange(Script{request_line(), true, result_line(), 0ms, false}, limits);
    auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(done.outcome);
    EXPECT_EQ(LauncherError(done.outcome.error()).code(), "MORVANE_AUTH_API_FAILED");
    // Just the prefix is compared, as the remainder is the transport's own description of the
    // failure.
    EXPECT_TRUE(done.outcome.error().display().starts_with("API request failed: ")) << done.outcome.error().display();
    // Half of the 20 s the service stays silent, so the launcher must have given up by itself and
    // not been released by the service.
    EXPECT_LT(waited, 10s);
    EXPECT_EQ(done.code_line, "") << "nothing is sent after a failure";
}

TEST_F(HandoffTest, TheCodeMessageMustFitOneMessage) {
    // The message around the code takes this many bytes; the line adds one.
    const std::size_t around = code_message("", 60).size();
    // The text around the code is 83 bytes when the lifetime is 60, so `fits` is 8192 - 1 - 83 =
    // 8108 characters. The letter "c" needs no escaping in JSON, so each one adds exactly one
    // byte.
    const std::string fits(kMaxMessageBytes - 1 - around, 'c');
    service.answer_code(fits);
    auto done = exchange(accepting(request_line()));
    EXPECT_TRUE(done.outcome) << done.outcome.error().display();
    // The added one is the newline that `read_line` removed.
    EXPECT_EQ(done.code_line.size() + 1, kMaxMessageBytes);

    // One character more gives 8193 bytes. The launcher measures the message before sending, so
    // the peer gets nothing rather than a cut-off line.
    service.answer_code(fits + "c");
    done = exchange(accepting(request_line()));
    ASSERT_FALSE(done.outcome);
    EXPECT_EQ(done.outcome.error().display(),
              "invalid Morvane authentication protocol at auth code serialization: encoded message "
              "is too large: "
              "8193 bytes");
    EXPECT_EQ(done.code_line, "");
}

TEST_F(HandoffTest, EachWaitHasItsOwnLimit) {
    struct Case {
        Script script;
        HandoffLimits limits;
        std::string stage;
    };
    // The limit under test is 300 ms and the other two are 10 s, so the stage named in the error
    // shows which limit ran out. In the last case the peer takes the code and then keeps silent.
    const Case cases[] = {
        // Holds the connection without a word, or stops half-way through one.
        {Script{"", false, std::nullopt, 0ms, false}, {10s, 300ms, 10s}, "challenge"},
        {Script{"{\"version\":1,", false, std::nullopt, 0ms, false}, {10s, 300ms, 10s}, "challenge"},
        {Script{request_line(), true, std::nullopt, 0ms, false}, {10s, 10s, 300ms}, "confirmation"},
    };
    for (const auto& c : cases) {
        auto done = exchange(c.script, c.limits);
        ASSERT_FALSE(done.outcome) << c.stage;
        EXPECT_EQ(done.outcome.error().display(), "Morvane authentication timed out during " + c.stage);
        EXPECT_EQ(LauncherError(done.outcome.error()).code(), "MORVANE_AUTH_TIMEOUT");
    }
}

TEST_F(HandoffTest, NobodyConnectingTimesOutTheConnection) {
    auto channel = open_launch_channel();
    ASSERT_TRUE(channel);
    auto api = ApiClient::create(service.config());
    // No peer is started, so the 300 ms for the connection run out and the service is never
    // needed.
    auto outcome =
        run_handoff(*channel, static_cast<std::uint32_t>(::getpid()), *api, "t", HandoffLimits{300ms, 10s, 10s});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().display(), "Morvane authentication timed out during connection");
}

// For tests that must close the channel before they wait for a child: the optional can be reset in
// place. A failure is reported with ADD_FAILURE, since a function that returns a value cannot use
// ASSERT.
std::optional<platform::LocalChannelServer> fresh_channel() {
    auto channel = open_launch_channel();
    if (!channel) {
        ADD_FAILURE() << channel.error().display();
        return std::nullopt;
    }
    return std::move(*channel);
}

// Prepared before any fork: the child only makes system calls.
const std::string kRequestLine = request_line();

// Runs `body` in a forked child that connects to the channel; its exit code is
// what the body answers.
pid_t fork_client(const std::string& path, int (*body)(const std::string&)) {
    pid_t pid = ::fork();
    // `_exit` leaves out the exit handlers and the flushing of stdio buffers that the child copied
    // from the test process.
    if (pid == 0) ::_exit(body(path));
    return pid;
}

int exit_status(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // -1 stands for a child that was ended by a signal, which no exit code can be mistaken for.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Sends a valid request and then waits for the launcher to close. It ends with 0 whether or not
// bytes came back, so tests look at the service to see whether the request was acted on.
int connect_and_ask(const std::string& path) {
    int fd = connect_to(path);
    // Moves the error above the codes 90 and 91 used by the other clients; EACCES, 13, becomes
    // 113. The sum has to stay below 256, as an exit code keeps only eight bits.
    if (fd < 0) return 100 + errno;
    send_all(fd, kRequestLine);
    char c = 0;
    while (::recv(fd, &c, 1, 0) > 0) {
    }
    return 0;
}

TEST_F(HandoffTest, AnotherProcessConnectingFirstIsRefusedUnheard) {
    auto channel = fresh_channel();
    ASSERT_TRUE(channel);
    pid_t other = fork_client(channel->name(), connect_and_ask);
    auto api = ApiClient::create(service.config());
    // This process's id is expected but the child connects, so the ids differ although the user is
    // the same.
    auto outcome = run_handoff(*channel, static_cast<std::uint32_t>(::getpid()), *api, "t");
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().display(), "Morvane IPC client identity does not match the expected process");
    EXPECT_EQ(LauncherError(outcome.error()).code(), "MORVANE_PROCESS_MISMATCH");
    // Its challenge went nowhere: no launch code was asked for.
    EXPECT_TRUE(service.received().empty());
    channel.reset();  // the child sees the end
    EXPECT_EQ(exit_status(other), 0);
}

// The expected process, but no longer this user: it keeps the capabilities
// that let it reach the socket, so only the identity check can refuse it.
int connect_as_other_user(const std::string& path) {
    // Normally the kernel takes away the effective capabilities when the user changes from root to
    // another. This bit stops that, so the client still gets past the folder permissions. Without
    // it `connect` would fail and the identity check would not be reached.
    if (::prctl(PR_SET_SECUREBITS, SECBIT_NO_SETUID_FIXUP | SECBIT_NO_SETUID_FIXUP_LOCKED) != 0) return 90;
    if (::setresuid(65534, 65534, 65534) != 0) return 91;
    return connect_and_ask(path);
}

TEST_F(HandoffTest, TheExpectedProcessUnderAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    auto channel = fresh_channel();
    ASSERT_TRUE(channel);
    pid_t other = fork_client(channel->name(), connect_as_other_user);
    auto api = ApiClient::create(service.config());
    // The child's own id is passed as the expected one, which leaves the user as the only
    // difference.
    auto outcome = run_handoff(*channel, static_cast<std::uint32_t>(other), *api, "t", HandoffLimits{20s, 10s, 10s});
    // The child waits for the end of the stream, so the channel has to close before its exit
    // status is collected.
    channel.reset();
    int status = exit_status(other);
    // Looked at before the outcome: a child that stopped with 90 never connected, so the hand-off
    // result says nothing about the identity check.
    if (status == 90) GTEST_SKIP() << "securebits cannot be set here";
    ASSERT_EQ(status, 0);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(LauncherError(outcome.error()).code(), "MORVANE_PROCESS_MISMATCH");
    EXPECT_TRUE(service.received().empty());
}

// Without the securebits step the change of user also drops root's capabilities, so the
// permissions of the channel's folder apply to this client.
int connect_as_plain_other_user(const std::string& path) {
    if (::setresuid(65534, 65534, 65534) != 0) return 91;
    int fd = connect_to(path);
    return fd < 0 ? 100 + errno : 0;
}

TEST_F(HandoffTest, AnotherUserCannotReachTheChannel) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    auto channel = open_launch_channel();
    ASSERT_TRUE(channel);
    pid_t other = fork_client(channel->name(), connect_as_plain_other_user);
    // Waits for the child first: its attempt is over, with exit code 113, before the hand-off
    // begins.
    EXPECT_EQ(exit_status(other), 100 + EACCES);
    auto api = ApiClient::create(service.config());
    // The refused attempt left no client waiting, so even with the child's id as the expected one
    // the 200 ms run out.
    auto outcome = run_handoff(*channel, static_cast<std::uint32_t>(other), *api, "t", HandoffLimits{200ms, 10s, 10s});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().display(), "Morvane authentication timed out during connection");
}

TEST_F(HandoffTest, TheChannelIsPrivateFreshAndLeavesNothingBehind) {
    // Kept outside the block because the checks at its end need both channels destroyed, while the
    // names are compared with both alive.
    std::string first_name;
    {
        auto channel = open_launch_channel();
        ASSERT_TRUE(channel) << channel.error().display();
        fs::path socket = channel->name();
        first_name = socket.filename().string();
        // The hexadecimal part has 12 + 1 + 3 + 1 + 15 = 32 digits, the form of a random (version
        // 4) UUID without hyphens: the "4" is the version and the digit from 8 to b the variant.
        EXPECT_TRUE(
            std::regex_match(first_name, std::regex("heronwick-morvane-v1-[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}")))
            << first_name;
        // The socket lies in a folder of its own inside the runtime folder, hence two steps up.
        EXPECT_EQ(socket.parent_path().parent_path(), runtime_dir());
        struct stat info {};
        // `lstat` does not follow a symbolic link, so the folder itself is examined and not
        // something it might point to.
        ASSERT_EQ(::lstat(socket.parent_path().c_str(), &info), 0);
        // The mask removes the file type but keeps the set-id and sticky bits, so these must be
        // clear too.
        EXPECT_EQ(info.st_mode & 07777, 0700u);
        EXPECT_EQ(info.st_uid, ::geteuid());
        ASSERT_EQ(::lstat(socket.c_str(), &info), 0);
        EXPECT_TRUE(S_ISSOCK(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0600u);

        // Opened while the first still exists: two launches at the same time share neither the
        // socket name nor the folder.
        auto second = open_launch_channel();
        ASSERT_TRUE(second);
        EXPECT_NE(fs::path(second->name()).filename(), first_name);
        EXPECT_NE(fs::path(second->name()).parent_path(), socket.parent_path());
    }
    // Both channels went out of scope with the block and have to take their folders with them.
    EXPECT_TRUE(fs::is_empty(runtime_dir()));
}

TEST_F(HandoffTest, OneClientOnlyAndOneThatCameEarlyCounts) {
    auto channel = open_launch_channel();
    ASSERT_TRUE(channel);
    std::string name = channel->name();
    // Connects before `run_handoff` starts. The kernel queues the connection and keeps the request
    // until the launcher accepts and reads.
    int early = connect_to(name);
    ASSERT_GE(early, 0);
    send_all(early, request_line());
    std::this_thread::sleep_for(100ms);
    // Runs beside the hand-off, because the launcher waits for the confirmation while this thread
    // reads the code and makes the second attempt.
    std::thread peer([&] {
        EXPECT_EQ(read_line(early), code_message(kFakeLaunchCode, 60));
        // By now the launcher took its client; nobody else gets in.
        EXPECT_EQ(connect_to(name), -1);
        // ENOENT and not a refused connection: the socket's path is already removed while the
        // first client is still being served.
        EXPECT_EQ(errno, ENOENT);
        send_all(early, result_line());
    });
    auto api = ApiClient::create(service.config());
    auto outcome = run_handoff(*channel, static_cast<std::uint32_t>(::getpid()), *api, "t");
    // The thread uses `early` until it ends, so the descriptor may be closed only after the join.
    peer.join();
    ::close(early);
    EXPECT_TRUE(outcome) << outcome.error().display();
}

TEST_F(HandoffTest, WhereTheChannelIsMade) {
    {
        env.set("XDG_RUNTIME_DIR", nullptr);
        auto channel = open_launch_channel();
        ASSERT_TRUE(channel);
        // Without a runtime folder the channel's own folder is made in the system's temporary
        // folder.
        EXPECT_EQ(fs::path(channel->name()).parent_path().parent_path(), fs::temp_directory_path());
    }
    {
        // A socket's whole path has to fit 108 bytes; a runtime folder this
        // deep leaves no room for the channel's folder and name.
        auto deep = dir / std::string(60, 'r');
        // The folder really exists, so the length is the only reason left for turning to the
        // temporary folder.
        fs::create_directories(deep);
        env.set("XDG_RUNTIME_DIR", deep.c_str());
        auto channel = open_launch_channel();
        ASSERT_TRUE(channel) << channel.error().display();
        EXPECT_EQ(fs::path(channel->name()).parent_path().parent_path(), fs::temp_directory_path());
    }
    // Short enough for a socket path, and absent.
    env.set("XDG_RUNTIME_DIR", "/morvane-missing-runtime");
    // A missing runtime folder is an error and does not lead to the temporary folder, unlike an
    // unset or overlong one.
    auto failed = open_launch_channel();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(),
              "cannot create the protected Morvane IPC channel: No such file or directory (os error 2)");
    EXPECT_EQ(LauncherError(failed.error()).code(), "MORVANE_IPC_UNAVAILABLE");
}

}  // namespace
}  // namespace morvane
