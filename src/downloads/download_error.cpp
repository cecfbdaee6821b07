#include "downloads/download_error.hpp"

#include <array>
#include <utility>

#include "core/failure.hpp"
#include "core/http_status.hpp"

namespace morvane {
namespace {

constexpr std::array<KindText, 13> kTexts{{
    {"", false},  // Api: the service's own text
    {"download request failed: ", true},
    {"cannot access launcher cache directory: ", true},
    {"file operation failed: ", true},
    {"download returned HTTP ", false},  // then the status
    {"download is larger than the authorized size", false},
    {"download size mismatch: expected ", false},  // then both sizes
    {"download checksum mismatch", false},
    {"API returned an invalid SHA-256 checksum", false},
    {"download path is not valid Unicode", false},
    {"failed to notify the interface: ", true},
    {"", false},  // Registry: the registry's own text
    {"download cancelled", false},
}};
static_assert(kTexts.size() == static_cast<std::size_t>(DownloadError::Kind::Cancelled) + 1);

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
    std::string text = kTexts[static_cast<std::size_t>(kind)].with(reason);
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
