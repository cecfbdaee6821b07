#include "downloads/download_error.hpp"

#include <utility>

#include "core/failure.hpp"
#include "core/http_status.hpp"

namespace morvane {
namespace {

constexpr KindText text_of(DownloadError::Kind kind) {
    using enum DownloadError::Kind;
    switch (kind) {
        case Api:
            return {};  // the service's own text
        case RequestFailed:
            return {"download request failed: ", true};
        case CacheDirectory:
            return {"cannot access launcher cache directory: ", true};
        case FileOperation:
            return {"file operation failed: ", true};
        case HttpStatus:
            return {"download returned HTTP "};  // then the status
        case TooLarge:
            return {"download is larger than the authorized size"};
        case SizeMismatch:
            return {"download size mismatch: expected "};  // then both sizes
        case ChecksumMismatch:
            return {"download checksum mismatch"};
        case InvalidChecksum:
            return {"API returned an invalid SHA-256 checksum"};
        case PathNotUnicode:
            return {"download path is not valid Unicode"};
        case NotifyFailed:
            return {"failed to notify the interface: ", true};
        case Registry:
            return {};  // the registry's own text
        case Cancelled:
            return {"download cancelled"};
    }
    std::unreachable();
}

}  // namespace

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
    std::string text = text_of(kind).with(reason);
    switch (kind) {
        case Kind::Api:
            return api ? api->display() : std::string{};
        case Kind::Registry:
            return registry ? registry->display() : std::string{};
        case Kind::HttpStatus:
            return text + status_text(status);
        case Kind::SizeMismatch:
            return text + std::to_string(expected) + ", received " + std::to_string(received);
        default:
            return text;
    }
}

}  // namespace morvane
