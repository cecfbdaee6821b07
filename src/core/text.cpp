#include "core/text.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <system_error>

#include "core/lower_case_table.hpp"

namespace morvane {
namespace {

struct Utf8Step {
    std::size_t length = 0;   // bytes of a valid character, 0 when invalid
    std::size_t bad = 0;      // length of the invalid sequence
    bool incomplete = false;  // the input ended inside a character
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

// The code point of one sequence that step() accepted.
char32_t code_point(std::string_view s) {
    auto byte = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[k])); };
    static constexpr char32_t kLeadBits[] = {0x7F, 0x1F, 0x0F, 0x07};
    char32_t c = byte(0) & kLeadBits[s.size() - 1];
    for (std::size_t k = 1; k < s.size(); ++k) c = (c << 6) | (byte(k) & 0x3F);
    return c;
}

void append_utf8(std::string& out, char32_t c) {
    auto put = [&](char32_t bits) { out += static_cast<char>(bits); };
    if (c < 0x80) {
        put(c);
    } else if (c < 0x800) {
        put(0xC0 | (c >> 6));
        put(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        put(0xE0 | (c >> 12));
        put(0x80 | ((c >> 6) & 0x3F));
        put(0x80 | (c & 0x3F));
    } else {
        put(0xF0 | (c >> 18));
        put(0x80 | ((c >> 12) & 0x3F));
        put(0x80 | ((c >> 6) & 0x3F));
        put(0x80 | (c & 0x3F));
    }
}

// The last entry of a table sorted by `first` that starts at or before c.
template <typename Table, typename Projection>
auto last_starting_at_or_before(const Table& table, char32_t c, Projection first) {
    auto after = std::ranges::upper_bound(table, c, {}, first);
    return after == table.begin() ? table.end() : std::prev(after);
}

bool is_letter(char32_t c) {
    const auto& spans = lower_case_table::kLetters;
    auto span = last_starting_at_or_before(spans, c, &lower_case_table::Span::first);
    return span != spans.end() && c <= span->last;
}

void append_lower(std::string& out, char32_t c) {
    const auto& full = lower_case_table::kLowerFull;
    auto longer = last_starting_at_or_before(full, c, &lower_case_table::Full::from);
    if (longer != full.end() && longer->from == c) {
        for (char32_t part : longer->to) {
            if (part == 0) break;
            append_utf8(out, part);
        }
        return;
    }
    const auto& ranges = lower_case_table::kLowerRanges;
    auto range = last_starting_at_or_before(ranges, c, &lower_case_table::Range::first);
    if (range != ranges.end() && c <= range->last && (c - range->first) % range->step == 0)
        c = static_cast<char32_t>(static_cast<std::int32_t>(c) + range->delta);
    append_utf8(out, c);
}

}  // namespace

std::string lower_case_full(std::string_view utf8) {
    constexpr char32_t kCapitalSigma = 0x03A3, kSmallSigma = 0x03C3, kFinalSigma = 0x03C2;
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        auto s = step(utf8, i);
        if (s.length == 0) {
            out += utf8[i++];
            continue;
        }
        char32_t c = code_point(utf8.substr(i, s.length));
        i += s.length;
        if (c != kCapitalSigma) {
            append_lower(out, c);
            continue;
        }
        // Only the next character decides, not the whole word: the rule the
        // Linux builds applied before, so no archive changes its verdict.
        bool letter_follows = false;
        if (i < utf8.size()) {
            auto next = step(utf8, i);
            letter_follows = next.length != 0 && is_letter(code_point(utf8.substr(i, next.length)));
        }
        append_utf8(out, letter_follows ? kSmallSigma : kFinalSigma);
    }
    return out;
}

std::expected<std::string, std::string> decode_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        auto s = step(bytes, i);
        if (s.length == 0) {
            if (s.incomplete) return std::unexpected("incomplete utf-8 byte sequence from index " + std::to_string(i));
            return std::unexpected("invalid utf-8 sequence of " + std::to_string(s.bad) + " bytes from index " +
                                   std::to_string(i));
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
    // The C library's text for the number, on either system.
    return std::error_code(error_number, std::generic_category()).message() + " (os error " +
           std::to_string(error_number) + ")";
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

std::string base64url(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::uint32_t bits = 0;
    int held = 0;
    for (unsigned char byte : bytes) {
        bits = (bits << 8) | byte;
        held += 8;
        while (held >= 6) {
            held -= 6;
            out += kAlphabet[(bits >> held) & 0x3F];
        }
    }
    if (held > 0) out += kAlphabet[(bits << (6 - held)) & 0x3F];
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
