#include "downloads/download_error.hpp"

#include <utility>

#include "core/http_status.hpp"

namespace morvane {

DownloadError DownloadError::from(ApiError e) {
    DownloadError d;
    d.kind = Kind::Api;
    d.api = std::move(e);
    return d;
}

DownloadError DownloadError::from(RegistryError e) {
    DownloadError d;
    d.kind = Kind::Registry;
    d.registry = std::move(e);
    return d;
}

std::string DownloadError::display() const {
    switch (kind) {
        case Kind::Api:
            return api ? api->display() : std::string{};
        case Kind::RequestFailed:
            return "download request failed: " + reason;
        case Kind::CacheDirectory:
            return "cannot access launcher cache directory: " + reason;
        case Kind::FileOperation:
            return "file operation failed: " + reason;
        case Kind::HttpStatus:
            return "download returned HTTP " + status_text(status);
        case Kind::TooLarge:
            return "download is larger than the authorized size";
        case Kind::SizeMismatch:
            return "download size mismatch: expected " + std::to_string(expected) + ", received " +
                   std::to_string(received);
        case Kind::ChecksumMismatch:
            return "download checksum mismatch";
        case Kind::InvalidChecksum:
            return "API returned an invalid SHA-256 checksum";
        case Kind::PathNotUnicode:
            return "download path is not valid Unicode";
        case Kind::NotifyFailed:
            return "failed to notify the interface: " + reason;
        case Kind::Registry:
            return registry ? registry->display() : std::string{};
    }
    std::unreachable();
}

}  // namespace morvane
