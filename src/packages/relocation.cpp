#include "packages/relocation.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "core/paths.hpp"
#include "core/try.hpp"
#include "packages/installed_tree.hpp"
#include "platform/files.hpp"
#include "platform/path_compare.hpp"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using platform::NodeKind;

PackageError not_relocatable(std::string reason) {
    return PackageError::with(PackageError::Kind::NotRelocatable, std::move(reason));
}

// The new folder as the installer records one: there, a folder, and in its
// canonical form, so that no link stands between the record and the files.
std::expected<fs::path, PackageError> new_folder(const fs::path& directory, const fs::path& apps_directory) {
    auto resolved = platform::canonical(directory);
    if (!resolved) return std::unexpected(PackageError::with(PackageError::Kind::InstallDirectoryMissing));
    MORVANE_TRY(kind, file_step(platform::node_kind(*resolved)));
    if (*kind != NodeKind::Directory)
        return std::unexpected(PackageError::with(PackageError::Kind::InstallDirectoryMissing));
    if (!same_components(*resolved, directory))
        return std::unexpected(PackageError::with(PackageError::Kind::UnsafeMetadataPath,
                                                  path_text(directory) + " resolves to " + path_text(*resolved)));
    // The launcher's own folder holds only what it manages whole.
    auto apps = platform::canonical(apps_directory);
    if (apps && platform::lies_within(*resolved, *apps, Containment::FolderItself))
        return std::unexpected(not_relocatable(path_text(*resolved) + " is in the launcher's own folder"));
    return std::move(*resolved);
}

// The launch executable at the same place below the new folder.
std::expected<std::optional<std::string>, PackageError> moved_launch(const InstalledProduct& product,
                                                                     const fs::path& from, const fs::path& to) {
    if (!product.launch_path) return std::nullopt;
    const fs::path launch = path_from_text(*product.launch_path);
    if (!platform::lies_within(launch, from, Containment::BelowOnly))
        return std::unexpected(PackageError::unsafe_path(launch));
    // The names below the folder, however the record spells the folder.
    std::size_t skipped = 0;
    for (const auto& part : from) skipped += part.empty() || part == "." ? 0 : 1;
    fs::path below;
    for (const auto& part : launch) {
        if (part.empty() || part == ".") continue;
        if (part == "..") return std::unexpected(PackageError::unsafe_path(launch));
        if (skipped > 0) {
            --skipped;
        } else {
            below /= part;
        }
    }
    MORVANE_TRY(text, recorded_text(to / below));
    return std::optional<std::string>(std::move(*text));
}

// A few paths of each finding, enough to see what is wrong.
std::string findings_text(const VerificationReport& report) {
    constexpr std::size_t kShown = 3;
    std::string text;
    const std::pair<const char*, const std::vector<std::string>*> findings[] = {
        {"missing", &report.missing},
        {"changed", &report.changed},
        {"unreadable", &report.unreadable},
        {"not recorded", &report.extra},
    };
    for (const auto& [label, paths] : findings) {
        if (paths->empty()) continue;
        text += std::string(text.empty() ? "" : "; ") + label;
        for (std::size_t i = 0; i < std::min(paths->size(), kShown); ++i) text += (i == 0 ? " " : ", ") + (*paths)[i];
        if (paths->size() > kShown) text += " and " + std::to_string(paths->size() - kShown) + " more";
    }
    return text;
}

}  // namespace

std::expected<RelocationOutcome, OperationFailure> relocate_product(
    const Registry& registry, const platform::AppFolders& folders, const std::string& product_id,
    const fs::path& directory, const RunningCheck& is_running, ProgressObserver& observer) {
    MORVANE_TRY(found, registry.find_installed(product_id));
    if (!*found) return std::unexpected(PackageError::with(PackageError::Kind::NotInstalled));
    auto apps = folders.apps();
    if (!apps) return std::unexpected(PackageError::with(PackageError::Kind::AppDirectory, apps.error()));
    const fs::path from = path_from_text((*found)->installation_path);
    MORVANE_TRY(managed, is_managed_installation(from, *apps, (*found)->slug, (*found)->version));
    if (*managed) return std::unexpected(not_relocatable("it is in the launcher's own folder"));
    MORVANE_TRY(to, new_folder(directory, *apps));
    if (platform::same_path(*to, from)) return RelocationOutcome{std::move(**found), false};
    if (is_running(**found)) return std::unexpected(PackageError::with(PackageError::Kind::MorvaneRunning));

    // Taken in the order of the folders' keys, the names of their locks, so
    // that two relocations between the same two folders never each hold one
    // lock and wait for the other; one lock serves a folder named twice.
    const fs::path* first = &from;
    const fs::path* second = &*to;
    if (platform::path_key(*second) < platform::path_key(*first)) std::swap(first, second);
    MORVANE_TRY(first_lock, TargetLock::acquire(registry, *first));
    std::optional<TargetLock> second_lock;
    if (platform::path_key(*second) != platform::path_key(*first)) {
        MORVANE_TRY(taken, TargetLock::acquire(registry, *second));
        second_lock = std::move(*taken);
    }
    // Read again under the locks: a run that held one may have changed it.
    MORVANE_TRY(current, registry.find_installed(product_id));
    if (!*current || !platform::same_path(path_from_text((*current)->installation_path),
                                          path_from_text((*found)->installation_path)))
        return std::unexpected(PackageError::with(PackageError::Kind::NotInstalled));

    InstalledProduct moved = **current;
    MORVANE_TRY(installation_text, recorded_text(*to));
    moved.installation_path = std::move(*installation_text);
    MORVANE_TRY(launch, moved_launch(**current, from, *to));
    moved.launch_path = std::move(*launch);
    MORVANE_TRY(files, registry.list_installed_files(product_id));
    MORVANE_TRY(report, verify_installation(moved, *files, *apps, observer));
    if (!report->ok())
        return std::unexpected(PackageError::with(PackageError::Kind::RelocationMismatch, findings_text(*report)));
    MORVANE_TRY(written, registry.relocate_installation(product_id, (*current)->installation_path,
                                                        moved.installation_path, moved.launch_path));
    if (!*written) return std::unexpected(PackageError::with(PackageError::Kind::NotInstalled));
    return RelocationOutcome{std::move(moved), true};
}

}  // namespace morvane
