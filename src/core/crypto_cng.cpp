// SHA-256 and random bytes from Windows CNG (bcrypt), and the wiping of
// secrets, on Windows.
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <limits>
#include <new>
#include <vector>

#include "core/random.hpp"
#include "core/secrets.hpp"
#include "core/sha256.hpp"

namespace morvane {
namespace {

// Opened once for the process: every hasher shares the provider.
BCRYPT_ALG_HANDLE sha256_provider() {
    static const BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE opened = nullptr;
        if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
            opened = nullptr;
        return opened;
    }();
    return provider;
}

}  // namespace

struct Sha256::State {
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~State() {
        if (hash != nullptr) ::BCryptDestroyHash(hash);
    }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    // The hash object's memory is managed by the system when none is passed.
    BCRYPT_ALG_HANDLE provider = sha256_provider();
    if (provider == nullptr ||
        !BCRYPT_SUCCESS(::BCryptCreateHash(provider, &state_->hash, nullptr, 0, nullptr, 0, 0))) {
        // Only an out-of-memory condition gets here.
        throw std::bad_alloc();
    }
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        ULONG piece = static_cast<ULONG>(std::min<std::size_t>(size, std::numeric_limits<ULONG>::max()));
        ::BCryptHashData(state_->hash, const_cast<PUCHAR>(bytes), piece, 0);
        bytes += piece;
        size -= piece;
    }
}

std::string Sha256::finish() {
    unsigned char digest[32];
    ::BCryptFinishHash(state_->hash, digest, sizeof digest, 0);
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

bool fill_random(std::span<std::uint8_t> bytes) {
    return BCRYPT_SUCCESS(
        ::BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

void wipe_secret(void* data, std::size_t size) { ::SecureZeroMemory(data, size); }

// CNG keeps nothing per thread.
void release_thread_crypto_state() {}

}  // namespace morvane
