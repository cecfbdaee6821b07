// Small text helpers shared by every module.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace morvane {

// Checks that bytes are UTF-8. The failure text names the first bad
// sequence: "invalid utf-8 sequence of 1 bytes from index 3", or
// "incomplete utf-8 byte sequence from index 2" when the input ends inside a
// character.
std::expected<std::string, std::string> decode_utf8(std::string_view bytes);

// Replaces every invalid sequence with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Full Unicode lower case, the same in every build and every locale: the
// simple mappings, the unconditional longer ones (U+0130 becomes "i" and
// U+0307), and capital sigma as the final form unless a letter follows.
// Bytes that are not UTF-8 are copied unchanged.
std::string lower_case_full(std::string_view utf8);

// "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

// Byte counters never wrap.
constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum = a + b;
    return sum < a ? UINT64_MAX : sum;
}

// Lower-case hexadecimal of bytes.
std::string to_hex(std::string_view bytes);
// URL-safe Base64 of bytes without padding (RFC 4648, section 5).
std::string base64url(std::string_view bytes);

// ASCII-only case folding, for comparing hexadecimal digests and the like.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

}  // namespace morvane
