#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "core/json.hpp"

namespace morvane {

// The service's permission to fetch one archive build.
struct DownloadAuthorization {
    std::string product_id;   // lower-case hyphenated
    std::string artifact_id;  // lower-case hyphenated
    std::string version;
    std::string url;
    std::uint64_t size = 0;
    std::string sha256;  // its form is checked by the transfer, not here

    static std::expected<DownloadAuthorization, std::string> from_json(const Json& value);
};

}  // namespace morvane
