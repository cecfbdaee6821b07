/*
 * Carries out Morvane's half of a PKCE exchange with the launcher. run_handoff() makes a random
 * verifier, sends its challenge over the channel, waits for one line holding the launch code, and
 * redeems that code together with the verifier. It then tells the launcher how that went. Failures
 * travel back as texts, and the first one ends the exchange.
 */
#include "handoff.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "channel.hpp"
#include "core/json.hpp"
#include "core/random.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"

namespace morvane::standin {
namespace {

constexpr auto kCodeWait = std::chrono::seconds(60);

struct Pkce {
    std::string verifier;
    std::string challenge;
};

// The verifier goes to the service when the code is redeemed; the launcher sees just the challenge
// derived from it. Without randomness no exchange is started.
std::expected<Pkce, std::string> new_pkce() {
    std::array<std::uint8_t, 32> random{};
    if (!fill_random(random)) return std::unexpected("the random generator is unavailable");
    Pkce pkce;
    pkce.verifier = base64url(std::string_view(reinterpret_cast<const char*>(random.data()), random.size()));
    pkce.challenge = pkce_challenge(pkce.verifier);
    return pkce;
}

std::expected<void, std::string> send_message(Channel& channel, const Json& message) {
    // The newline ends the message for a reader that takes whole lines.
    return channel.send_line(json::to_text(message) + "\n");
}

// The first failure among several member reads, in the order given.
template <class... Results>
std::optional<std::string> first_error(const Results&... results) {
    // Once failure is set, the fold skips the remaining results: if type and code are both bad,
    // the error for type is returned.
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
    // Past this check every result holds a value, so the dereferences below are valid.
    if (auto failure = first_error(version, type, product_code, code, expires_in))
        return std::unexpected("the code message is malformed: " + *failure);
    // A well-formed message is still refused when its version, type or product differs, so a code
    // meant for another product is never redeemed.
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

std::expected<SignedIn, std::string> run_handoff(const std::string& channel_name) {
    // Made before connecting, so a failing random generator leaves the channel untouched.
    auto pkce = new_pkce();
    if (!pkce) return std::unexpected(pkce.error());
    auto channel = Channel::connect(channel_name);
    if (!channel) return std::unexpected(channel.error());

    Json request = Json::object();
    request["version"] = 1;
    request["type"] = "auth_request";
    request["product_code"] = "morvane";
    request["code_challenge"] = pkce->challenge;
    if (auto sent = send_message(*channel, request); !sent) return std::unexpected(sent.error());

    // The 60 seconds start once the request has been sent, and cover the whole line rather than
    // each byte.
    auto line = channel->read_line(std::chrono::steady_clock::now() + kCodeWait);
    if (!line) return std::unexpected(line.error());
    auto message = read_auth_code(*line);
    if (!message) {
        (void)send_message(*channel, auth_result("invalid_message"));
        return std::unexpected(message.error());
    }
    auto signed_in = redeem_launch_code(api_base_url(), message->code, pkce->verifier);
    // The launcher hears the outcome before any error is returned. If both redeeming and reporting
    // fail, the redeeming error wins; if only reporting fails, the hand-off still counts as
    // failed.
    auto reported = send_message(*channel, auth_result(signed_in ? "accepted" : "rejected"));
    if (!signed_in) return std::unexpected(signed_in.error());
    if (!reported) return std::unexpected(reported.error());
    return signed_in;
}

}  // namespace morvane::standin
