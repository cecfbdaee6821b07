// How starting, watching or stopping a product fails.
#pragma once

#include <optional>
#include <string>

#include "api/api_error.hpp"

namespace morvane {

// Carries one failure from where it happens to display(), with kind deciding which other fields
// mean anything. The three factories fill the fields that suit a kind and leave the rest empty.
struct LaunchError {
    // The values index the text table in launch_error.cpp, so a new kind needs an entry at the
    // same place there.
    enum class Kind {
        AuthApi,
        ChannelUnavailable,
        StartFailed,
        AuthTimeout,
        ProcessMismatch,
        ProtocolMismatch,
        AuthRejected,
        StopFailed,
        ExecutableUnavailable,
        AuthenticationRequired,
        NotInstalled,
        FileOperation,
    };

    Kind kind = Kind::ProcessMismatch;
    std::string reason;           // OS text, or the stage name
    std::string description;      // ProtocolMismatch
    std::optional<ApiError> api;  // AuthApi

    static LaunchError auth_api(ApiError e) { return {Kind::AuthApi, {}, {}, std::move(e)}; }
    static LaunchError protocol(std::string stage, std::string description) {
        return {Kind::ProtocolMismatch, std::move(stage), std::move(description), std::nullopt};
    }
    static LaunchError with(Kind kind, std::string reason = {}) { return {kind, std::move(reason), {}, std::nullopt}; }
    std::string display() const;
};

}  // namespace morvane
