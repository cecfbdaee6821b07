#include "platform/folders.hpp"

#include <cstdlib>
#include <string_view>

namespace morvane::platform {
namespace {

// The XDG rules ignore a relative value, as if the variable were unset.
std::expected<std::filesystem::path, std::string> resolve(const char* variable, std::string_view home_relative) {
    if (const char* xdg = std::getenv(variable); xdg != nullptr && xdg[0] == '/') {
        return std::filesystem::path(xdg) / kAppIdentifier;
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        return std::filesystem::path(home) / home_relative / kAppIdentifier;
    }
    return std::unexpected(std::string("neither ") + variable + " nor HOME names an absolute folder for this user");
}

}  // namespace

std::expected<std::filesystem::path, std::string> app_data_dir() { return resolve("XDG_DATA_HOME", ".local/share"); }

std::expected<std::filesystem::path, std::string> app_cache_dir() { return resolve("XDG_CACHE_HOME", ".cache"); }

}  // namespace morvane::platform
