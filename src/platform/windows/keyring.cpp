#include "platform/keyring.hpp"

// clang-format off
#include "platform/windows/text.hpp"  // <windows.h>, which <wincred.h> needs first
#include <wincred.h>
// clang-format on

#include <vector>

#include "core/secrets.hpp"

namespace morvane::platform {
namespace {

constexpr const wchar_t* kUserName = L"Morvane Launcher";
// The most a generic credential's blob may hold on Windows (5 × 512 bytes;
// MinGW's <wincred.h> still has the older 512).
constexpr std::size_t kMaxBlobSize = 2560;

}  // namespace

// Generic credentials of the current user in the Credential Manager.

std::optional<std::string> keyring_lookup(std::string_view target) {
    std::wstring name = windows::wide(target);
    PCREDENTIALW credential = nullptr;
    if (!::CredReadW(name.c_str(), CRED_TYPE_GENERIC, 0, &credential)) return std::nullopt;
    std::string secret(reinterpret_cast<const char*>(credential->CredentialBlob), credential->CredentialBlobSize);
    ::CredFree(credential);
    return secret;
}

// The Credential Manager has no lock of its own: a failure is never `locked`.
std::expected<void, KeyringError> keyring_store(std::string_view target, std::string_view secret) {
    // Windows refuses a longer blob with ERROR_INVALID_PARAMETER; Wine keeps
    // it. Refusing it here gives both the same answer.
    if (secret.size() > kMaxBlobSize)
        return std::unexpected(KeyringError{windows::error_text(ERROR_INVALID_PARAMETER)});
    std::wstring name = windows::wide(target);
    std::wstring user = kUserName;
    std::vector<BYTE> blob(secret.begin(), secret.end());
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = name.data();
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
    credential.CredentialBlob = blob.empty() ? nullptr : blob.data();
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    credential.UserName = user.data();
    BOOL written = ::CredWriteW(&credential, 0);
    DWORD error = ::GetLastError();
    wipe_secret(blob.data(), blob.size());
    if (!written) return std::unexpected(KeyringError{windows::error_text(error)});
    return {};
}

void keyring_clear(std::string_view target) { ::CredDeleteW(windows::wide(target).c_str(), CRED_TYPE_GENERIC, 0); }

}  // namespace morvane::platform
