// Products recorded in the registry of the test's data folder, as the
// installer would leave them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "auth/auth_state.hpp"
#include "registry/registry.hpp"
#include "support/memory_token_store.hpp"

namespace morvane::launch_testing {

// The registry of the folders the test's environment names.
inline Registry launcher_registry() { return Registry::open(platform::AppFolders::resolve()).value(); }

inline void record_product(const std::string& product_id, const std::string& slug,
                           const std::filesystem::path& installation,
                           const std::optional<std::filesystem::path>& launch,
                           const std::vector<std::string>& files = {}, const std::string& version = "1.0.0") {
    auto registry = Registry::open(platform::AppFolders::resolve());
    ASSERT_TRUE(registry) << registry.error().display();
    InstalledProduct product{product_id,
                             slug,
                             version,
                             installation.string(),
                             launch ? std::optional<std::string>(launch->string()) : std::nullopt,
                             "installed"};
    std::vector<InstalledFile> rows;
    for (const auto& file : files) rows.push_back(InstalledFile{file, std::string(64, 'a'), 1});
    auto recorded = registry->record_installation(product, rows);
    ASSERT_TRUE(recorded) << recorded.error().display();
}

inline std::optional<InstalledProduct> find_product(const std::string& product_id) {
    auto registry = Registry::open(platform::AppFolders::resolve());
    if (!registry) return std::nullopt;
    auto found = registry->find_installed(product_id);
    return found ? *found : std::nullopt;
}

// A signed-in session without the service.
inline void sign_in(AuthState& auth, const std::string& user_id, const std::string& access_token) {
    testing::MemoryTokenStore store;
    TokenResponse response{
        access_token, "refresh-" + access_token,
        AuthUser{user_id, user_id + "@morvane.test", "player", std::nullopt, true, "2024-01-01T00:00:00Z"}};
    ASSERT_TRUE(auth.establish(response, false, store));
}

}  // namespace morvane::launch_testing
