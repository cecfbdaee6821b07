// Deleting what the installer put on disk. A managed installation owns its
// version folder, which goes as a whole; in a folder the player chose only
// the recorded files go, then the folders that emptied on the way up from
// each of them, the installation's folder too when it emptied so. Empty
// folders the player made stay, and so do the folders holding them. No
// symbolic link is ever followed and nothing outside the installation is
// touched.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "packages/package_error.hpp"

namespace morvane {

// Stops at the first failure; what was deleted before stays deleted, so a
// repeated run skips it and goes on.
std::expected<void, PackageError> remove_installed_files(const std::filesystem::path& installation_path,
                                                         const std::filesystem::path& apps_directory,
                                                         std::string_view slug, std::string_view version,
                                                         const std::vector<std::string>& relative_paths);

}  // namespace morvane
