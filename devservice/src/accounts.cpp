#include "accounts.hpp"

#include "core/sha256.hpp"
#include "core/text.hpp"
#include "core/uuid.hpp"
#include "crypto.hpp"

namespace morvane::devservice {
namespace {

constexpr int kSchemaVersion = 1;

constexpr const char* kSchema = R"sql(
CREATE TABLE users (
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE COLLATE NOCASE,
  nickname TEXT NOT NULL UNIQUE COLLATE NOCASE,
  player_id TEXT UNIQUE COLLATE NOCASE,
  email_verified INTEGER NOT NULL,
  password_hash TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE TABLE sessions (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  refresh_hash TEXT NOT NULL UNIQUE,
  refresh_expires_at INTEGER NOT NULL,
  remember_me INTEGER NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX sessions_by_user ON sessions(user_id);
CREATE TABLE access_tokens (
  token_hash TEXT PRIMARY KEY,
  session_id TEXT NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
  expires_at INTEGER NOT NULL
);
CREATE INDEX access_tokens_by_session ON access_tokens(session_id);
CREATE TABLE launch_codes (
  code_hash TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  code_challenge TEXT NOT NULL,
  expires_at INTEGER NOT NULL,
  redeemed INTEGER NOT NULL DEFAULT 0
);
)sql";

constexpr std::string_view kUserColumns = "id, email, nickname, player_id, email_verified, created_at";

Failure db_failure(const std::string& text) { return internal_failure("database: " + text); }

Failure invalid_credentials() { return {401, "INVALID_CREDENTIALS", "the e-mail address or the password is wrong"}; }
Failure invalid_refresh_token() {
    return {401, "INVALID_REFRESH_TOKEN", "the refresh token is unknown, expired or revoked"};
}
Failure invalid_launch_code() {
    return {400, "INVALID_LAUNCH_CODE", "the launch code is unknown, expired, already used or does not match"};
}

// Characters, not bytes: a Cyrillic nickname of four letters is eight bytes.
std::optional<std::size_t> code_points(std::string_view text) {
    if (!decode_utf8(text)) return std::nullopt;
    std::size_t count = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++count;
    return count;
}

bool has_control_character(std::string_view text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

std::optional<Failure> check_nickname(const std::string& nickname) {
    auto length = code_points(nickname);
    if (!length || *length < 4 || *length > 32 || has_control_character(nickname)) {
        return Failure{422, "NICKNAME_INVALID", "the nickname must be 4 to 32 characters without control characters"};
    }
    return std::nullopt;
}

std::optional<Failure> check_player_id(const std::string& player_id) {
    bool allowed = player_id.size() <= 64;
    for (char c : player_id) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        allowed = allowed && ok;
    }
    if (!allowed) {
        return Failure{
            422, "PLAYER_ID_INVALID",
            "the player id must be 1 to 64 characters of A-Z, a-z, 0-9, \"_\" and \"-\", or empty to unlink"};
    }
    return std::nullopt;
}

std::optional<Failure> check_new_password(const std::string& password, const std::string& confirmation) {
    auto length = code_points(password);
    if (!length || *length < 10 || *length > 128) {
        return Failure{422, "PASSWORD_POLICY", "the new password must be 10 to 128 characters long"};
    }
    if (password != confirmation) {
        return Failure{422, "PASSWORD_POLICY", "the confirmation does not match the new password"};
    }
    return std::nullopt;
}

bool is_challenge(std::string_view text) {
    if (text.size() != 43) return false;
    for (char c : text) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

User read_user(const Statement& row) {
    return User{row.text(0), row.text(1), row.text(2), row.optional_text(3), row.integer(4) != 0, row.text(5)};
}

}  // namespace

Json User::to_json() const {
    Json out = Json::object();
    out["id"] = id;
    out["email"] = email;
    out["nickname"] = nickname;
    out["player_id"] = player_id ? Json(*player_id) : Json(nullptr);
    out["email_verified"] = email_verified;
    out["created_at"] = created_at;
    return out;
}

Json TokenGrant::to_json() const {
    Json out = Json::object();
    out["access_token"] = access_token;
    out["refresh_token"] = refresh_token;
    out["user"] = user.to_json();
    out["token_type"] = "Bearer";
    out["expires_in"] = kAccessTokenSeconds;
    return out;
}

const std::vector<DemoAccount>& AccountStore::demo_accounts() {
    static const std::vector<DemoAccount> accounts = {
        {"player@morvane.test", "Morvane-Demo-2024", "Стрелок", "strelok_01", true},
        {"crew@morvane.test", "Crew-Demo-2024", "Wickwalker", "wick-walker", true},
        {"unverified@morvane.test", "Unverified-Demo-2024", "Newcomer", std::nullopt, false},
    };
    return accounts;
}

std::string AccountStore::demo_accounts_line() {
    std::string line = "demo accounts:";
    const char* separator = " ";
    for (const auto& account : demo_accounts()) {
        line += separator;
        line += std::string(account.email) + " / " + std::string(account.password);
        if (!account.email_verified) line += " (e-mail not verified)";
        separator = "; ";
    }
    return line;
}

std::expected<std::unique_ptr<AccountStore>, std::string> AccountStore::open(const std::filesystem::path& file,
                                                                             const Clock& clock) {
    auto db = Database::open(file);
    if (!db) return std::unexpected(db.error());
    std::unique_ptr<AccountStore> store(new AccountStore(std::move(*db), clock));
    auto ready = store->create_schema_and_seed();
    if (!ready) return std::unexpected(ready.error());
    return store;
}

std::expected<void, std::string> AccountStore::create_schema_and_seed() {
    auto version = db_.prepare("PRAGMA user_version");
    if (!version) return std::unexpected(version.error());
    auto row = version->step();
    if (!row) return std::unexpected(row.error());
    auto current = *row ? version->integer(0) : 0;
    if (current == kSchemaVersion) return {};
    if (current != 0) {
        return std::unexpected("the database has schema version " + std::to_string(current) + ", expected " +
                               std::to_string(kSchemaVersion));
    }

    // Hashing is slow on purpose; do it before the transaction.
    std::vector<std::string> hashes;
    for (const auto& account : demo_accounts()) {
        auto hash = hash_password(account.password);
        if (!hash) return std::unexpected(hash.error());
        hashes.push_back(std::move(*hash));
    }

    auto tx = Transaction::begin(db_);
    if (!tx) return std::unexpected(tx.error());
    if (auto made = db_.exec(kSchema); !made) return made;
    auto created_at = Clock::rfc3339(clock_.now());
    for (std::size_t i = 0; i < demo_accounts().size(); ++i) {
        const auto& account = demo_accounts()[i];
        auto id = Uuid::random_v4();
        if (!id) return std::unexpected(id.error());
        auto insert = db_.prepare(
            "INSERT INTO users (id, email, nickname, player_id, email_verified, password_hash, created_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
        if (!insert) return std::unexpected(insert.error());
        insert->bind(1, id->to_string())
            .bind(2, account.email)
            .bind(3, account.nickname)
            .bind(5, std::int64_t{account.email_verified ? 1 : 0})
            .bind(6, hashes[i])
            .bind(7, created_at);
        if (account.player_id)
            insert->bind(4, *account.player_id);
        else
            insert->bind_null(4);
        if (auto done = insert->run(); !done) return done;
    }
    if (auto set = db_.exec("PRAGMA user_version = " + std::to_string(kSchemaVersion)); !set) return set;
    if (auto done = tx->commit(); !done) return done;
    seeded_on_open_ = true;
    return {};
}

void AccountStore::forget_expired() {
    auto now = clock_.now();
    for (auto sql :
         {"DELETE FROM access_tokens WHERE expires_at <= ?1", "DELETE FROM sessions WHERE refresh_expires_at <= ?1",
          "DELETE FROM launch_codes WHERE expires_at <= ?1"}) {
        if (auto stmt = db_.prepare(sql)) (void)stmt->bind(1, now).run();
    }
}

std::expected<User, Failure> AccountStore::load_user(const std::string& user_id) {
    auto stmt = db_.prepare("SELECT " + std::string(kUserColumns) + " FROM users WHERE id = ?1");
    if (!stmt) return std::unexpected(db_failure(stmt.error()));
    auto row = stmt->bind(1, user_id).step();
    if (!row) return std::unexpected(db_failure(row.error()));
    if (!*row) return std::unexpected(Failure{401, "INVALID_TOKEN", "the account no longer exists"});
    return read_user(*stmt);
}

std::expected<std::string, Failure> AccountStore::issue_access_token(const std::string& session_id) {
    auto token = new_secret();
    if (!token) return std::unexpected(internal_failure(token.error()));
    auto insert = db_.prepare("INSERT INTO access_tokens (token_hash, session_id, expires_at) VALUES (?1, ?2, ?3)");
    if (!insert) return std::unexpected(db_failure(insert.error()));
    auto done =
        insert->bind(1, secret_hash(*token)).bind(2, session_id).bind(3, clock_.now() + kAccessTokenSeconds).run();
    if (!done) return std::unexpected(db_failure(done.error()));
    return *token;
}

std::expected<TokenGrant, Failure> AccountStore::start_session(const std::string& user_id, bool remember_me) {
    auto user = load_user(user_id);
    if (!user) return std::unexpected(user.error());
    auto session_id = Uuid::random_v4();
    auto refresh_token = new_secret();
    if (!session_id) return std::unexpected(internal_failure(session_id.error()));
    if (!refresh_token) return std::unexpected(internal_failure(refresh_token.error()));

    auto tx = Transaction::begin(db_);
    if (!tx) return std::unexpected(db_failure(tx.error()));
    auto now = clock_.now();
    auto insert = db_.prepare(
        "INSERT INTO sessions (id, user_id, refresh_hash, refresh_expires_at, remember_me, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    if (!insert) return std::unexpected(db_failure(insert.error()));
    auto inserted = insert->bind(1, session_id->to_string())
                        .bind(2, user_id)
                        .bind(3, secret_hash(*refresh_token))
                        .bind(4, now + (remember_me ? kRememberedRefreshTokenSeconds : kRefreshTokenSeconds))
                        .bind(5, std::int64_t{remember_me ? 1 : 0})
                        .bind(6, now)
                        .run();
    if (!inserted) return std::unexpected(db_failure(inserted.error()));
    auto access_token = issue_access_token(session_id->to_string());
    if (!access_token) return std::unexpected(access_token.error());
    if (auto done = tx->commit(); !done) return std::unexpected(db_failure(done.error()));
    return TokenGrant{std::move(*access_token), std::move(*refresh_token), std::move(*user)};
}

std::expected<TokenGrant, Failure> AccountStore::login(const std::string& email, const std::string& password,
                                                       bool remember_me) {
    std::optional<std::string> user_id;
    std::string stored_hash;
    bool verified = false;
    {
        std::lock_guard lock(mutex_);
        forget_expired();
        auto stmt = db_.prepare("SELECT id, password_hash, email_verified FROM users WHERE email = ?1");
        if (!stmt) return std::unexpected(db_failure(stmt.error()));
        auto row = stmt->bind(1, email).step();
        if (!row) return std::unexpected(db_failure(row.error()));
        if (*row) {
            user_id = stmt->text(0);
            stored_hash = stmt->text(1);
            verified = stmt->integer(2) != 0;
        }
    }
    if (!user_id) {
        // An unknown address costs as much as a wrong password, so timing
        // does not tell which addresses have accounts.
        std::call_once(decoy_once_, [this] { decoy_hash_ = hash_password("decoy password").value_or(""); });
        (void)verify_password(password, decoy_hash_);
        return std::unexpected(invalid_credentials());
    }
    if (!verify_password(password, stored_hash)) return std::unexpected(invalid_credentials());
    if (!verified) {
        return std::unexpected(
            Failure{403, "EMAIL_NOT_VERIFIED", "confirm the e-mail address of this account before signing in"});
    }
    std::lock_guard lock(mutex_);
    return start_session(*user_id, remember_me);
}

std::expected<TokenGrant, Failure> AccountStore::refresh(const std::string& refresh_token) {
    std::lock_guard lock(mutex_);
    auto find = db_.prepare(
        "SELECT id, user_id, remember_me FROM sessions WHERE refresh_hash = ?1 AND refresh_expires_at > ?2");
    if (!find) return std::unexpected(db_failure(find.error()));
    auto row = find->bind(1, secret_hash(refresh_token)).bind(2, clock_.now()).step();
    if (!row) return std::unexpected(db_failure(row.error()));
    if (!*row) return std::unexpected(invalid_refresh_token());
    auto session_id = find->text(0);
    auto user_id = find->text(1);
    bool remember_me = find->integer(2) != 0;

    auto user = load_user(user_id);
    if (!user) return std::unexpected(user.error());
    auto next = new_secret();
    if (!next) return std::unexpected(internal_failure(next.error()));
    auto tx = Transaction::begin(db_);
    if (!tx) return std::unexpected(db_failure(tx.error()));
    // Rotation: the presented token stops working the moment this commits.
    auto rotate = db_.prepare("UPDATE sessions SET refresh_hash = ?1, refresh_expires_at = ?2 WHERE id = ?3");
    if (!rotate) return std::unexpected(db_failure(rotate.error()));
    auto rotated = rotate->bind(1, secret_hash(*next))
                       .bind(2, clock_.now() + (remember_me ? kRememberedRefreshTokenSeconds : kRefreshTokenSeconds))
                       .bind(3, session_id)
                       .run();
    if (!rotated) return std::unexpected(db_failure(rotated.error()));
    auto access_token = issue_access_token(session_id);
    if (!access_token) return std::unexpected(access_token.error());
    if (auto done = tx->commit(); !done) return std::unexpected(db_failure(done.error()));
    return TokenGrant{std::move(*access_token), std::move(*next), std::move(*user)};
}

std::expected<void, Failure> AccountStore::logout(const std::string& refresh_token) {
    std::lock_guard lock(mutex_);
    auto stmt = db_.prepare("DELETE FROM sessions WHERE refresh_hash = ?1 AND refresh_expires_at > ?2");
    if (!stmt) return std::unexpected(db_failure(stmt.error()));
    auto done = stmt->bind(1, secret_hash(refresh_token)).bind(2, clock_.now()).run();
    if (!done) return std::unexpected(db_failure(done.error()));
    if (db_.changes() == 0) return std::unexpected(invalid_refresh_token());
    return {};
}

std::expected<Principal, Failure> AccountStore::authenticate(const std::string& access_token) {
    std::lock_guard lock(mutex_);
    auto stmt = db_.prepare(
        "SELECT s.user_id, s.id FROM access_tokens a JOIN sessions s ON s.id = a.session_id "
        "WHERE a.token_hash = ?1 AND a.expires_at > ?2");
    if (!stmt) return std::unexpected(db_failure(stmt.error()));
    auto row = stmt->bind(1, secret_hash(access_token)).bind(2, clock_.now()).step();
    if (!row) return std::unexpected(db_failure(row.error()));
    if (!*row) {
        return std::unexpected(Failure{401, "INVALID_TOKEN", "the access token is invalid, expired or revoked"});
    }
    return Principal{stmt->text(0), stmt->text(1)};
}

std::expected<User, Failure> AccountStore::user(const std::string& user_id) {
    std::lock_guard lock(mutex_);
    return load_user(user_id);
}

std::expected<User, Failure> AccountStore::update_profile(const std::string& user_id, const ProfileChange& change) {
    if (change.nickname) {
        if (auto refused = check_nickname(*change.nickname)) return std::unexpected(*refused);
    }
    if (change.player_id) {
        if (auto refused = check_player_id(*change.player_id)) return std::unexpected(*refused);
    }
    std::lock_guard lock(mutex_);
    auto taken = [&](std::string_view column, const std::string& value) -> std::expected<bool, Failure> {
        auto stmt = db_.prepare("SELECT 1 FROM users WHERE " + std::string(column) + " = ?1 AND id <> ?2 LIMIT 1");
        if (!stmt) return std::unexpected(db_failure(stmt.error()));
        auto row = stmt->bind(1, value).bind(2, user_id).step();
        if (!row) return std::unexpected(db_failure(row.error()));
        return *row;
    };
    if (change.nickname) {
        auto clash = taken("nickname", *change.nickname);
        if (!clash) return std::unexpected(clash.error());
        if (*clash)
            return std::unexpected(Failure{409, "NICKNAME_TAKEN", "another account already uses this nickname"});
    }
    if (change.player_id && !change.player_id->empty()) {
        auto clash = taken("player_id", *change.player_id);
        if (!clash) return std::unexpected(clash.error());
        if (*clash) {
            return std::unexpected(
                Failure{409, "PLAYER_ID_TAKEN", "another account is already linked to this player id"});
        }
    }
    auto tx = Transaction::begin(db_);
    if (!tx) return std::unexpected(db_failure(tx.error()));
    if (change.nickname) {
        auto stmt = db_.prepare("UPDATE users SET nickname = ?1 WHERE id = ?2");
        if (!stmt) return std::unexpected(db_failure(stmt.error()));
        if (auto done = stmt->bind(1, *change.nickname).bind(2, user_id).run(); !done)
            return std::unexpected(db_failure(done.error()));
    }
    if (change.player_id) {
        auto stmt = db_.prepare("UPDATE users SET player_id = ?1 WHERE id = ?2");
        if (!stmt) return std::unexpected(db_failure(stmt.error()));
        if (change.player_id->empty())
            stmt->bind_null(1);
        else
            stmt->bind(1, *change.player_id);
        if (auto done = stmt->bind(2, user_id).run(); !done) return std::unexpected(db_failure(done.error()));
    }
    if (auto done = tx->commit(); !done) return std::unexpected(db_failure(done.error()));
    return load_user(user_id);
}

std::expected<void, Failure> AccountStore::change_password(const Principal& principal,
                                                           const std::string& current_password,
                                                           const std::string& new_password,
                                                           const std::string& confirmation) {
    if (auto refused = check_new_password(new_password, confirmation)) return std::unexpected(*refused);
    std::string stored_hash;
    {
        std::lock_guard lock(mutex_);
        auto stmt = db_.prepare("SELECT password_hash FROM users WHERE id = ?1");
        if (!stmt) return std::unexpected(db_failure(stmt.error()));
        auto row = stmt->bind(1, principal.user_id).step();
        if (!row) return std::unexpected(db_failure(row.error()));
        if (!*row) return std::unexpected(Failure{401, "INVALID_TOKEN", "the account no longer exists"});
        stored_hash = stmt->text(0);
    }
    if (!verify_password(current_password, stored_hash)) {
        return std::unexpected(Failure{422, "CURRENT_PASSWORD_INVALID", "the current password is wrong"});
    }
    auto new_hash = hash_password(new_password);
    if (!new_hash) return std::unexpected(internal_failure(new_hash.error()));

    std::lock_guard lock(mutex_);
    auto tx = Transaction::begin(db_);
    if (!tx) return std::unexpected(db_failure(tx.error()));
    auto update = db_.prepare("UPDATE users SET password_hash = ?1 WHERE id = ?2");
    if (!update) return std::unexpected(db_failure(update.error()));
    if (auto done = update->bind(1, *new_hash).bind(2, principal.user_id).run(); !done)
        return std::unexpected(db_failure(done.error()));
    // Everyone who knew the old password may hold a session: only the one
    // that made the change survives it, and no unredeemed launch code does.
    auto revoke = db_.prepare("DELETE FROM sessions WHERE user_id = ?1 AND id <> ?2");
    if (!revoke) return std::unexpected(db_failure(revoke.error()));
    if (auto done = revoke->bind(1, principal.user_id).bind(2, principal.session_id).run(); !done)
        return std::unexpected(db_failure(done.error()));
    auto codes = db_.prepare("DELETE FROM launch_codes WHERE user_id = ?1");
    if (!codes) return std::unexpected(db_failure(codes.error()));
    if (auto done = codes->bind(1, principal.user_id).run(); !done) return std::unexpected(db_failure(done.error()));
    if (auto done = tx->commit(); !done) return std::unexpected(db_failure(done.error()));
    return {};
}

std::expected<LaunchCode, Failure> AccountStore::issue_launch_code(const Principal& principal,
                                                                   const std::string& product_code,
                                                                   const std::string& code_challenge) {
    if (product_code != kLaunchProductCode) {
        return std::unexpected(
            Failure{422, "UNKNOWN_PRODUCT_CODE", "launch codes are issued only for the product code \"morvane\""});
    }
    if (!is_challenge(code_challenge)) {
        return std::unexpected(Failure{422, "INVALID_CODE_CHALLENGE",
                                       "the code challenge must be 43 characters of URL-safe Base64 without padding"});
    }
    auto code = new_secret();
    if (!code) return std::unexpected(internal_failure(code.error()));
    std::lock_guard lock(mutex_);
    forget_expired();
    auto insert = db_.prepare(
        "INSERT INTO launch_codes (code_hash, user_id, code_challenge, expires_at) VALUES (?1, ?2, ?3, ?4)");
    if (!insert) return std::unexpected(db_failure(insert.error()));
    auto done = insert->bind(1, secret_hash(*code))
                    .bind(2, principal.user_id)
                    .bind(3, code_challenge)
                    .bind(4, clock_.now() + kLaunchCodeSeconds)
                    .run();
    if (!done) return std::unexpected(db_failure(done.error()));
    return LaunchCode{std::move(*code), kLaunchCodeSeconds};
}

std::expected<TokenGrant, Failure> AccountStore::redeem_launch_code(const std::string& code,
                                                                    const std::string& code_verifier) {
    std::lock_guard lock(mutex_);
    auto hash = secret_hash(code);
    auto find = db_.prepare(
        "SELECT user_id, code_challenge FROM launch_codes WHERE code_hash = ?1 AND redeemed = 0 AND expires_at > ?2");
    if (!find) return std::unexpected(db_failure(find.error()));
    auto row = find->bind(1, hash).bind(2, clock_.now()).step();
    if (!row) return std::unexpected(db_failure(row.error()));
    if (!*row) return std::unexpected(invalid_launch_code());
    auto user_id = find->text(0);
    auto challenge = find->text(1);

    // One attempt per code: a wrong verifier spends it too, so guessing
    // verifiers against an intercepted code gets nowhere.
    auto spend = db_.prepare("UPDATE launch_codes SET redeemed = 1 WHERE code_hash = ?1");
    if (!spend) return std::unexpected(db_failure(spend.error()));
    if (auto done = spend->bind(1, hash).run(); !done) return std::unexpected(db_failure(done.error()));
    if (!constant_time_equal(pkce_challenge(code_verifier), challenge)) {
        return std::unexpected(invalid_launch_code());
    }
    return start_session(user_id, false);
}

}  // namespace morvane::devservice
