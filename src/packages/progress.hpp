#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "commands/app_state.hpp"
#include "core/errors.hpp"

namespace morvane {

// Tells the interface which phase an installation is in: "downloading",
// "installing" or "completed".
std::expected<void, LauncherError> emit_installation_progress(EventSink& events, const std::string& product_id,
                                                              std::string_view phase);

}  // namespace morvane
