#include "registry/registry_error.hpp"

#include <utility>

#include "core/failure.hpp"

namespace morvane {
namespace {

constexpr KindText text_of(RegistryError::Kind kind) {
    using enum RegistryError::Kind;
    switch (kind) {
        case DataDirectory:
            return {"cannot resolve application data directory: ", true};
        case DirectoryCreation:
            return {"cannot prepare local database directory: ", true};
        case Database:
            return {"local database operation failed: ", true};
        case BackgroundTask:
            return {"local database task failed: ", true};
    }
    std::unreachable();
}

}  // namespace

std::string RegistryError::display() const { return text_of(kind).with(reason); }

}  // namespace morvane
