// How checking, installing or removing a package fails, apart from the
// failures of the service, the registry and the transfer it relies on.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

#include "core/paths.hpp"
#include "core/text.hpp"

namespace morvane {

struct PackageError {
    enum class Kind {
        AppDirectory,
        FileOperation,
        Zip,
        InstallationTask,
        MetadataMismatch,
        UnsupportedManifest,
        InstallDirectoryRequired,
        InstallDirectoryMissing,
        UnsafeMetadataPath,
        UnsafeZipEntry,
        TooManyEntries,
        ZipTooLarge,
        TargetExists,
        ExecutableMissing,
        NotInstalled,
        MorvaneRunning,
        NotifyFailed,
        NotRelocatable,
        RelocationMismatch,
        ProductInUse,
        Cancelled,  // the player stopped it before its files were in place
    };

    Kind kind = Kind::FileOperation;
    std::string reason;  // the text after the fixed prefix, where the kind has one

    static PackageError with(Kind kind, std::string reason = {}) { return {kind, std::move(reason)}; }
    // A file operation the system refused, with its own text.
    static PackageError file_operation(std::string os_error) { return with(Kind::FileOperation, std::move(os_error)); }
    static PackageError file_operation(const std::error_code& error) {
        return file_operation(os_error_text(error.value()));
    }
    // A path from package metadata, or on the way to it, that could lead
    // outside where it belongs.
    static PackageError unsafe_path(const std::filesystem::path& path) {
        return with(Kind::UnsafeMetadataPath, path_text(path));
    }
    // A recorded installation folder that a link made since leads elsewhere:
    // both are named, so the player can tell where it went.
    static PackageError moved_folder(const std::filesystem::path& recorded, const std::filesystem::path& resolved) {
        return with(Kind::UnsafeMetadataPath, path_text(recorded) + " now resolves to " + path_text(resolved));
    }
    // A product whose files a running program keeps: its executable runs
    // from the folder, or another program holds one of its files.
    static PackageError in_use(std::string_view slug, std::string_view why) {
        return with(Kind::ProductInUse, std::string(slug) + " is in use: " + std::string(why));
    }
    std::string display() const;
};

// A file step of the platform layer, whose failure is the system's own text,
// as a package failure.
template <class T>
std::expected<T, PackageError> file_step(std::expected<T, std::string> step) {
    if (!step) return std::unexpected(PackageError::file_operation(std::move(step).error()));
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*step);
    }
}

}  // namespace morvane
