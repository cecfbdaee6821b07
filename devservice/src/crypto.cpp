#include "crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <charconv>
#include <vector>

#include "core/sha256.hpp"
#include "core/text.hpp"

namespace morvane::devservice {
namespace {

constexpr std::string_view kPasswordScheme = "pbkdf2-sha256";
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kKeyBytes = 32;

std::expected<std::string, std::string> decode_base64url(std::string_view text) {
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        auto value = kAlphabet.find(c);
        if (value == std::string_view::npos) return std::unexpected("not URL-safe Base64");
        buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    return out;
}

std::expected<std::string, std::string> pbkdf2(std::string_view password, std::string_view salt,
                                               std::uint32_t iterations) {
    std::string key(kKeyBytes, '\0');
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                          static_cast<int>(iterations), EVP_sha256(), static_cast<int>(key.size()),
                          reinterpret_cast<unsigned char*>(key.data())) != 1) {
        return std::unexpected("PBKDF2 failed");
    }
    return key;
}

}  // namespace

std::expected<std::string, std::string> random_bytes(std::size_t count) {
    std::string bytes(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
        return std::unexpected("the random generator is unavailable");
    }
    return bytes;
}

std::expected<std::string, std::string> new_secret() {
    auto bytes = random_bytes(32);
    if (!bytes) return std::unexpected(bytes.error());
    return base64url(*bytes);
}

std::string secret_hash(std::string_view secret) { return Sha256::hex_of(secret); }

bool constant_time_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::expected<std::string, std::string> hash_password(std::string_view password) {
    auto salt = random_bytes(kSaltBytes);
    if (!salt) return std::unexpected(salt.error());
    auto key = pbkdf2(password, *salt, kPbkdf2Iterations);
    if (!key) return std::unexpected(key.error());
    return std::string(kPasswordScheme) + "$" + std::to_string(kPbkdf2Iterations) + "$" + base64url(*salt) + "$" +
           base64url(*key);
}

bool verify_password(std::string_view password, std::string_view stored) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        auto end = stored.find('$', start);
        parts.push_back(stored.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    if (parts.size() != 4 || parts[0] != kPasswordScheme) return false;
    std::uint32_t iterations = 0;
    auto [ptr, ec] = std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), iterations);
    if (ec != std::errc{} || ptr != parts[1].data() + parts[1].size() || iterations == 0) return false;
    auto salt = decode_base64url(parts[2]);
    auto expected_key = decode_base64url(parts[3]);
    if (!salt || !expected_key || expected_key->size() != kKeyBytes) return false;
    auto key = pbkdf2(password, *salt, iterations);
    return key && constant_time_equal(*key, *expected_key);
}

std::string hmac_sha256(std::string_view key, std::string_view data) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), mac, &length);
    return base64url(std::string_view(reinterpret_cast<const char*>(mac), length));
}

}  // namespace morvane::devservice
