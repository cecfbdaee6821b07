#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// A Semantic Versioning 2.0.0 version, parsed strictly: no leading "v", no
// spaces, no leading zeros in numeric parts, numbers within 64 bits.
struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;
    std::vector<std::string> build;

    static std::optional<SemVer> parse(std::string_view text);

    // Precedence by the standard, with build metadata as a final tie-break
    // so that two different texts never compare equal.
    std::strong_ordering operator<=>(const SemVer& other) const;
    bool operator==(const SemVer& other) const { return (*this <=> other) == 0; }
};

// Whether `candidate` is a newer version than `installed`: by precedence when
// both are semantic versions, otherwise whenever the texts differ at all.
bool is_newer_version(std::string_view candidate, std::string_view installed);

}  // namespace morvane
