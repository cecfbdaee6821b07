#include "packages/package_error.hpp"

#include <utility>

namespace morvane {

std::string PackageError::display() const {
    switch (kind) {
        case Kind::AppDirectory:
            return "cannot resolve application directory: " + reason;
        case Kind::FileOperation:
            return "file operation failed: " + reason;
        case Kind::Zip:
            return "ZIP operation failed: " + reason;
        case Kind::InstallationTask:
            return "installation task failed: " + reason;
        case Kind::MetadataMismatch:
            return "package metadata does not match the authorized artifact";
        case Kind::UnsupportedManifest:
            return "unsupported package manifest";
        case Kind::InstallDirectoryRequired:
            return "choose the game installation directory";
        case Kind::InstallDirectoryMissing:
            return "selected installation directory does not exist";
        case Kind::UnsafeMetadataPath:
            return "unsafe relative path in package metadata: " + reason;
        case Kind::UnsafeZipEntry:
            return "unsafe ZIP entry: " + reason;
        case Kind::TooManyEntries:
            return "ZIP contains too many entries";
        case Kind::ZipTooLarge:
            return "ZIP expands beyond the permitted size";
        case Kind::TargetExists:
            return "installation target already exists";
        case Kind::ExecutableMissing:
            return "configured executable is missing from the package";
        case Kind::NotInstalled:
            return "product is not installed";
        case Kind::MorvaneRunning:
            return "Morvane is running";
        case Kind::NotifyFailed:
            return "failed to notify the interface: " + reason;
    }
    std::unreachable();
}

}  // namespace morvane
