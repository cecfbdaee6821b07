#include "platform/folders.hpp"

namespace morvane::platform {

AppFolders AppFolders::resolve() { return AppFolders{app_data_dir(), app_cache_dir()}; }

std::expected<std::filesystem::path, std::string> AppFolders::apps() const {
    if (!data) return std::unexpected(data.error());
    return *data / "apps";
}

std::expected<std::filesystem::path, std::string> AppFolders::downloads() const {
    if (!cache) return std::unexpected(cache.error());
    return *cache / "downloads";
}

}  // namespace morvane::platform
