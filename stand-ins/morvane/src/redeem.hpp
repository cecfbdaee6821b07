// Redeeming a launch code at the service for Morvane's own session.
#pragma once

#include <expected>
#include <string>

namespace morvane::standin {

struct SignedIn {
    std::string user_id;
    std::string email;
    std::string nickname;
    // Kept for the session Morvane would run; never printed.
    std::string access_token;
    std::string refresh_token;
};

// The service's base URL: compiled in, unless MORVANE_STANDIN_API_BASE_URL
// names another (tests run their own service on a free port).
std::string api_base_url();

std::expected<SignedIn, std::string> redeem_launch_code(const std::string& base_url, const std::string& code,
                                                        const std::string& code_verifier);

}  // namespace morvane::standin
