// Every regular file below a folder with its bytes; folders show only
// through the paths of what they hold.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "support/zip_builder.hpp"

namespace morvane::testing {

using Snapshot = std::map<std::string, std::string>;

inline Snapshot snapshot(const std::filesystem::path& root) {
    Snapshot files;
    if (!std::filesystem::exists(root)) return files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        files[std::filesystem::relative(entry.path(), root).string()] = read_bytes(entry.path());
    }
    return files;
}

}  // namespace morvane::testing
