// Streams an authorised archive into the cache, hashing as it arrives; the
// file is kept only when its size and SHA-256 match the authorisation.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "api/api_client.hpp"
#include "core/cancellation.hpp"
#include "core/progress.hpp"
#include "downloads/download_error.hpp"
#include "platform/folders.hpp"

namespace morvane {

struct DownloadedArtifact {
    std::string artifact_id;
    std::string path;
    std::uint64_t bytes = 0;
    std::string sha256;
};

// Reports Transfer steps to the observer and keeps a download task row in the folders' registry up to date on the way.
// An authorisation whose checksum is malformed touches nothing, so the
// registry is opened here, after that check. A cancel stops the transfer
// (Cancelled) while bytes arrive, or once the file is flushed, before it
// takes its final name; `http` should stop on the same cancellation, so that
// a stalled connection is woken.
std::expected<DownloadedArtifact, DownloadError> download_artifact(const platform::AppFolders& folders, ApiClient& http,
                                                                   const DownloadAuthorization& authorization,
                                                                   const std::string& product_id,
                                                                   const std::optional<std::string>& access_token,
                                                                   ProgressObserver& observer,
                                                                   const Cancellation* cancellation = nullptr);

}  // namespace morvane
