// Random secrets, their stored forms, password hashing and link signatures.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace morvane::devservice {

std::expected<std::string, std::string> random_bytes(std::size_t count);

// An opaque bearer secret: 32 random bytes, URL-safe.
std::expected<std::string, std::string> new_secret();

// What the database keeps instead of a token or code: its SHA-256 in hex.
std::string secret_hash(std::string_view secret);

bool constant_time_equal(std::string_view a, std::string_view b);

// "pbkdf2-sha256$<iterations>$<salt>$<key>", salt and key URL-safe Base64.
inline constexpr std::uint32_t kPbkdf2Iterations = 600'000;
std::expected<std::string, std::string> hash_password(std::string_view password);
// False for a wrong password and for a stored form it cannot read.
bool verify_password(std::string_view password, std::string_view stored);

// HMAC-SHA256, URL-safe Base64.
std::string hmac_sha256(std::string_view key, std::string_view data);

}  // namespace morvane::devservice
