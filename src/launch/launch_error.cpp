#include "launch/launch_error.hpp"

#include <utility>

namespace morvane {

std::string LaunchError::display() const {
    switch (kind) {
        case Kind::AuthApi:
            return api ? api->display() : std::string{};
        case Kind::ChannelUnavailable:
            return "cannot create the protected Morvane IPC channel: " + reason;
        case Kind::StartFailed:
            return "cannot start Morvane: " + reason;
        case Kind::AuthTimeout:
            return "Morvane authentication timed out during " + reason;
        case Kind::ProcessMismatch:
            return "Morvane IPC client identity does not match the expected process";
        case Kind::ProtocolMismatch:
            return "invalid Morvane authentication protocol at " + reason + ": " + description;
        case Kind::AuthRejected:
            return "Morvane rejected launcher authentication";
        case Kind::StopFailed:
            return "cannot stop Morvane: " + reason;
        case Kind::ExecutableUnavailable:
            return "installed executable is unavailable";
        case Kind::AuthenticationRequired:
            return "authentication is required to launch this product";
        case Kind::NotInstalled:
            return "product is not installed";
        case Kind::FileOperation:
            return "file operation failed: " + reason;
    }
    std::unreachable();
}

}  // namespace morvane
