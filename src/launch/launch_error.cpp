#include "launch/launch_error.hpp"

#include <utility>

#include "core/failure.hpp"

namespace morvane {
namespace {

constexpr KindText text_of(LaunchError::Kind kind) {
    using enum LaunchError::Kind;
    switch (kind) {
        case AuthApi:
            return {};  // the service's own text
        case ChannelUnavailable:
            return {"cannot create the protected Morvane IPC channel: ", true};
        case StartFailed:
            return {"cannot start Morvane: ", true};
        case AuthTimeout:
            return {"Morvane authentication timed out during ", true};
        case ProcessMismatch:
            return {"Morvane IPC client identity does not match the expected process"};
        case ProtocolMismatch:
            return {"invalid Morvane authentication protocol at ", true};  // then the description
        case AuthRejected:
            return {"Morvane rejected launcher authentication"};
        case StopFailed:
            return {"cannot stop Morvane: ", true};
        case ExecutableUnavailable:
            return {"installed executable is unavailable"};
        case AuthenticationRequired:
            return {"authentication is required to launch this product"};
        case NotInstalled:
            return {"product is not installed"};
        case FileOperation:
            return {"file operation failed: ", true};
    }
    std::unreachable();
}

}  // namespace

std::string LaunchError::display() const {
    if (kind == Kind::AuthApi) return api ? api->display() : std::string{};
    std::string text = text_of(kind).with(reason);
    if (kind == Kind::ProtocolMismatch) text += ": " + description;
    return text;
}

}  // namespace morvane
