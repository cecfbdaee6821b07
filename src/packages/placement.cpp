#include "packages/placement.hpp"

#include <cerrno>
#include <ctime>
#include <system_error>

#include "core/local_time.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "registry/registry.hpp"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using platform::MoveMode;
using platform::NodeKind;
using platform::WhenHeld;

// What neither the operation nor its undoing made: somebody else has been
// at the target, and guessing which installation is whole could lose one.
PackageError left_by_another(const fs::path& path) {
    return PackageError::file_operation("cannot tell which installation is whole at " + path_text(path));
}

std::expected<fs::path, PackageError> parent_of(const fs::path& target) {
    // Refuses a target that does not name an entry inside a parent: "/" and "/games/alpha/" have
    // no file name, and plain "alpha" has no parent path.
    if (!target.has_filename() || !target.has_parent_path() || target.parent_path() == target)
        return std::unexpected(PackageError::unsafe_path(target));
    return target.parent_path();
}

// The parent is held only when no link leads to it: its canonical form is
// itself, and it opens name by name without following one.
std::expected<platform::Folder, PackageError> hold(const fs::path& parent) {
    MORVANE_TRY(resolved, file_step(platform::canonical(parent)));
    // If /data/apps is a link to /mnt/apps, the two paths differ here and the parent is refused.
    if (!platform::same_path(*resolved, parent)) return std::unexpected(PackageError::unsafe_path(parent));
    return file_step(platform::Folder::open_without_links(parent));
}

}  // namespace

std::expected<Placement, PackageError> Placement::prepare(const fs::path& target, std::string id) {
    MORVANE_TRY(parent, parent_of(target));
    MORVANE_TRY_VOID(file_step(platform::create_directories(*parent)));
    MORVANE_TRY(folder, hold(*parent));
    return Placement(target, std::move(id), std::move(*folder));
}

std::expected<std::optional<Placement>, PackageError> Placement::reopen(const fs::path& target, std::string id) {
    MORVANE_TRY(parent, parent_of(target));
    MORVANE_TRY(present, file_step(platform::node_kind(*parent)));
    if (*present == NodeKind::Missing) return std::nullopt;
    MORVANE_TRY(folder, hold(*parent));
    return Placement(target, std::move(id), std::move(*folder));
}

std::expected<std::optional<platform::Folder>, PackageError> Placement::open_target() const {
    MORVANE_TRY(present, kind(target_name()));
    if (*present == NodeKind::Missing) return std::nullopt;
    if (*present != NodeKind::Directory) return std::unexpected(PackageError::unsafe_path(target_));
    return file_step(parent_.open_folder(target_name()));
}

std::expected<platform::Folder, PackageError> Placement::create_staging() const {
    MORVANE_TRY(present, kind(staging_name()));
    if (*present != NodeKind::Missing) return std::unexpected(PackageError::file_operation(os_error_text(EEXIST)));
    MORVANE_TRY_VOID(file_step(parent_.make_directory(staging_name())));
    return file_step(parent_.open_folder(staging_name()));
}

std::expected<void, PackageError> Placement::seal_staging() const {
    MORVANE_TRY(staging, file_step(parent_.open_folder(staging_name())));
    MORVANE_TRY(marker, file_step(staging->create_file(marker_name(), false)));
    MORVANE_TRY_VOID(file_step(marker->close_written()));
    // Every file in it was closed as written; the whole tree is this run's.
    return file_step(staging->sync_tree());
}

std::expected<bool, PackageError> Placement::place(ConflictPolicy policy, Previous previous) const {
    const std::string target = target_name();
    const std::string aside = previous == Previous::Keep ? keep_name() : backup_name();
    MORVANE_TRY(existing, kind(target));
    if (*existing == NodeKind::Link) return std::unexpected(PackageError::unsafe_path(target_));
    const bool replacing = *existing != NodeKind::Missing;
    bool swapped = false;
    if (replacing) {
        if (policy == ConflictPolicy::Fail)
            return std::unexpected(PackageError::with(PackageError::Kind::TargetExists));
        // One swap keeps the target whole for whoever reads it meanwhile.
        MORVANE_TRY(exchanged, file_step(parent_.move(staging_name(), target, MoveMode::Exchange)));
        swapped = *exchanged;
        if (swapped) {
            MORVANE_TRY_VOID(move(staging_name(), aside));
        } else {
            MORVANE_TRY_VOID(move(target, aside));
        }
    }
    if (!swapped) {
        // An empty folder that appeared at the target meanwhile is refused,
        // not replaced, where the file system can tell.
        MORVANE_TRY(moved,
                    file_step(parent_.move(staging_name(), target, MoveMode::NoReplace, WhenHeld::RetryBriefly)));
        if (!*moved) {
            MORVANE_TRY_VOID(move(staging_name(), target));
        }
    }
    // The parent's own entries only: the target's siblings are not this
    // run's, and one may be a running program.
    MORVANE_TRY_VOID(file_step(parent_.sync()));
    return replacing;
}

