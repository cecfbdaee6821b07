// Refusing to change an installation that a running program keeps. Windows
// neither deletes nor replaces a running program's file or a loaded
// library, and no file that another program holds open without delete
// sharing; an operation that met one half-way would stop there. So every
// operation looks first, on both systems alike for running programs, and
// changes nothing when it finds one.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "packages/package_error.hpp"

namespace morvane {

// ProductInUse, naming the product by its slug, when a process runs an
// executable from inside the folder, or another program holds one of the
// files (stored relative paths) so that it cannot go the operation's way:
// deleted (or swapped away with its folder), or renamed aside first, which
// Windows allows a running program's file and a loaded library. Nothing is
// refused for a folder that is not there; stored paths that are not safe are
// left to the operation's own checks.
std::expected<void, PackageError> refuse_if_in_use(std::string_view slug, const std::filesystem::path& folder,
                                                   const std::vector<std::string>& deleted,
                                                   const std::vector<std::string>& renamed_aside = {});

}  // namespace morvane
