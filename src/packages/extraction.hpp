// Turns a verified package archive into a staged installation: every entry
// is checked before anything is written, then the archive is unpacked into a
// fresh staging folder beside the target, ready to be moved into place.
// Symbolic links are never followed on the way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/catalog_records.hpp"
#include "core/cancellation.hpp"
#include "packages/package_error.hpp"
#include "packages/placement.hpp"
#include "platform/files.hpp"
#include "registry/registry.hpp"

namespace morvane {

struct StagedInstallation {
    Placement placement;
    // In the order of the archive's entries; directory entries give none.
    std::vector<InstalledFile> files;
    // The target joined with the manifest's executable, if it names one.
    std::optional<std::filesystem::path> launch_path;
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

// A step with the unpacked staging folder before it is sealed.
using BeforeSeal = std::function<std::expected<void, PackageError>(const Placement&, const platform::Folder& staging)>;

// Checks every entry of the archive, then unpacks it into a new staging
// folder beside the target, named after the operation, runs `before_seal`
// if given, and seals it for Placement::place. On failure no staging folder
// remains. A cancel stops it (Cancelled) between any two pieces of a file,
// and once the seal's flush is done.
std::expected<StagedInstallation, PackageError> stage_archive(
    const std::filesystem::path& archive, const std::filesystem::path& target, const std::string& operation_id,
    std::uint64_t package_size, const std::optional<std::string>& executable, const BeforeSeal& before_seal = {},
    const Cancellation* cancellation = nullptr);

// The files of a package archive, checked as an installation checks them
// (names, types, duplicates, declared sizes), for taking single files out
// again to mend an installation.
class PackageFiles {
public:
    static std::expected<PackageFiles, PackageError> open(const std::filesystem::path& archive);
    PackageFiles(PackageFiles&&) noexcept;
    ~PackageFiles();

    // Whether the file recorded under this relative path is executable; none
    // when the archive holds no such file.
    std::optional<bool> executable(const std::string& relative) const;
    // Writes that file's bytes to `out`, stopping once more than `most`
    // came; answers the size and SHA-256 of what was written.
    std::expected<InstalledFile, PackageError> copy(const std::string& relative, platform::File& out,
                                                    std::uint64_t most);

private:
    struct State;
    explicit PackageFiles(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace morvane
