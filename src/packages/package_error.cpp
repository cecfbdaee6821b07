#include "packages/package_error.hpp"

#include <utility>

#include "core/failure.hpp"

namespace morvane {
namespace {

constexpr KindText text_of(PackageError::Kind kind) {
    using enum PackageError::Kind;
    switch (kind) {
        case AppDirectory:
            return {"cannot resolve application directory: ", true};
        case FileOperation:
            return {"file operation failed: ", true};
        case Zip:
            return {"ZIP operation failed: ", true};
        case InstallationTask:
            return {"installation task failed: ", true};
        case MetadataMismatch:
            return {"package metadata does not match the authorized artifact"};
        case UnsupportedManifest:
            return {"unsupported package manifest"};
        case InstallDirectoryRequired:
            return {"choose the game installation directory"};
        case InstallDirectoryMissing:
            return {"selected installation directory does not exist"};
        case UnsafeMetadataPath:
            return {"unsafe relative path in package metadata: ", true};
        case UnsafeZipEntry:
            return {"unsafe ZIP entry: ", true};
        case TooManyEntries:
            return {"ZIP contains too many entries"};
        case ZipTooLarge:
            return {"ZIP expands beyond the permitted size"};
        case TargetExists:
            return {"installation target already exists"};
        case ExecutableMissing:
            return {"configured executable is missing from the package"};
        case NotInstalled:
            return {"product is not installed"};
        case MorvaneRunning:
            return {"Morvane is running"};
        case NotifyFailed:
            return {"failed to notify the interface: ", true};
        case NotRelocatable:
            return {"installation cannot be relocated: ", true};
        case RelocationMismatch:
            return {"files in the new folder do not match their record: ", true};
        case ProductInUse:
            return {"product ", true};
        case Cancelled:
            return {"installation cancelled"};
    }
    std::unreachable();
}

}  // namespace

std::string PackageError::display() const { return text_of(kind).with(reason); }

}  // namespace morvane
