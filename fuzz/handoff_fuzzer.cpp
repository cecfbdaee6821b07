// Morvane's messages on the local channel: whatever the bytes, the decoders
// answer with a record or ProtocolMismatch; an accepted challenge carries
// exactly what the hand-off needs and survives being written again.
#include <cstdint>
#include <string>

#include "check.hpp"
#include "core/json.hpp"
#include "launch/handoff.hpp"

using namespace morvane;
using morvane::fuzz::check;

namespace {

// Takes the URL-safe alphabet without the padding sign "=". Empty text passes, so the caller has
// to check the length itself.
bool url_safe_base64(std::string_view text) {
    for (char c : text) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

void framed(std::string_view message) {
    // The emptiness test must come first, since back() on an empty view is undefined. The newline
    // counts towards kMaxMessageBytes.
    check(!message.empty() && message.size() <= kMaxMessageBytes && message.back() == '\n',
          "an accepted message is newline-terminated and within the size limit");
}

// A template because the two decoders return different records; only the error is looked at, and a
// success passes untouched.
template <class Value>
void only_protocol_failures(const std::expected<Value, LaunchError>& outcome) {
    if (!outcome)
        check(outcome.error().kind == LaunchError::Kind::ProtocolMismatch, "bad messages are protocol mismatches");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view message = morvane::fuzz::as_text(data, size);

    auto request = decode_auth_request(message);
    only_protocol_failures(request);
    if (request) {
        framed(message);
        check(request->version == 1 && request->type == "auth_request" && request->product_code == "morvane",
              "an accepted challenge is a version 1 request for Morvane");
        check(request->code_challenge.size() == 43 && url_safe_base64(request->code_challenge),
              "an accepted challenge is 43 URL-safe Base64 characters");
        Json again = Json::object();
        again["version"] = request->version;
        again["type"] = request->type;
        again["product_code"] = request->product_code;
        again["code_challenge"] = request->code_challenge;
        auto reread = decode_auth_request(json::to_text(again) + "\n");
        check(reread && reread->code_challenge == request->code_challenge, "a challenge survives being written again");
    }

    auto result = decode_auth_result(message);
    only_protocol_failures(result);
    if (result) {
        framed(message);
        check(result->version == 1 && result->type == "auth_result", "an accepted result is a version 1 result");
        Json again = Json::object();
        again["version"] = result->version;
        again["type"] = result->type;
        again["status"] = result->status;
        auto reread = decode_auth_result(json::to_text(again) + "\n");
        check(reread && reread->status == result->status, "a result survives being written again");
    }

    // The reader hands over one line, newline included; that line without its
    // newline is never a message. (The whole input may hold more lines after
    // it: JSON allows blank lines as trailing whitespace.)
    if (auto newline = message.find('\n'); newline != std::string_view::npos) {
        std::string_view unterminated = message.substr(0, newline);
        check(!decode_auth_request(unterminated), "an unterminated challenge is refused");
        check(!decode_auth_result(unterminated), "an unterminated result is refused");
    }
    return 0;
}
