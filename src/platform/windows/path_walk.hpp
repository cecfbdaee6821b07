// How a walk through an absolute Windows path, one name at a time, is cut:
// where it starts and which names it goes through.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::platform::windows {

struct PathWalk {
    // What names the volume or the share, ending with "\": "C:\",
    // "\\server\share\", "\\?\C:\", "\\?\UNC\server\share\". It is the
    // system's, and nothing shorter opens as a folder: "\\server\" is none.
    std::wstring root;
    // The names below the root, in order, without "." or empty ones.
    std::vector<std::wstring> names;
};

// Nothing for a path that does not name its volume (relative, "C:a", "\a"),
// a share without its own name, or a path that goes up with "..".
std::optional<PathWalk> path_walk(std::wstring_view path);

}  // namespace morvane::platform::windows
