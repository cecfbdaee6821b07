// What a route answers when it refuses: a status and the body {"code", "message"}.
#pragma once

#include <string>

namespace morvane::devservice {

struct Failure {
    int status = 500;
    std::string code;
    std::string message;
};

inline Failure internal_failure(std::string message) { return {500, "INTERNAL_ERROR", std::move(message)}; }
inline Failure bad_request(std::string message) { return {400, "INVALID_REQUEST", std::move(message)}; }

}  // namespace morvane::devservice
