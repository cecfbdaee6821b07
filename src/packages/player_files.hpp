// The player's own files inside an installation that an update replaces:
// recordings a mod saves, an edited config, notes and screenshots dropped
// beside it. Whatever the installation's record does not list goes into the
// new installation before it takes the old one's place, so that replacing
// the folder loses none of it.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "packages/package_error.hpp"
#include "platform/files.hpp"

namespace morvane {

struct CarriedFiles {
    std::size_t files = 0;      // files (and links) placed into the new installation
    std::size_t set_aside = 0;  // of the files, those kept beside a package file of the same name
    std::size_t copied = 0;     // of the files, those copied where the file system has no hard links
};

// Places every file and folder below `previous` that `recorded` (relative
// paths joined with "/") does not list into `staging` at the same relative
// path, byte for byte: a hard link where the file system has them, a copy,
// after a check of the free space on `space_folder`'s file system, where it
// has none. Where the staging
// folder already has something at that path, the player's file or folder
// goes beside it as "<name>.player-<stamp>". Names that start with
// ".heronwick-" are the launcher's own and are left out; so are pipes,
// sockets and devices, which hold no bytes.
std::expected<CarriedFiles, PackageError> carry_player_files(const platform::Folder& previous,
                                                             const platform::Folder& staging,
                                                             const std::vector<std::string>& recorded,
                                                             const std::filesystem::path& space_folder,
                                                             std::string_view stamp);

}  // namespace morvane
