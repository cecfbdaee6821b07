// The launcher's per-user folders. Resolved on demand, never at start-up;
// the caller creates a folder just before it first needs it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace morvane::platform {

inline constexpr char kAppIdentifier[] = "ru.heronwick.launcher";

// Linux: ${XDG_DATA_HOME:-$HOME/.local/share}/ru.heronwick.launcher; Windows:
// the user's local application data folder plus the identifier. The error is
// the reason it cannot be named.
std::expected<std::filesystem::path, std::string> app_data_dir();
// Linux: ${XDG_CACHE_HOME:-$HOME/.cache}/ru.heronwick.launcher; Windows: the
// same folder as the data.
std::expected<std::filesystem::path, std::string> app_cache_dir();

// The folders one command works in, resolved once when it starts so that
// nothing below reads the environment. A folder that cannot be named keeps
// its reason until something needs it.
struct AppFolders {
    std::expected<std::filesystem::path, std::string> data;
    std::expected<std::filesystem::path, std::string> cache;

    static AppFolders resolve();
    // Where managed installations live: <apps>/<slug>/versions/<version>.
    std::expected<std::filesystem::path, std::string> apps() const;
    // Where verified archives are kept.
    std::expected<std::filesystem::path, std::string> downloads() const;
};

}  // namespace morvane::platform
