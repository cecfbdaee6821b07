// The catalog the interface shows: the service's products with their
// current version merged with what the registry says is installed.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "api/api_client.hpp"
#include "registry/registry.hpp"

namespace morvane {

inline constexpr const char* kNoVersion = "\u2014";

// One product of the service with what is installed of it.
struct CatalogEntry {
    std::string id;
    std::string slug;
    std::string name;
    std::string description;
    std::string version;  // the latest; the installed one, or kNoVersion, when none is published
    std::uint64_t size_bytes = 0;
    bool available = false;                          // its windows/x64 build can be downloaded and matches its manifest
    std::optional<std::string> installation_target;  // none when no version is published
    // "not_installed", "unavailable", "installed", "update_available" or
    // "error" (an installation not finished).
    std::string state;
    std::optional<std::string> installed_version;
    std::optional<std::string> installation_path;
    bool can_launch = false;
};

// Every product in the service's order, or the first failure: there is no
// partial catalog.
std::expected<std::vector<CatalogEntry>, ApiError> build_catalog(ApiClient& http,
                                                                 const std::vector<InstalledProduct>& installed);

// The first windows/x64 build, the only one this launcher installs.
const Artifact* select_artifact(const std::vector<Artifact>& artifacts);

}  // namespace morvane
