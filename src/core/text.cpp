#include "core/text.hpp"

#include <cstring>

namespace morvane {
namespace {

struct Utf8Step {
    std::size_t length = 0;  // bytes of a valid character, 0 when invalid
    std::size_t bad = 0;     // length of the invalid sequence
    bool incomplete = false; // the input ended inside a character
};

// Follows the definition of well-formed UTF-8 (Unicode table 3-7): no
// overlong forms, no surrogates, nothing above U+10FFFF.
Utf8Step step(std::string_view s, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b0 = byte(i);
    if (b0 < 0x80) return {1, 0, false};
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return {0, 1, false};
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) return {0, k, true};
        unsigned char b = byte(i + k);
        unsigned char min = k == 1 ? lo : 0x80;
        unsigned char max = k == 1 ? hi : 0xBF;
        if (b < min || b > max) return {0, k, false};
    }
    return {need + 1, 0, false};
}

}  // namespace

std::expected<std::string, std::string> decode_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        auto s = step(bytes, i);
        if (s.length == 0) {
            if (s.incomplete)
                return std::unexpected("incomplete utf-8 byte sequence from index " + std::to_string(i));
            return std::unexpected("invalid utf-8 sequence of " + std::to_string(s.bad) +
                                   " bytes from index " + std::to_string(i));
        }
        i += s.length;
    }
    return std::string(bytes);
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        auto s = step(bytes, i);
        if (s.length == 0) {
            out += "\xEF\xBF\xBD";
            i += s.bad;
        } else {
            out.append(bytes.substr(i, s.length));
            i += s.length;
        }
    }
    return out;
}

std::string os_error_text(int error_number) {
    char buffer[256];
    // GNU strerror_r may return a static string instead of filling the buffer.
    const char* text = strerror_r(error_number, buffer, sizeof buffer);
    return std::string(text) + " (os error " + std::to_string(error_number) + ")";
}

std::string to_hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 0x0F];
    }
    return out;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

}  // namespace morvane
