// The catalog the interface shows: the service's products with their
// current version merged with what the registry says is installed.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "api/api_client.hpp"
#include "core/json.hpp"
#include "registry/registry.hpp"

namespace morvane {

inline constexpr const char* kNoVersion = "\u2014";

// The catalog record {"products", "installations"}, or the first failure's
// text: there is no partial catalog.
std::expected<Json, ApiError> build_catalog(ApiClient& http, const std::vector<InstalledProduct>& installed);

// The first windows/x64 build, the only one this launcher installs.
const Artifact* select_artifact(const std::vector<Artifact>& artifacts);

}  // namespace morvane
