// How checking, installing or removing a package fails, apart from the
// failures of the service, the registry and the transfer it relies on.
#pragma once

#include <string>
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

}  // namespace morvane
