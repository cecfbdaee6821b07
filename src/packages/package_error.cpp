#include "packages/package_error.hpp"

#include <array>

#include "core/failure.hpp"

namespace morvane {
namespace {

constexpr std::array<KindText, 21> kTexts{{
    {"cannot resolve application directory: ", true},
    {"file operation failed: ", true},
    {"ZIP operation failed: ", true},
    {"installation task failed: ", true},
    {"package metadata does not match the authorized artifact", false},
    {"unsupported package manifest", false},
    {"choose the game installation directory", false},
    {"selected installation directory does not exist", false},
    {"unsafe relative path in package metadata: ", true},
    {"unsafe ZIP entry: ", true},
    {"ZIP contains too many entries", false},
    {"ZIP expands beyond the permitted size", false},
    {"installation target already exists", false},
    {"configured executable is missing from the package", false},
    {"product is not installed", false},
    {"Morvane is running", false},
    {"failed to notify the interface: ", true},
    {"installation cannot be relocated: ", true},
    {"files in the new folder do not match their record: ", true},
    {"product ", true},
    {"installation cancelled", false},
}};
static_assert(kTexts.size() == static_cast<std::size_t>(PackageError::Kind::Cancelled) + 1);

}  // namespace

std::string PackageError::display() const { return kTexts[static_cast<std::size_t>(kind)].with(reason); }

}  // namespace morvane
