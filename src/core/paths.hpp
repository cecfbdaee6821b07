// Whether a path lies in a folder, compared name by name, so "/games/x" is
// not in "/games/xy". Both paths are taken as written: callers compare
// canonical forms where links matter.
#pragma once

#include <filesystem>

namespace morvane {

enum class Containment {
    FolderItself,  // the folder counts as lying in itself
    BelowOnly,     // only what is below the folder
};

bool lies_in(const std::filesystem::path& path, const std::filesystem::path& folder, Containment containment);

}  // namespace morvane
