// UUIDs: an accepted text names exactly the digits it contains, and the
// canonical text round-trips.
#include <cctype>
#include <cstdint>
#include <string>

#include "check.hpp"
#include "core/uuid.hpp"

using morvane::Uuid;
using morvane::fuzz::check;

namespace {

// Drops every other character, so hyphens and braces do not affect the comparison. The casts are
// needed because the cctype functions are undefined for negative char values.
std::string lower_hex_digits(std::string_view text) {
    std::string digits;
    for (char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c)) != 0)
            digits += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return digits;
}

// 32 digits in groups of 8, 4, 4, 4 and 12 plus four hyphens make 36 characters; an upper-case
// digit fails.
bool canonical_form(const std::string& text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
        char c = text[i];
        bool ok = hyphen_place ? c == '-' : ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
        if (!ok) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = morvane::fuzz::as_text(data, size);
    auto uuid = Uuid::parse(text);
    if (uuid) {
        std::string canonical = uuid->to_string();
        check(canonical_form(canonical), "to_string gives 36 lower-case hyphenated characters");
        auto again = Uuid::parse(canonical);
        check(again && *again == *uuid, "the canonical text parses to the same UUID");
        // A second view, so that text keeps its full length for the check of accepted lengths.
        // Without the cut, the d of urn:uuid: would count as a thirty-third digit.
        std::string_view digits_of = text;
        // The URN prefix holds a hex letter of its own.
        if (text.size() == 45) digits_of.remove_prefix(9);
        check(lower_hex_digits(digits_of) == lower_hex_digits(canonical), "the UUID is the digits of its text");
        check(text.size() == 32 || text.size() == 34 || text.size() == 36 || text.size() == 38 || text.size() == 45,
              "only the five documented lengths are accepted");
        // Braces make 36 characters 38, and the nine-character prefix makes them 45.
        auto braced = Uuid::parse("{" + canonical + "}");
        auto urn = Uuid::parse("urn:uuid:" + canonical);
        check(braced && *braced == *uuid && urn && *urn == *uuid, "the braced and URN forms name the same UUID");
    }

    auto random = Uuid::random_v4();
    check(random.has_value(), "the system supplies random UUIDs");
    const auto& bytes = random->bytes();
    // The version is the high half of byte 6; the variant is the top two bits of byte 8, binary
    // 10, so that byte lies in 0x80 to 0xBF.
    check((bytes[6] >> 4) == 4 && (bytes[8] >> 6) == 2, "random UUIDs are version 4, RFC variant");
    return 0;
}
