// A failed call to the service.
#pragma once

#include <string>

namespace morvane {

struct ApiError {
    enum class Kind { InvalidUrl, RequestFailed, HttpStatus };

    Kind kind = Kind::InvalidUrl;
    std::string description;  // RequestFailed: the client's description; HttpStatus: the body
    long status = 0;          // HttpStatus only

    static ApiError invalid_url() { return {Kind::InvalidUrl, {}, 0}; }
    static ApiError request_failed(std::string description) { return {Kind::RequestFailed, std::move(description), 0}; }
    static ApiError http_status(long status, std::string body) { return {Kind::HttpStatus, std::move(body), status}; }
    std::string display() const;
};

}  // namespace morvane
