#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "api/api_error.hpp"
#include "registry/registry_error.hpp"

namespace morvane {

struct DownloadError {
    enum class Kind {
        Api,
        RequestFailed,
        CacheDirectory,
        FileOperation,
        HttpStatus,
        TooLarge,
        SizeMismatch,
        ChecksumMismatch,
        InvalidChecksum,
        PathNotUnicode,
        NotifyFailed,
        Registry,
        Cancelled,  // the player stopped the installation it belongs to
    };

    Kind kind = Kind::RequestFailed;
    std::string reason;                     // the nested description, where the kind has one
    long status = 0;                        // HttpStatus
    std::uint64_t expected = 0;             // SizeMismatch
    std::uint64_t received = 0;             // SizeMismatch
    std::optional<ApiError> api;            // Api
    std::optional<RegistryError> registry;  // Registry

    static DownloadError from(ApiError e);
    static DownloadError from(RegistryError e);
    std::string display() const;
};

}  // namespace morvane
