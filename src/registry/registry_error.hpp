/*
 * Pairs the kind of a registry failure with its reason; the display text is built from both.
 */
#pragma once

#include <string>

namespace morvane {

struct RegistryError {
    enum class Kind { DataDirectory, DirectoryCreation, Database, BackgroundTask };

    Kind kind = Kind::Database;
    std::string reason;

    std::string display() const;
};

}  // namespace morvane
