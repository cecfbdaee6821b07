// Accounts, sessions, bearer tokens and launch codes, kept in SQLite.
//
// Only hashes of tokens and codes are stored. A session is one sign-in: it
// owns the current refresh token and the access tokens issued from it, so
// revoking a session revokes all of them at once.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "clock.hpp"
#include "core/json.hpp"
#include "database.hpp"
#include "failure.hpp"

namespace morvane::devservice {

inline constexpr std::int64_t kAccessTokenSeconds = 15 * 60;
inline constexpr std::int64_t kRefreshTokenSeconds = 24 * 60 * 60;
inline constexpr std::int64_t kRememberedRefreshTokenSeconds = 30 * 24 * 60 * 60;
inline constexpr std::int64_t kLaunchCodeSeconds = 60;
inline constexpr std::string_view kLaunchProductCode = "morvane";

struct User {
    std::string id;
    std::string email;
    std::string nickname;
    std::optional<std::string> player_id;
    bool email_verified = false;
    std::string created_at;

    Json to_json() const;
};

struct TokenGrant {
    std::string access_token;
    std::string refresh_token;
    User user;

    Json to_json() const;
};

// Who a valid access token speaks for.
struct Principal {
    std::string user_id;
    std::string session_id;
};

struct LaunchCode {
    std::string code;
    std::int64_t expires_in = 0;
};

struct DemoAccount {
    std::string_view email;
    std::string_view password;
    std::string_view nickname;
    std::optional<std::string_view> player_id;
    bool email_verified;
};

// Profile edit: a member left out keeps its value; an empty player id unlinks.
struct ProfileChange {
    std::optional<std::string> nickname;
    std::optional<std::string> player_id;
};

class AccountStore {
public:
    // Opens the store, creating and seeding it when the file is new.
    static std::expected<std::unique_ptr<AccountStore>, std::string> open(const std::filesystem::path& file,
                                                                          const Clock& clock);

    static const std::vector<DemoAccount>& demo_accounts();
    // One line naming every seeded account with its password.
    static std::string demo_accounts_line();

    bool seeded_on_open() const { return seeded_on_open_; }

    std::expected<TokenGrant, Failure> login(const std::string& email, const std::string& password, bool remember_me);
    std::expected<TokenGrant, Failure> refresh(const std::string& refresh_token);
    std::expected<void, Failure> logout(const std::string& refresh_token);
    std::expected<Principal, Failure> authenticate(const std::string& access_token);

    std::expected<User, Failure> user(const std::string& user_id);
    std::expected<User, Failure> update_profile(const std::string& user_id, const ProfileChange& change);
    std::expected<void, Failure> change_password(const Principal& principal, const std::string& current_password,
                                                 const std::string& new_password, const std::string& confirmation);

    std::expected<LaunchCode, Failure> issue_launch_code(const Principal& principal, const std::string& product_code,
                                                         const std::string& code_challenge);
    std::expected<TokenGrant, Failure> redeem_launch_code(const std::string& code, const std::string& code_verifier);

private:
    AccountStore(Database db, const Clock& clock) : db_(std::move(db)), clock_(clock) {}

    std::expected<void, std::string> create_schema_and_seed();
    // Callers hold mutex_.
    std::expected<TokenGrant, Failure> start_session(const std::string& user_id, bool remember_me);
    std::expected<std::string, Failure> issue_access_token(const std::string& session_id);
    std::expected<User, Failure> load_user(const std::string& user_id);
    void forget_expired();

    std::mutex mutex_;
    Database db_;
    const Clock& clock_;
    bool seeded_on_open_ = false;
    std::once_flag decoy_once_;
    std::string decoy_hash_;
};

}  // namespace morvane::devservice
