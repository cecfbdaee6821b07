#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace morvane {

// Incremental SHA-256 for data that never sits in memory whole.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    void update(const void* data, std::size_t size);
    void update(std::string_view data) { update(data.data(), data.size()); }
    // The 32 bytes of the digest; the hasher is spent afterwards.
    std::string finish();
    // 64 lower-case hexadecimal digits; the hasher is spent afterwards.
    std::string finish_hex();

    static std::string digest_of(std::string_view data);
    static std::string hex_of(std::string_view data);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// True for exactly 64 hexadecimal digits in either case.
bool is_sha256_hex(std::string_view text);
// Digests from the service are compared ignoring ASCII case.
bool sha256_equal(std::string_view a, std::string_view b);

// The challenge of a PKCE verifier (method S256): base64url(SHA-256(verifier)).
std::string pkce_challenge(std::string_view verifier);

}  // namespace morvane
