// How a walk through an absolute Windows path, one name at a time, is cut:
// where it starts and which names it goes through.
#pragma once

#include <filesystem>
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

// The form a Win32 call takes at any length: "\\?\C:\a\b" or
// "\\?\UNC\server\share\a", absolute, "\" alone separating, without "." or
// "..", which past the prefix would be names, and without the trailing dots
// and spaces the system's normalisation takes off the last name. A relative path ("a", "C:a",
// "\a") is taken from `current_folder`, an absolute path; "C:a" on another
// drive than that folder's from the drive's root. A path already in the long
// form or a device path ("\\.\") is the caller's as it stands. Nothing
// for a path that goes above its root or a share without its own name.
std::optional<std::wstring> long_form(std::wstring_view path, std::wstring_view current_folder);

// What every Win32 call on a path is given: its long form from this
// process's current folder. Past MAX_PATH only that form reaches the file,
// whatever the program's manifest says (the system's switch for long paths
// is off by default). A path that has none (one that goes above its root)
// goes as it is, for the system to refuse.
std::wstring long_path(const std::filesystem::path& path);

// A path in the long form given back in the ordinary form a player knows:
// "\\?\C:\a" as "C:\a", "\\?\UNC\server\share" as "\\server\share". Any
// other path stays as it is.
std::wstring ordinary_form(std::wstring path);

}  // namespace morvane::platform::windows
