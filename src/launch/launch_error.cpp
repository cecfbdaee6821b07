/*
 * Turns a LaunchError into the text shown for it: a fixed text chosen by kind, completed by the
 * reason where the table allows one.
 */
#include "launch/launch_error.hpp"

#include <array>

#include "core/failure.hpp"

namespace morvane {
namespace {

// Indexed by the value of Kind, so the entries must keep the enum's order.
constexpr std::array<KindText, 12> kTexts{{
    {"", false},  // AuthApi: the service's own text
    {"cannot create the protected Morvane IPC channel: ", true},
    {"cannot start Morvane: ", true},
    {"Morvane authentication timed out during ", true},
    {"Morvane IPC client identity does not match the expected process", false},
    {"invalid Morvane authentication protocol at ", true},  // then the description
    {"Morvane rejected launcher authentication", false},
    {"cannot stop Morvane: ", true},
    {"installed executable is unavailable", false},
    {"authentication is required to launch this product", false},
    {"product is not installed", false},
    {"file operation failed: ", true},
}};
// Counts on FileOperation being the last kind, 11 + 1 = 12; it checks the number of entries, not
// their order.
static_assert(kTexts.size() == static_cast<std::size_t>(LaunchError::Kind::FileOperation) + 1);

}  // namespace

std::string LaunchError::display() const {
    if (kind == Kind::AuthApi) return api ? api->display() : std::string{};
    std::string text = kTexts[static_cast<std::size_t>(kind)].with(reason);
    if (kind == Kind::ProtocolMismatch) text += ": " + description;
    return text;
}

}  // namespace morvane
