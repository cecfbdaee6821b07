// How checking, installing or removing a package fails, apart from the
// failures of the service, the registry and the transfer it relies on.
#pragma once

#include <expected>
#include <string>
#include <type_traits>
#include <utility>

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
    };

    Kind kind = Kind::FileOperation;
    std::string reason;  // the text after the fixed prefix, where the kind has one

    static PackageError with(Kind kind, std::string reason = {}) { return {kind, std::move(reason)}; }
    std::string display() const;
};

// A file step of the platform layer, whose failure is the system's own text,
// as a package failure.
template <class T>
std::expected<T, PackageError> file_step(std::expected<T, std::string> step) {
    if (!step) return std::unexpected(PackageError::with(PackageError::Kind::FileOperation, std::move(step).error()));
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*step);
    }
}

}  // namespace morvane
