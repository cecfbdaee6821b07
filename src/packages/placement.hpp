// Where one installation operation works beside its target, and how its
// folders move. Every name it uses carries the operation's id:
//   .heronwick-<id>.staging  the new installation while it is unpacked
//   .heronwick-<id>.backup   the previous installation until the new one is recorded
//   .heronwick-<id>.keep     the same, for one that is kept beside the target
//                            afterwards as "<target> (backup <time>)"
//   .heronwick-<id>.discard  whatever is on its way out
//   .heronwick-<id>.new      a file inside the new installation until it is recorded
// so that a run that died can be finished or undone from its id and target
// alone, whichever instant it died at. The moves are made from a handle on
// the target's parent, never through a path that could have become a link.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "api/catalog_records.hpp"
#include "core/paths.hpp"
#include "packages/package_error.hpp"
#include "platform/files.hpp"

namespace morvane {

// What becomes of the folder at the target once the new installation is
// recorded: it goes, or it stays beside the target under a name of its own.
enum class Previous { Discard, Keep };

class Placement {
public:
    // Creates the target's missing parents, then holds the parent.
    static std::expected<Placement, PackageError> prepare(const std::filesystem::path& target, std::string id);
    // Holds the parent of an earlier operation's target; none when that
    // parent is gone, since then nothing of the operation can be left.
    static std::expected<std::optional<Placement>, PackageError> reopen(const std::filesystem::path& target,
                                                                        std::string id);

    const std::filesystem::path& target() const { return target_; }
    std::filesystem::path backup_path() const { return target_.parent_path() / path_from_text(backup_name()); }
    std::filesystem::path keep_path() const { return target_.parent_path() / path_from_text(keep_name()); }

    // The folder at the target, held; none when nothing is there. A link is
    // refused.
    std::expected<std::optional<platform::Folder>, PackageError> open_target() const;
    // The new, empty staging folder.
    std::expected<platform::Folder, PackageError> create_staging() const;
    // Marks the staging folder as the new installation and flushes it, before
    // anything moves.
    std::expected<void, PackageError> seal_staging() const;
    // Moves the sealed staging folder to the target, the previous
    // installation, if any, to the backup name (or the keep name). True when
    // there was one. On failure the moves made so far stay for settle() to
    // undo.
    std::expected<bool, PackageError> place(ConflictPolicy policy, Previous previous = Previous::Discard) const;
    // Brings the operation to a whole end from whatever its run left while
    // in `state` (the registry's operation states): before the registry
    // names the new installation the previous one is put back, afterwards
    // the previous one goes, or, when it is kept, takes its backup name
    // beside the target, which is answered. Repeating it is harmless.
    std::expected<std::optional<std::filesystem::path>, PackageError> settle(std::string_view state) const;

private:
    Placement(std::filesystem::path target, std::string id, platform::Folder parent)
        : target_(std::move(target)), id_(std::move(id)), parent_(std::move(parent)) {}

    std::string name_for(std::string_view suffix) const { return ".heronwick-" + id_ + std::string(suffix); }
    std::string staging_name() const { return name_for(".staging"); }
    std::string backup_name() const { return name_for(".backup"); }
    std::string keep_name() const { return name_for(".keep"); }
    std::string discard_name() const { return name_for(".discard"); }
    std::string marker_name() const { return name_for(".new"); }
    std::string target_name() const { return target_.filename().string(); }

    // What a name beside the target holds for this operation: its new
    // installation (a folder with the marker), something else, or nothing.
    enum class Held { Nothing, New, Other };
    std::expected<platform::NodeKind, PackageError> kind(const std::string& name) const;
    std::expected<Held, PackageError> held(const std::string& name) const;
    std::expected<void, PackageError> move(const std::string& from, const std::string& to) const;
    std::expected<void, PackageError> remove(const std::string& name) const;
    std::expected<void, PackageError> roll_back() const;
    std::expected<std::optional<std::filesystem::path>, PackageError> finish() const;
    // Names the kept previous installation "<target> (backup <time>)".
    std::expected<std::filesystem::path, PackageError> name_kept() const;

    std::filesystem::path target_;
    std::string id_;
    platform::Folder parent_;
};

}  // namespace morvane
