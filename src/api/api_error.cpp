#include "api/api_error.hpp"

#include <utility>

#include "core/http_status.hpp"

namespace morvane {

std::string ApiError::display() const {
    switch (kind) {
        case Kind::InvalidUrl:
            return "invalid API URL";
        case Kind::RequestFailed:
            return "API request failed: " + description;
        case Kind::HttpStatus:
            return "API returned HTTP " + status_text(status) + ": " + description;
    }
    std::unreachable();
}

}  // namespace morvane
