#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace morvane {

class Uuid {
public:
    // Accepts "67e55044-10b1-426f-9247-bb680e5fe0c8", the same 32 digits without
    // hyphens, either form in braces, and "urn:uuid:" + the hyphenated form;
    // letters in any case.
    static std::expected<Uuid, std::string> parse(std::string_view text);
    // Version 4, from the operating system's random generator.
    static std::expected<Uuid, std::string> random_v4();

    // Lower-case, hyphenated, 36 characters.
    std::string to_string() const;
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
    bool operator==(const Uuid&) const = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace morvane
