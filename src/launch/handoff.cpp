#include "launch/handoff.hpp"

#include <algorithm>

#include "core/json.hpp"
#include "core/try.hpp"

namespace morvane {
namespace {

// The error text in request_launch_code spells this value out again, so the two must change
// together.
constexpr std::string_view kProductCode = "morvane";

LaunchError channel_error(std::string os_error) {
    return LaunchError::with(LaunchError::Kind::ChannelUnavailable, std::move(os_error));
}

// Only a timeout keeps the stage, which completes the shown text, as in "timed out during
// challenge". Any other failure carries the system's text instead.
LaunchError from_failure(const platform::ChannelFailure& failure, std::string_view stage) {
    if (failure.timed_out) return LaunchError::with(LaunchError::Kind::AuthTimeout, std::string(stage));
    return channel_error(failure.os_error);
}

// One newline-terminated message within the stage's time limit, as the bytes
// that came, newline included. Bytes that came after the newline in the same
// read are dropped with the buffer.
std::expected<std::string, LaunchError> read_message(platform::LocalChannelServer& channel, std::string_view stage,
                                                     std::chrono::milliseconds limit) {
    // One deadline covers all the reads of the message, so a peer that sends a byte at a time
    // cannot stretch the limit.
    auto deadline = std::chrono::steady_clock::now() + limit;
    // One byte of room beyond the limit lets an overlong message show itself: the loop ends with
    // at most 8193 bytes, and parse_message refuses that length even if the last byte is a
    // newline.
    std::string buffer(kMaxMessageBytes + 1, '\0');
    std::size_t length = 0;
    while (length < buffer.size()) {
        auto got = channel.read_some(buffer.data() + length, buffer.size() - length, deadline);
        if (!got) return std::unexpected(from_failure(got.error(), stage));
        // A read of no bytes ends the message early. What came so far goes back as it is, and
        // parse_message refuses it for being empty or lacking its newline.
        if (*got == 0) break;
        std::string_view chunk(buffer.data() + length, *got);
        // Only the new bytes are searched, as a newline in an earlier read would have ended the
        // loop. The position counts from the chunk: with 10 bytes held and "ab\ncd" read, it is 2
        // and length becomes 13.
        if (auto newline = chunk.find('\n'); newline != std::string_view::npos) {
            length += newline + 1;
            break;
        }
        length += *got;
    }
    buffer.resize(length);
    return buffer;
}

// The framing and the JSON of one message, not yet decoded.
std::expected<Json, LaunchError> parse_message(std::string_view message, std::string_view stage) {
    std::size_t length = message.size();
    bool newline_terminated = length > 0 && message.back() == '\n';
    // Framing is settled before parsing, so a message cut off before its newline is refused even
    // when its bytes happen to be complete JSON.
    if (length == 0 || length > kMaxMessageBytes || !newline_terminated) {
        return std::unexpected(LaunchError::protocol(
            std::string(stage), "invalid message framing: bytes=" + std::to_string(length) +
                                    ", newline_terminated=" + (newline_terminated ? "true" : "false")));
    }
    auto parsed = json::parse_strict(message);
    if (!parsed) return std::unexpected(LaunchError::protocol(std::string(stage), "invalid JSON: " + parsed.error()));
    return std::move(*parsed);
}

// Joins the syntax check to the record's own from_json. A field that from_json refuses is reported
// as "invalid JSON", just as broken syntax is.
template <class Record>
std::expected<Record, LaunchError> decode_record(std::string_view message, std::string_view stage) {
    MORVANE_TRY(value, parse_message(message, stage));
    auto record = Record::from_json(*value);
    if (!record) return std::unexpected(LaunchError::protocol(std::string(stage), "invalid JSON: " + record.error()));
    return std::move(*record);
}

struct LaunchCodeResponse {
    std::string code;
    std::uint64_t expires_in = 0;
    std::string product_code;

    static std::expected<LaunchCodeResponse, std::string> from_json(const Json& value) {
        MORVANE_TRY(r, json::ObjectReader::of(value));
        MORVANE_TRY(code, r->string("code"));
        MORVANE_TRY(expires_in, r->u64("expires_in"));
        MORVANE_TRY(product_code, r->string("product_code"));
        return LaunchCodeResponse{std::move(*code), *expires_in, std::move(*product_code)};
    }
};

// 43 characters of the URL-safe Base64 alphabet: what 32 bytes encode to.
bool valid_challenge(std::string_view challenge) {
    // 32 bytes are 256 bits: 42 characters carry 252 of them and a 43rd the last 4. The padding
    // sign '=' is not accepted.
    return challenge.size() == 43 && std::all_of(challenge.begin(), challenge.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_';
           });
}

std::expected<std::string, LaunchError> encode_auth_code(const LaunchCode& code) {
    constexpr std::string_view kStage = "auth code serialization";
    Json message = Json::object();
    message["version"] = 1;
    message["type"] = "auth_code";
    message["product_code"] = kProductCode;
    message["code"] = code.code;
    message["expires_in"] = code.expires_in;
    std::string text;
    // Writing the text can throw; the exception becomes an error value here, so callers have one
    // way of failing to handle.
    try {
        text = json::to_text(message);
    } catch (const Json::exception& e) {
        return std::unexpected(LaunchError::protocol(std::string(kStage), e.what()));
    }
    // The newline is not yet counted, hence >=: 8191 bytes of text plus the newline make exactly
    // 8192 and pass, while 8192 are refused and reported as 8193.
    if (text.size() >= kMaxMessageBytes) {
        return std::unexpected(LaunchError::protocol(
            std::string(kStage), "encoded message is too large: " + std::to_string(text.size() + 1) + " bytes"));
    }
    return text + "\n";
}

}  // namespace

