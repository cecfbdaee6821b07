// Whether other programs hold files so that they cannot go now. Windows
// refuses to delete, replace or rename a file that another program opened
// without delete sharing, and to delete or replace (though it renames) one
// that runs as a program or is loaded as a library. Linux refuses neither:
// a name goes whoever has the file open or runs it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace morvane::platform {

// The first of the files that another program holds open without delete
// sharing, so that it can be neither deleted nor renamed now. A file that
// is not there, or that cannot be looked at, is not held.
std::optional<std::filesystem::path> first_held_open(const std::vector<std::filesystem::path>& files);

// A program that has any of the files open or loaded, as the system names
// it: on Windows the Restart Manager's answer, the installers' way of
// finding the programs to close. Nothing when none has, or when the system
// cannot tell.
std::optional<std::string> program_using(const std::vector<std::filesystem::path>& files);

}  // namespace morvane::platform
