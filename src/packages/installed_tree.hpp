// Reaching the files an installation recorded, for the steps that read or
// mend them in place: every folder on the way is opened from the one above
// it, one name at a time, and never through a link.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packages/package_error.hpp"
#include "platform/files.hpp"

namespace morvane {

// A path as the registry keeps it: text, so a name that is not UTF-8 cannot
// be kept (UnsafeMetadataPath).
std::expected<std::string, PackageError> recorded_text(const std::filesystem::path& path);

// Whether two paths have the same names, ignoring empty and "." parts, as
// the system compares names (platform::same_path): exactly on Linux, in any
// letter case on Windows.
bool same_components(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether the installation is the launcher's own version folder
// (<apps>/<slug>/versions/<version>), which it owns whole, rather than a
// folder the player chose. The installer records the managed path below the
// canonical apps folder, so both forms of the apps folder are tried.
std::expected<bool, PackageError> is_managed_installation(const std::filesystem::path& installation_path,
                                                          const std::filesystem::path& apps_directory,
                                                          std::string_view slug, std::string_view version);

// Why a recorded installation folder could not be opened without links.
// When it now resolves to another place (it, or a folder on the way, became
// a link since it was recorded), the failure names both paths.
PackageError refused_folder(const std::filesystem::path& recorded);

// The names along a stored relative path, one per level, once it passed
// safe_relative_path (UnsafeMetadataPath otherwise).
std::expected<std::vector<std::string>, PackageError> recorded_names(const std::string& stored);

// The folder that holds one recorded file, and the file's name in it.
class RecordedSpot {
public:
    RecordedSpot(const platform::Folder& root, std::optional<platform::Folder> below, std::string name)
        : root_(&root), below_(std::move(below)), name_(std::move(name)) {}

    const platform::Folder& folder() const { return below_ ? *below_ : *root_; }
    const std::string& name() const { return name_; }

private:
    const platform::Folder* root_;
    std::optional<platform::Folder> below_;
    std::string name_;
};

// How the folders on a recorded file's way are found.
enum class RecordedWay {
    Missing,  // a folder on the way is not there
    Blocked,  // something other than a folder (a link, a file) is in one's place
};

using Reached = std::expected<RecordedSpot, RecordedWay>;

// Walks from the root to the folder of a stored relative path, which must
// pass safe_relative_path (UnsafeMetadataPath otherwise). With `create`,
// missing folders on the way are made.
std::expected<Reached, PackageError> reach_recorded(const platform::Folder& root, const std::string& stored,
                                                    bool create = false);

}  // namespace morvane
