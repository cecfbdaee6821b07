// Streams an authorised archive into the cache, hashing as it arrives; the
// file is kept only when its size and SHA-256 match the authorisation.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "api/api_client.hpp"
#include "commands/app_state.hpp"
#include "core/errors.hpp"

namespace morvane {

struct DownloadedArtifact {
    std::string artifact_id;
    std::string path;
    std::uint64_t bytes = 0;
    std::string sha256;

    Json to_json() const;
};

// The "download-progress" payload; percent is 100 for an empty archive.
Json download_progress(const std::string& product_id, std::uint64_t downloaded, std::uint64_t total);

std::expected<DownloadedArtifact, DownloadError> download_artifact(EventSink& events, ApiClient& http,
                                                                   const DownloadAuthorization& authorization,
                                                                   const std::string& product_id,
                                                                   const std::optional<std::string>& access_token);

}  // namespace morvane
