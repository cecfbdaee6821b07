// SHA-256, random bytes and the wiping of secrets from OpenSSL, on Linux.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <new>

#include "core/random.hpp"
#include "core/secrets.hpp"
#include "core/sha256.hpp"

namespace morvane {

struct Sha256::State {
    EVP_MD_CTX* ctx = nullptr;
    ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    state_->ctx = EVP_MD_CTX_new();
    if (state_->ctx == nullptr || EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1) {
        // Only an out-of-memory condition gets here.
        throw std::bad_alloc();
    }
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, std::size_t size) { EVP_DigestUpdate(state_->ctx, data, size); }

std::string Sha256::finish() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(state_->ctx, digest, &length);
    return std::string(reinterpret_cast<const char*>(digest), length);
}

bool fill_random(std::span<std::uint8_t> bytes) {
    return RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) == 1;
}

void wipe_secret(void* data, std::size_t size) { OPENSSL_cleanse(data, size); }

// OpenSSL keeps a thread's error queue until the thread stops it.
void release_thread_crypto_state() { OPENSSL_thread_stop(); }

}  // namespace morvane
