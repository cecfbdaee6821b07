// What every command may reach: the two pieces of shared state and the
// channel for events to the interface.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "auth/auth_state.hpp"
#include "core/json.hpp"
#include "launch/launch_state.hpp"

namespace morvane {

struct AppState {
    AuthState auth;
    MorvaneLaunchState morvane;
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
