#include "packages/removal.hpp"

#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "core/try.hpp"
#include "packages/installed_tree.hpp"
#include "packages/manifest_checks.hpp"
#include "platform/files.hpp"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using platform::NodeKind;

PackageError unsafe(const std::string& path) {
    return PackageError::with(PackageError::Kind::UnsafeMetadataPath, path);
}

// What is at the path itself, a link included.
std::expected<NodeKind, PackageError> look(const fs::path& path) { return file_step(platform::node_kind(path)); }

// Whether anything is there once links are followed; a dangling link is nothing.
std::expected<bool, PackageError> exists_following(const fs::path& path) {
    return file_step(platform::exists_following_links(path));
}

std::expected<fs::path, PackageError> resolve(const fs::path& path) { return file_step(platform::canonical(path)); }

std::expected<void, PackageError> remove_file(const fs::path& path) { return file_step(platform::remove(path)); }

// Only the version's own folder goes: through a link higher up (apps/alpha
// pointing at apps/beta) the path would lead into another installation.
std::expected<void, PackageError> remove_managed(const fs::path& installation, const fs::path& apps_directory,
                                                 const fs::path& location) {
    MORVANE_TRY(present, exists_following(installation));
    if (!*present) return {};
    MORVANE_TRY(itself, look(installation));
    if (*itself != NodeKind::Directory) return std::unexpected(PackageError::unsafe_path(installation));
    MORVANE_TRY(apps, resolve(apps_directory));
    MORVANE_TRY(target, resolve(installation));
    if (!platform::same_path(*target, *apps / location))
        return std::unexpected(PackageError::unsafe_path(installation));
    // Removed from its held parent, as the chosen folder's files are.
    auto versions = platform::Folder::open_without_links(target->parent_path());
    if (!versions) return std::unexpected(PackageError::unsafe_path(installation));
    return file_step(versions->remove_tree(path_text(target->filename())));
}

// Deletes one recorded file below the root, unless a folder on its way is
// already gone.
std::expected<void, PackageError> remove_listed(const platform::Folder& root, const std::string& stored) {
    MORVANE_TRY(reached, reach_recorded(root, stored));
    if (!*reached) {
        if (reached->error() == RecordedWay::Missing) return {};
        return std::unexpected(unsafe(stored));
    }
    const RecordedSpot& spot = **reached;
    MORVANE_TRY(kind, file_step(spot.folder().node_kind(spot.name())));
    if (*kind == NodeKind::Missing) return {};
    if (*kind == NodeKind::Link || *kind == NodeKind::Directory) return std::unexpected(unsafe(stored));
    return file_step(spot.folder().remove_file(spot.name()));
}

// A folder below the root, one name per level; none for the root itself.
using FolderNames = std::vector<std::string>;

// Folders to look at, the deepest first, so that a folder is judged only
// once everything below it that could go has gone.
class Emptied {
public:
    void add(FolderNames folder) {
        std::size_t depth = folder.size();
        by_depth_[depth].insert(std::move(folder));
    }
    bool empty() const { return by_depth_.empty(); }
    // The deepest folder left.
    FolderNames take() {
        auto deepest = std::prev(by_depth_.end());
        FolderNames folder = deepest->second.extract(deepest->second.begin()).value();
        if (deepest->second.empty()) by_depth_.erase(deepest);
        return folder;
    }

private:
    std::map<std::size_t, std::set<FolderNames>> by_depth_;
};

std::string joined(const FolderNames& folder) {
    std::string text;
    for (const auto& name : folder) text += (text.empty() ? "" : "/") + name;
    return text;
}

// Whether a folder holds nothing at all, once it is let go of again.
std::expected<bool, PackageError> holds_nothing(const platform::Folder& parent, const std::string& name) {
    MORVANE_TRY(folder, file_step(parent.open_folder(name)));
    MORVANE_TRY(names, file_step(folder->names()));
    return names->empty();
}

// Walks up from the folders that held removed files: each one that is empty
// now goes, and then its parent is looked at. Nothing else is judged, so an
// empty folder the player made stays, and so do the folders holding it. A
// folder already gone counts as gone on the way up, which lets a repeated
// run finish what an earlier one began. Answers whether the walk reached
// the root and found it empty; the root itself is the caller's to remove.
std::expected<bool, PackageError> remove_emptied(const platform::Folder& root, Emptied emptied) {
    bool root_emptied = false;
    while (!emptied.empty()) {
        FolderNames folder = emptied.take();
        if (folder.empty()) {
            MORVANE_TRY(names, file_step(root.names()));
            root_emptied = names->empty();
            continue;
        }
        FolderNames parent(folder.begin(), folder.end() - 1);
        MORVANE_TRY(reached, reach_recorded(root, joined(folder)));
        if (!*reached) {
            // A folder on the way is gone too; one in its place is not ours to judge.
            if (reached->error() == RecordedWay::Missing) emptied.add(std::move(parent));
            continue;
        }
        const RecordedSpot& spot = **reached;
        MORVANE_TRY(kind, file_step(spot.folder().node_kind(spot.name())));
        if (*kind == NodeKind::Missing) {
            emptied.add(std::move(parent));
            continue;
        }
        // A link or a file in a folder's place keeps what holds it.
        if (*kind != NodeKind::Directory) continue;
        // Let go of the folder before removing it: Windows refuses to remove
        // a folder that is held open.
        MORVANE_TRY(nothing, holds_nothing(spot.folder(), spot.name()));
        if (!*nothing) continue;
        MORVANE_TRY_VOID(file_step(spot.folder().remove_empty_folder(spot.name())));
        emptied.add(std::move(parent));
    }
    return root_emptied;
}

std::expected<void, PackageError> remove_chosen(const fs::path& installation,
                                                const std::vector<std::string>& relative_paths) {
    MORVANE_TRY(present, exists_following(installation));
    if (!*present) return {};
    MORVANE_TRY(itself, look(installation));
    if (*itself != NodeKind::Directory) return std::unexpected(refused_folder(installation));
    MORVANE_TRY(resolved, resolve(installation));
    // The installer recorded the folder in canonical form. Resolving to
    // anything else means a folder on the way became a link since, and the
    // recorded names would now reach the player's other files.
    if (!same_components(*resolved, installation))
        return std::unexpected(PackageError::moved_folder(installation, *resolved));
    bool root_empty = false;
    {
        // Held from here on: a link put on the way after the check is refused.
        auto root = platform::Folder::open_without_links(*resolved);
        if (!root) return std::unexpected(PackageError::unsafe_path(installation));
        Emptied emptied;
        for (const auto& stored : relative_paths) {
            MORVANE_TRY_VOID(remove_listed(*root, stored));
            // Gone now, whether this run or an earlier one removed it.
            MORVANE_TRY(names, recorded_names(stored));
            emptied.add(FolderNames(names->begin(), names->end() - 1));
        }
        MORVANE_TRY(walked, remove_emptied(*root, std::move(emptied)));
        root_empty = *walked;
    }
    // Let go before removing it, which Windows refuses for a held folder.
    if (root_empty) return remove_file(*resolved);
    return {};
}

}  // namespace

std::expected<void, PackageError> remove_installed_files(const fs::path& installation_path,
                                                         const fs::path& apps_directory, std::string_view slug,
                                                         std::string_view version,
                                                         const std::vector<std::string>& relative_paths) {
    MORVANE_TRY(location, managed_location(slug, version));
    MORVANE_TRY(managed, is_managed_installation(installation_path, apps_directory, slug, version));
    if (*managed) return remove_managed(installation_path, apps_directory, *location);
    return remove_chosen(installation_path, relative_paths);
}

}  // namespace morvane
