// The one-time authorisation hand-off to Morvane over the private local
// channel: Morvane's challenge, the launch code the service issues for it,
// and Morvane's confirmation, three newline-terminated JSON lines.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "api/api_client.hpp"
#include "core/json.hpp"
#include "launch/launch_error.hpp"
#include "platform/local_channel.hpp"

namespace morvane {

inline constexpr std::string_view kChannelPrefix = "heronwick-morvane-v1-";
inline constexpr std::string_view kChannelArgument = "--heronwick-auth-channel";
// A message with its newline is at most this long.
inline constexpr std::size_t kMaxMessageBytes = 8192;

// How long Morvane may take for each step; tests shorten them.
struct HandoffLimits {
    std::chrono::milliseconds connection{10'000};
    std::chrono::milliseconds challenge{10'000};
    std::chrono::milliseconds confirmation{35'000};
    // The launch-code request gives up when the service sends nothing for
    // this long: the launch holds the launch state, and everything waits.
    std::chrono::seconds service_stall{60};
};

struct LaunchCode {
    std::string code;  // secret: never shown or stored
    std::uint64_t expires_in = 0;
};

// Morvane's two messages. Each is decoded from the bytes of one message, its
// newline included, apart from the channel, so that the strict reading can be
// exercised without a peer.
struct AuthRequest {
    std::uint8_t version = 0;
    std::string type;
    std::string product_code;
    std::string code_challenge;

    static std::expected<AuthRequest, std::string> from_json(const Json& value);
};

struct AuthResult {
    std::uint8_t version = 0;
    std::string type;
    std::string status;

    static std::expected<AuthResult, std::string> from_json(const Json& value);
};

// A version 1 challenge naming Morvane with a 43-character URL-safe
// Base64 challenge, or ProtocolMismatch.
std::expected<AuthRequest, LaunchError> decode_auth_request(std::string_view message);
// A version 1 result, whatever its status, or ProtocolMismatch.
std::expected<AuthResult, LaunchError> decode_auth_result(std::string_view message);

// A listening channel with a fresh random name; ChannelUnavailable when it
// cannot be made.
std::expected<platform::LocalChannelServer, LaunchError> open_launch_channel();

// POST auth/launch-code for Morvane's challenge.
std::expected<LaunchCode, LaunchError> request_launch_code(ApiClient& api, const std::string& access_token,
                                                           const std::string& code_challenge,
                                                           std::chrono::seconds stall_limit);

// Runs the whole exchange with the client, which must be the process
// `expected_process_id` of this user. Sends nothing after a failure.
std::expected<void, LaunchError> run_handoff(platform::LocalChannelServer& channel, std::uint32_t expected_process_id,
                                             ApiClient& api, const std::string& access_token,
                                             const HandoffLimits& limits = {});

}  // namespace morvane
