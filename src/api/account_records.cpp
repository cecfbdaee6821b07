/*
 * Reads account records out of JSON and writes requests back as JSON for the service. Each reader
 * takes the members one at a time and leaves at the first that fails, so the order of the reads
 * decides which error is reported when several members are bad. A record is built only after every
 * read has succeeded, and the to_service methods therefore have nothing left to check.
 */
#include "api/account_records.hpp"

#include "core/try.hpp"
#include "core/uuid.hpp"

namespace morvane {

std::expected<AuthUser, std::string> AuthUser::from_json(const Json& value) {
    MORVANE_TRY(r, json::ObjectReader::of(value));
    MORVANE_TRY(id, r->string("id"));
    MORVANE_TRY(email, r->string("email"));
    MORVANE_TRY(nickname, r->string("nickname"));
    MORVANE_TRY(player_id, r->optional_string("player_id"));
    MORVANE_TRY(verified, r->boolean("email_verified"));
    MORVANE_TRY(created, r->string("created_at"));
    // Parsed after all members are read, so a missing email is reported before a malformed id. The
    // record takes the rewritten text, not the one received.
    auto uuid = Uuid::parse(*id);
    if (!uuid) return std::unexpected("member `id`: " + uuid.error());
    return AuthUser{uuid->to_string(), *email, *nickname, *player_id, *verified, *created};
}

std::expected<TokenResponse, std::string> TokenResponse::from_json(const Json& value) {
    MORVANE_TRY(r, json::ObjectReader::of(value));
    MORVANE_TRY(access, r->string("access_token"));
    MORVANE_TRY(refresh, r->string("refresh_token"));
    MORVANE_TRY(user_json, r->object("user"));
    auto user = AuthUser::from_json(user_json->get());
    // Prefixes nest: a malformed id inside the user reads "member `user`: member `id`: ...".
    if (!user) return std::unexpected("member `user`: " + user.error());
    return TokenResponse{*access, *refresh, *user};
}

std::expected<LoginRequest, std::string> LoginRequest::from_interface(const Json& value) {
    MORVANE_TRY(r, json::ObjectReader::of(value));
    MORVANE_TRY(email, r->string("email"));
    MORVANE_TRY(password, r->string("password"));
    MORVANE_TRY(remember, r->boolean("rememberMe"));
    return LoginRequest{*email, *password, *remember};
}

Json LoginRequest::to_service() const {
    Json body = Json::object();
    body["email"] = email;
    body["password"] = password;
    body["remember_me"] = remember_me;
    return body;
}

std::expected<UpdateProfileRequest, std::string> UpdateProfileRequest::from_interface(const Json& value) {
    MORVANE_TRY(r, json::ObjectReader::of(value));
    MORVANE_TRY(nickname, r->string("nickname"));
    // Required here, although AuthUser may lack one, so to_service always has a value to write.
    MORVANE_TRY(player_id, r->string("playerId"));
    return UpdateProfileRequest{*nickname, *player_id};
}

Json UpdateProfileRequest::to_service() const {
    Json body = Json::object();
    body["nickname"] = nickname;
    body["player_id"] = player_id;
    return body;
}

std::expected<ChangePasswordRequest, std::string> ChangePasswordRequest::from_interface(const Json& value) {
    MORVANE_TRY(r, json::ObjectReader::of(value));
    MORVANE_TRY(current, r->string("currentPassword"));
    MORVANE_TRY(next, r->string("newPassword"));
    MORVANE_TRY(confirmation, r->string("newPasswordConfirmation"));
    // The new password and its confirmation are passed on as given, without being compared here.
    return ChangePasswordRequest{*current, *next, *confirmation};
}

Json ChangePasswordRequest::to_service() const {
    Json body = Json::object();
    body["current_password"] = current_password;
    body["new_password"] = new_password;
    body["new_password_confirmation"] = new_password_confirmation;
    return body;
}

}  // namespace morvane
