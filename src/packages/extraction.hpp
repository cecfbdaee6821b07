// Turns a verified package archive into an installed product: every entry is
// checked before anything is written, the archive is unpacked into a fresh
// staging folder beside the target, and the staging folder replaces the
// target with one rename. Symbolic links are never followed on the way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "api/catalog_records.hpp"
#include "packages/package_error.hpp"
#include "registry/registry.hpp"

namespace morvane {

struct InstallOutcome {
    std::filesystem::path target;
    std::optional<std::filesystem::path> launch_path;
    // In the order of the archive's entries; directory entries give none.
    std::vector<InstalledFile> files;
    // Where the previous installation waits until the new one is recorded.
    std::optional<std::filesystem::path> backup;
};

inline constexpr std::size_t kMaxZipEntries = 10000;

// How many bytes a package of this size may expand to: 200 times its size,
// at least 64 MiB and at most 8 GiB.
std::uint64_t expansion_limit(std::uint64_t package_size);

// The base's canonical form joined with the relative path, creating missing
// intermediate folders; refuses symbolic links and anything that leaves the
// base. An existing target is returned as it is, unless it is a link.
std::expected<std::filesystem::path, PackageError> safe_install_path(const std::filesystem::path& base,
                                                                     const std::filesystem::path& relative);

// Checks and unpacks the archive, then moves it into place at the target
// according to the conflict policy. On failure the target is as it was and
// no staging folder remains.
std::expected<InstallOutcome, PackageError> install_archive(const std::filesystem::path& archive,
                                                            const std::filesystem::path& target,
                                                            std::uint64_t package_size, ConflictPolicy policy,
                                                            const std::optional<std::string>& executable);

// Undoes a moved-in installation whose recording failed: removes the target
// and puts the backup, if any, back in its place.
std::expected<void, PackageError> rollback_installation(const std::filesystem::path& target,
                                                        const std::optional<std::filesystem::path>& backup);

// Removes a backup once the new installation is recorded; failures are ignored.
void discard_backup(const std::filesystem::path& backup);

}  // namespace morvane
