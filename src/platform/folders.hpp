// The launcher's per-user folders. Resolved on demand, never at start-up;
// the caller creates a folder just before it first needs it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace morvane::platform {

inline constexpr const char* kAppIdentifier = "ru.heronwick.launcher";

// ${XDG_DATA_HOME:-$HOME/.local/share}/ru.heronwick.launcher; the error is the reason it cannot be named.
std::expected<std::filesystem::path, std::string> app_data_dir();
// ${XDG_CACHE_HOME:-$HOME/.cache}/ru.heronwick.launcher
std::expected<std::filesystem::path, std::string> app_cache_dir();

}  // namespace morvane::platform
