// Paths compared as the system compares names: exactly on Linux, whose
// names are case-sensitive; on Windows with either separator and with
// letter case folded as the file system folds it (same_path).
#pragma once

#include <filesystem>
#include <string>

#include "core/paths.hpp"

namespace morvane::platform {

// Whether the path lies in the folder, compared name by name through
// same_path, so "C:\Games\x" is not in "C:\Games\xy" but is in "c:\games".
bool lies_within(const std::filesystem::path& path, const std::filesystem::path& folder, Containment containment);

// One text for all the spellings of a path that the system takes for the
// same names: its names without empty or "." parts, and on Windows joined
// with "\" and upper-cased by the file system's rules. Links are not
// resolved, so a folder and a link to it keep texts of their own.
std::string path_key(const std::filesystem::path& path);

}  // namespace morvane::platform