std::expected<AuthRequest, std::string> AuthRequest::from_json(const Json& value) {
    MORVANE_TRY(r, json::ObjectReader::of(value));
    MORVANE_TRY(version, r->u8("version"));
    MORVANE_TRY(type, r->string("type"));
    MORVANE_TRY(product_code, r->string("product_code"));
    MORVANE_TRY(code_challenge, r->string("code_challenge"));
    return AuthRequest{*version, std::move(*type), std::move(*product_code), std::move(*code_challenge)};
}

std::expected<AuthResult, std::string> AuthResult::from_json(const Json& value) {
    MORVANE_TRY(r, json::ObjectReader::of(value));
    MORVANE_TRY(version, r->u8("version"));
    MORVANE_TRY(type, r->string("type"));
    MORVANE_TRY(status, r->string("status"));
    return AuthResult{*version, std::move(*type), std::move(*status)};
}

std::expected<AuthRequest, LaunchError> decode_auth_request(std::string_view message) {
    MORVANE_TRY(request, decode_record<AuthRequest>(message, "challenge"));
    bool challenge_valid = valid_challenge(request->code_challenge);
    if (request->version != 1 || request->type != "auth_request" || request->product_code != kProductCode ||
        !challenge_valid) {
        return std::unexpected(LaunchError::protocol(
            "auth request validation", "version=" + std::to_string(request->version) + ", type=" + request->type +
                                           ", product_code=" + request->product_code +
                                           ", challenge_length=" + std::to_string(request->code_challenge.size()) +
                                           ", challenge_format_valid=" + (challenge_valid ? "true" : "false")));
    }
    return std::move(*request);
}

std::expected<AuthResult, LaunchError> decode_auth_result(std::string_view message) {
    MORVANE_TRY(result, decode_record<AuthResult>(message, "confirmation"));
    if (result->version != 1 || result->type != "auth_result") {
        return std::unexpected(LaunchError::protocol(
            "auth result validation",
            "version=" + std::to_string(result->version) + ", type=" + result->type + ", status=" + result->status));
    }
    return std::move(*result);
}

std::expected<platform::LocalChannelServer, LaunchError> open_launch_channel() {
    auto channel = platform::LocalChannelServer::create(kChannelPrefix);
    if (!channel) return std::unexpected(channel_error(channel.error()));
    return std::move(*channel);
}

std::expected<LaunchCode, LaunchError> request_launch_code(ApiClient& api, const std::string& access_token,
                                                           const std::string& code_challenge,
                                                           std::chrono::seconds stall_limit) {
    auto url = api.endpoint({"auth", "launch-code"});
    if (!url) return std::unexpected(LaunchError::auth_api(url.error()));
    Json body = Json::object();
    body["product_code"] = kProductCode;
    body["code_challenge"] = code_challenge;
    auto response = api.send(ApiRequest{HttpMethod::Post, *url, access_token, body, stall_limit});
    if (!response) return std::unexpected(LaunchError::auth_api(response.error()));
    auto answer = ApiClient::read_json(*response, LaunchCodeResponse::from_json);
    if (!answer) return std::unexpected(LaunchError::auth_api(answer.error()));
    if (answer->product_code != kProductCode) {
        return std::unexpected(
            LaunchError::protocol("launch-code API response",
                                  "expected product_code=morvane, received product_code=" + answer->product_code));
    }
    return LaunchCode{std::move(answer->code), answer->expires_in};
}

std::expected<void, LaunchError> run_handoff(platform::LocalChannelServer& channel, std::uint32_t expected_process_id,
                                             ApiClient& api, const std::string& access_token,
                                             const HandoffLimits& limits) {
    // Each limit becomes a deadline only when its step begins, so time left over from one step is
    // not added to the next.
    if (auto connected = channel.accept(std::chrono::steady_clock::now() + limits.connection); !connected)
        return std::unexpected(from_failure(connected.error(), "connection"));

    // Who connected is settled before a single byte is read from it.
    auto peer = channel.peer();
    if (!peer) return std::unexpected(channel_error(peer.error()));
    // The process id alone is not enough: the peer must also run as this user.
    if (peer->process_id != expected_process_id || peer->user != platform::current_user())
        return std::unexpected(LaunchError::with(LaunchError::Kind::ProcessMismatch));

    MORVANE_TRY(request_message, read_message(channel, "challenge", limits.challenge));
    MORVANE_TRY(request, decode_auth_request(*request_message));

    // The service is asked only after the challenge has passed, so a malformed request costs no
    // launch code.
    MORVANE_TRY(code, request_launch_code(api, access_token, request->code_challenge, limits.service_stall));
    MORVANE_TRY(line, encode_auth_code(*code));
    if (auto written = channel.write_all(*line); !written) return std::unexpected(channel_error(written.error()));

    MORVANE_TRY(result_message, read_message(channel, "confirmation", limits.confirmation));
    MORVANE_TRY(result, decode_auth_result(*result_message));
    // Any status but the exact "accepted" counts as a refusal, and the status text itself is not
    // passed on.
    if (result->status != "accepted") return std::unexpected(LaunchError::with(LaunchError::Kind::AuthRejected));
    return {};
}

}  // namespace morvane
