#include "registry/registry_error.hpp"

#include <utility>

namespace morvane {

std::string RegistryError::display() const {
    switch (kind) {
        case Kind::DataDirectory:
            return "cannot resolve application data directory: " + reason;
        case Kind::DirectoryCreation:
            return "cannot prepare local database directory: " + reason;
        case Kind::Database:
            return "local database operation failed: " + reason;
        case Kind::BackgroundTask:
            return "local database task failed: " + reason;
    }
    std::unreachable();
}

}  // namespace morvane
