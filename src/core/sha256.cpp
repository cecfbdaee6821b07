#include "core/sha256.hpp"

#include "core/text.hpp"

namespace morvane {

std::string Sha256::finish_hex() { return to_hex(finish()); }

std::string Sha256::digest_of(std::string_view data) {
    Sha256 hasher;
    hasher.update(data);
    return hasher.finish();
}

std::string Sha256::hex_of(std::string_view data) { return to_hex(digest_of(data)); }

std::string pkce_challenge(std::string_view verifier) { return base64url(Sha256::digest_of(verifier)); }

bool is_sha256_hex(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

bool sha256_equal(std::string_view a, std::string_view b) { return equals_ignore_ascii_case(a, b); }

}  // namespace morvane
