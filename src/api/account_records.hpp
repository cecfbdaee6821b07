// Records of the account calls, as the service sends and receives them.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "core/json.hpp"

namespace morvane {

struct AuthUser {
    std::string id;  // lower-case hyphenated, whatever form the service sent
    std::string email;
    std::string nickname;
    std::optional<std::string> player_id;
    bool email_verified = false;
    std::string created_at;

    static std::expected<AuthUser, std::string> from_json(const Json& value);
};

struct TokenResponse {
    std::string access_token;
    std::string refresh_token;
    AuthUser user;

    static std::expected<TokenResponse, std::string> from_json(const Json& value);
};

struct LoginRequest {
    std::string email;
    std::string password;
    bool remember_me = false;

    // The interface writes camelCase; the service reads snake_case.
    static std::expected<LoginRequest, std::string> from_interface(const Json& value);
    Json to_service() const;
};

struct UpdateProfileRequest {
    std::string nickname;
    std::string player_id;

    static std::expected<UpdateProfileRequest, std::string> from_interface(const Json& value);
    Json to_service() const;
};

struct ChangePasswordRequest {
    std::string current_password;
    std::string new_password;
    std::string new_password_confirmation;

    static std::expected<ChangePasswordRequest, std::string> from_interface(const Json& value);
    Json to_service() const;
};

}  // namespace morvane
