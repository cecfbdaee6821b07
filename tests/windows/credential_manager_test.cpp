// The token store on the Credential Manager, checked through the Credential
// Manager's own calls as another program would see the entries.
#include <gtest/gtest.h>

// clang-format off
#include <winsock2.h>  // before <windows.h>, for the HTTPS server's sake
#include <windows.h>
#include <wincred.h>
// clang-format on

#include <optional>
#include <string>
#include <vector>

#include "auth/session.hpp"
#include "auth/token_store.hpp"
#include "support/scripted_session_service.hpp"

namespace morvane {
namespace {

const std::wstring kCurrent = L"Morvane.Launcher.RefreshToken";
const std::wstring kLegacy = L"HeronWick.Launcher.RefreshToken";

struct StoredCredential {
    DWORD type = 0, flags = 0, persist = 0, attribute_count = 0;
    std::wstring target, user;
    bool has_comment = false, has_alias = false;
    std::string blob;
};

std::wstring or_empty(const wchar_t* text) { return text ? text : L""; }

StoredCredential copy_of(const CREDENTIALW& c) {
    return StoredCredential{c.Type,
                            c.Flags,
                            c.Persist,
                            c.AttributeCount,
                            or_empty(c.TargetName),
                            or_empty(c.UserName),
                            c.Comment != nullptr,
                            c.TargetAlias != nullptr,
                            std::string(reinterpret_cast<const char*>(c.CredentialBlob), c.CredentialBlobSize)};
}

std::optional<StoredCredential> read_credential(const std::wstring& target) {
    PCREDENTIALW found = nullptr;
    if (!::CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &found)) return std::nullopt;
    auto copy = copy_of(*found);
    ::CredFree(found);
    return copy;
}

// Every entry of this user whose target ends in ".Launcher.RefreshToken".
std::vector<StoredCredential> launcher_credentials() {
    DWORD count = 0;
    PCREDENTIALW* found = nullptr;
    std::vector<StoredCredential> all;
    if (!::CredEnumerateW(nullptr, 0, &count, &found)) return all;
    for (DWORD i = 0; i < count; ++i) {
        auto entry = copy_of(*found[i]);
        if (entry.target.ends_with(L".Launcher.RefreshToken")) all.push_back(entry);
    }
    ::CredFree(found);
    return all;
}

// An entry as another program might have left it.
void write_raw(const std::wstring& target, const std::string& blob) {
    std::wstring name = target;
    std::string bytes = blob;
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = name.data();
    credential.CredentialBlobSize = static_cast<DWORD>(bytes.size());
    credential.CredentialBlob = reinterpret_cast<BYTE*>(bytes.data());
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    ASSERT_TRUE(::CredWriteW(&credential, 0)) << ::GetLastError();
}

class CredentialManagerTest : public ::testing::Test {
protected:
    void SetUp() override { store.delete_tokens(); }
    void TearDown() override { store.delete_tokens(); }
    KeyringTokenStore store;
};

TEST_F(CredentialManagerTest, TheEntryIsOneGenericCredentialAsDescribed) {
    EXPECT_FALSE(store.read_token(kCurrentTokenTarget).value().has_value());
    ASSERT_TRUE(store.write_token("first").has_value());
    const std::string token = "токен with spaces, \"quotes\" and a trailing newline\n";
    ASSERT_TRUE(store.write_token(token).has_value());

    auto all = launcher_credentials();
    ASSERT_EQ(all.size(), 1u) << "only the current target is written, and replaced";
    const auto& entry = all[0];
    EXPECT_EQ(entry.target, kCurrent);
    EXPECT_EQ(entry.type, static_cast<DWORD>(CRED_TYPE_GENERIC));
    EXPECT_EQ(entry.flags, 0u);
    EXPECT_EQ(entry.persist, static_cast<DWORD>(CRED_PERSIST_LOCAL_MACHINE));
    EXPECT_EQ(entry.user, L"Morvane Launcher");
    EXPECT_FALSE(entry.has_comment);
    EXPECT_FALSE(entry.has_alias);
    EXPECT_EQ(entry.attribute_count, 0u);
    EXPECT_EQ(entry.blob, token) << "the UTF-8 bytes, without a terminator";
    EXPECT_EQ(store.read_token(kCurrentTokenTarget).value(), token);

    store.delete_tokens();
    EXPECT_FALSE(read_credential(kCurrent).has_value());
    store.delete_tokens();  // nothing there: silently nothing
}

TEST_F(CredentialManagerTest, BlobsAreDecodedStrictlyAndLimitedInSize) {
    write_raw(kCurrent, "ab\xE2");
    EXPECT_EQ(store.read_token(kCurrentTokenTarget).error(), "incomplete utf-8 byte sequence from index 2");
    write_raw(kCurrent, "");
    EXPECT_EQ(store.read_token(kCurrentTokenTarget).value(), "");

    // 2,560 bytes is the most a generic credential's blob may hold.
    const std::string longest(2560, 't');
    ASSERT_TRUE(store.write_token(longest).has_value());
    auto too_long = store.write_token(longest + "t");
    ASSERT_FALSE(too_long.has_value());
    EXPECT_TRUE(too_long.error().message.ends_with(" (os error 87)")) << too_long.error().message;
    EXPECT_FALSE(too_long.error().locked);
    EXPECT_EQ(read_credential(kCurrent)->blob, longest) << "a failed write leaves the entry as it was";
}

TEST_F(CredentialManagerTest, RestoreMovesTheLegacyEntryOnce) {
    testing::ScriptedService service;
    service.accept_refresh_token("legacy-token");
    write_raw(kLegacy, "legacy-token");
    AuthState state;
    auto restored = restore_session(state, store, service.config());
    ASSERT_TRUE(restored.has_value()) << restored.error().display();
    EXPECT_TRUE(restored->user.has_value());
    EXPECT_FALSE(read_credential(kLegacy).has_value());
    ASSERT_TRUE(read_credential(kCurrent).has_value());
    EXPECT_EQ(read_credential(kCurrent)->blob, "refresh-1") << "the rotated token, remembered";

    AuthState next_run;
    ASSERT_TRUE(restore_session(next_run, store, service.config()).has_value());
    EXPECT_EQ(service.calls(), (std::vector<std::string>{"refresh legacy-token", "refresh refresh-1"}));
    EXPECT_EQ(launcher_credentials().size(), 1u);
}

}  // namespace
}  // namespace morvane