std::expected<std::optional<fs::path>, PackageError> Placement::settle(std::string_view state) const {
    if (state == kStateRecorded) return finish();
    if (state == kStatePlacing) {
        MORVANE_TRY_VOID(roll_back());
        return std::nullopt;
    }
    // Still unpacking: nothing but the staging folder was made.
    MORVANE_TRY_VOID(remove(staging_name()));
    MORVANE_TRY_VOID(remove(discard_name()));
    return std::nullopt;
}

std::expected<void, PackageError> Placement::roll_back() const {
    const std::string target = target_name();
    MORVANE_TRY_VOID(remove(discard_name()));
    MORVANE_TRY(at_target, held(target));
    if (*at_target == Held::New) {
        MORVANE_TRY(at_staging, held(staging_name()));
        bool swapped = false;
        if (*at_staging == Held::Other) {
            // Killed right after the swap: the previous installation still
            // waits under the staging name.
            MORVANE_TRY(back, file_step(parent_.move(staging_name(), target, MoveMode::Exchange)));
            swapped = *back;
        }
        if (!swapped) {
            MORVANE_TRY_VOID(move(target, discard_name()));
        }
        MORVANE_TRY(now, held(target));
        at_target = *now;
    }
    for (const auto& aside : {backup_name(), keep_name()}) {
        MORVANE_TRY(backup, kind(aside));
        if (*backup == NodeKind::Missing) continue;
        if (*at_target != Held::Nothing) return std::unexpected(left_by_another(target_));
        MORVANE_TRY_VOID(move(aside, target));
        at_target = Held::Other;
    }
    MORVANE_TRY(at_staging, held(staging_name()));
    if (*at_staging == Held::Other) {
        if (*at_target != Held::Nothing) return std::unexpected(left_by_another(target_));
        MORVANE_TRY_VOID(move(staging_name(), target));
    } else if (*at_staging == Held::New) {
        MORVANE_TRY_VOID(move(staging_name(), discard_name()));
    }
    MORVANE_TRY_VOID(file_step(parent_.sync()));
    return remove(discard_name());
}

std::expected<std::optional<fs::path>, PackageError> Placement::finish() const {
    MORVANE_TRY(target_kind, kind(target_name()));
    if (*target_kind == NodeKind::Directory) {
        MORVANE_TRY(target, file_step(parent_.open_folder(target_name())));
        MORVANE_TRY(marker, file_step(target->node_kind(marker_name())));
        if (*marker != NodeKind::Missing) {
            MORVANE_TRY_VOID(file_step(target->remove_file(marker_name(), WhenHeld::RetryBriefly)));
        }
    }
    std::optional<fs::path> kept;
    MORVANE_TRY(keep, kind(keep_name()));
    if (*keep != NodeKind::Missing) {
        MORVANE_TRY(named, name_kept());
        kept = *named;
    }
    for (const auto& name : {backup_name(), staging_name(), discard_name()}) {
        MORVANE_TRY_VOID(remove(name));
    }
    return kept;
}

std::expected<fs::path, PackageError> Placement::name_kept() const {
    // Hyphens, not colons, in the time: Windows allows no colon in a name.
    const std::string stamp = local_time_text(std::time(nullptr), "%Y-%m-%d %H-%M-%S");
    for (int attempt = 1; attempt <= 100; ++attempt) {
        std::string name =
            target_name() + " (backup " + stamp + (attempt == 1 ? "" : " " + std::to_string(attempt)) + ")";
        MORVANE_TRY(taken, kind(name));
        if (*taken != NodeKind::Missing) continue;
        MORVANE_TRY(moved, file_step(parent_.move(keep_name(), name, MoveMode::NoReplace, WhenHeld::RetryBriefly)));
        if (!*moved) {
            // The file system cannot refuse in one step; the name was free a
            // moment ago, and a folder never replaces a non-empty one.
            MORVANE_TRY_VOID(move(keep_name(), name));
        }
        return target_.parent_path() / path_from_text(name);
    }
    return std::unexpected(PackageError::file_operation(os_error_text(EEXIST)));
}

std::expected<NodeKind, PackageError> Placement::kind(const std::string& name) const {
    return file_step(parent_.node_kind(name));
}

std::expected<Placement::Held, PackageError> Placement::held(const std::string& name) const {
    MORVANE_TRY(what, kind(name));
    if (*what == NodeKind::Missing) return Held::Nothing;
    if (*what != NodeKind::Directory) return Held::Other;
    MORVANE_TRY(marker, kind(name + "/" + marker_name()));
    // The marker's name contains the operation's id, so a folder marked by a different operation
    // counts as Other.
    return *marker == NodeKind::File ? Held::New : Held::Other;
}

// The folders moved and removed here are this operation's own, which a
// virus scanner may hold for a moment right after they were written, or a
// program running from them until it ends: they are tried again briefly.
std::expected<void, PackageError> Placement::move(const std::string& from, const std::string& to) const {
    MORVANE_TRY(moved, file_step(parent_.move(from, to, MoveMode::Replace, WhenHeld::RetryBriefly)));
    return {};
}

std::expected<void, PackageError> Placement::remove(const std::string& name) const {
    return file_step(parent_.remove_tree(name, WhenHeld::RetryBriefly));
}

}  // namespace morvane
