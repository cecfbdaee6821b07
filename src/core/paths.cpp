#include "core/paths.hpp"

#include <algorithm>

namespace morvane {

bool lies_in(const std::filesystem::path& path, const std::filesystem::path& folder, Containment containment) {
    auto [in_folder, in_path] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    if (in_folder != folder.end()) return false;
    return containment == Containment::FolderItself || in_path != path.end();
}

}  // namespace morvane
