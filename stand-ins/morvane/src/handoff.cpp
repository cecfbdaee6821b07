#include "handoff.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/json.hpp"
#include "core/text.hpp"

namespace morvane::standin {
namespace {

constexpr std::size_t kMaxMessage = 8192;
constexpr auto kCodeWait = std::chrono::seconds(60);

class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

std::string base64url(const unsigned char* bytes, std::size_t size) {
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, static_cast<int>(size));
    out.resize(static_cast<std::size_t>(written));
    while (!out.empty() && out.back() == '=') out.pop_back();
    for (char& c : out) {
        if (c == '+') c = '-';
        else if (c == '/') c = '_';
    }
    return out;
}

struct Pkce {
    std::string verifier;
    std::string challenge;
};

std::expected<Pkce, std::string> new_pkce() {
    unsigned char random[32];
    if (RAND_bytes(random, sizeof random) != 1) return std::unexpected("the random generator is unavailable");
    Pkce pkce;
    pkce.verifier = base64url(random, sizeof random);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(pkce.verifier.data(), pkce.verifier.size(), digest, &length, EVP_sha256(), nullptr);
    pkce.challenge = base64url(digest, length);
    return pkce;
}

std::expected<void, std::string> send_line(int fd, const Json& message) {
    auto line = json::to_text(message) + "\n";
    std::size_t sent = 0;
    while (sent < line.size()) {
        auto n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::unexpected("writing to the channel: " + os_error_text(errno));
        sent += static_cast<std::size_t>(n);
    }
    return {};
}

// Reads up to and including one newline; the launcher sends nothing after it.
std::expected<std::string, std::string> read_line(int fd) {
    auto deadline = std::chrono::steady_clock::now() + kCodeWait;
    std::string line;
    while (line.size() < kMaxMessage) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::unexpected("no launch code arrived in time");
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return std::unexpected("waiting on the channel: " + os_error_text(errno));
        if (ready == 0) continue;
        char c = 0;
        auto n = ::recv(fd, &c, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected("reading the channel: " + os_error_text(errno));
        if (n == 0) return std::unexpected("the launcher closed the channel before sending the code");
        line += c;
        if (c == '\n') return line;
    }
    return std::unexpected("the launcher's message is longer than 8192 bytes");
}

// The first failure among several member reads, in the order given.
template <class... Results>
std::optional<std::string> first_error(const Results&... results) {
    std::optional<std::string> failure;
    ((failure || results ? void() : void(failure = results.error())), ...);
    return failure;
}

struct AuthCode {
    std::string code;
};

std::expected<AuthCode, std::string> read_auth_code(const std::string& line) {
    auto parsed = json::parse_strict(line);
    if (!parsed) return std::unexpected("the code message is not JSON: " + parsed.error());
    auto reader = json::ObjectReader::of(*parsed);
    if (!reader) return std::unexpected(reader.error());
    auto version = reader->u8("version");
    auto type = reader->string("type");
    auto product_code = reader->string("product_code");
    auto code = reader->string("code");
    auto expires_in = reader->u64("expires_in");
    if (auto failure = first_error(version, type, product_code, code, expires_in))
        return std::unexpected("the code message is malformed: " + *failure);
    if (*version != 1 || *type != "auth_code" || *product_code != "morvane") {
        return std::unexpected("unexpected code message: version=" + std::to_string(*version) + ", type=" + *type +
                               ", product_code=" + *product_code);
    }
    return AuthCode{*code};
}

Json auth_result(std::string_view status) {
    Json out = Json::object();
    out["version"] = 1;
    out["type"] = "auth_result";
    out["status"] = status;
    return out;
}

}  // namespace

std::expected<SignedIn, std::string> run_handoff(const std::string& socket_path) {
    auto pkce = new_pkce();
    if (!pkce) return std::unexpected(pkce.error());

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socket_path.empty() || socket_path.size() >= sizeof address.sun_path)
        return std::unexpected("the channel path is empty or too long");
    std::memcpy(address.sun_path, socket_path.data(), socket_path.size());

    Socket channel(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (channel.fd() < 0) return std::unexpected("creating a socket: " + os_error_text(errno));
    if (::connect(channel.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return std::unexpected("connecting to the channel: " + os_error_text(errno));

    Json request = Json::object();
    request["version"] = 1;
    request["type"] = "auth_request";
    request["product_code"] = "morvane";
    request["code_challenge"] = pkce->challenge;
    if (auto sent = send_line(channel.fd(), request); !sent) return std::unexpected(sent.error());

    auto line = read_line(channel.fd());
    if (!line) return std::unexpected(line.error());
    auto message = read_auth_code(*line);
    if (!message) {
        (void)send_line(channel.fd(), auth_result("invalid_message"));
        return std::unexpected(message.error());
    }
    auto signed_in = redeem_launch_code(api_base_url(), message->code, pkce->verifier);
    auto reported = send_line(channel.fd(), auth_result(signed_in ? "accepted" : "rejected"));
    if (!signed_in) return std::unexpected(signed_in.error());
    if (!reported) return std::unexpected(reported.error());
    return signed_in;
}

}  // namespace morvane::standin
