// What every command may reach: the shared state and the channel for events
// to the interface.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "auth/auth_state.hpp"
#include "commands/running_installations.hpp"
#include "core/json.hpp"
#include "launch/launch_state.hpp"

namespace morvane {

struct AppState {
    AuthState auth;
    MorvaneLaunchState morvane;
    RunningInstallations installations;
};

class EventSink {
public:
    virtual ~EventSink() = default;
    // The error is the event system's description of the failure.
    virtual std::expected<void, std::string> emit(std::string_view event, const Json& payload) = 0;
};

struct CommandContext {
    AppState& state;
    EventSink& events;
};

}  // namespace morvane
