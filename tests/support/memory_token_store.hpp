// A token store in memory, for tests of the session logic around it.
#pragma once

#include <map>

#include "auth/token_store.hpp"
#include "core/text.hpp"

namespace morvane::testing {

class MemoryTokenStore final : public TokenStore {
public:
    std::map<std::string, std::string, std::less<>> entries;  // target -> raw bytes
    std::optional<platform::KeyringError> fail_writes_with;
    int reads = 0;

    std::expected<std::optional<std::string>, std::string> read_token(std::string_view target) override {
        ++reads;
        auto it = entries.find(target);
        if (it == entries.end()) return std::optional<std::string>{};
        auto text = decode_utf8(it->second);
        if (!text) return std::unexpected(text.error());
        return std::optional<std::string>{*text};
    }
    std::expected<void, platform::KeyringError> write_token(std::string token) override {
        if (fail_writes_with) return std::unexpected(*fail_writes_with);
        entries[std::string(kCurrentTokenTarget)] = std::move(token);
        return {};
    }
    void delete_tokens() override {
        entries.erase(std::string(kCurrentTokenTarget));
        entries.erase(std::string(kLegacyTokenTarget));
    }
    void delete_legacy_token() override { entries.erase(std::string(kLegacyTokenTarget)); }
};

}  // namespace morvane::testing
