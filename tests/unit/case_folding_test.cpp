#include <gtest/gtest.h>

#include <string>

#include "core/text.hpp"

namespace morvane {
namespace {

std::string encode(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

TEST(LowerCaseFullTest, MapsTrickyCases) {
    struct Case {
        std::string text;
        std::string lowered;
    };
    const Case cases[] = {
        {"", ""},
        {"ReadMe.TXT", "readme.txt"},
        {"0123456789 -_.~@[]`{}", "0123456789 -_.~@[]`{}"},
        {"İstanbul", "i\xCC\x87stanbul"},             // U+0130 becomes i and U+0307
        {"ẞ", "ß"},                                   // U+1E9E
        {"ß", "ß"},                                   // its full upper case is "SS", its lower case itself
        {"ĀāĂŸ", "āāăÿ"},                             // alternating capitals, and U+0178 far from U+00FF
        {"ǅ ᾈ", "ǆ ᾀ"},                               // title case letters
        {"\xE2\x84\xAA \xE2\x84\xA6", "k \xCF\x89"},  // Kelvin and Ohm signs, U+212A and U+2126
        {"ЁЀӁ Привет", "ёѐӂ привет"},
        {"ΆΈΉΊΌΎΏ ΪΫ", "άέήίόύώ ϊϋ"},
        {"ᲐᲿ", "აჿ"},  // Georgian Mtavruli U+1C90 and U+1CBF
        {"𐐀𐐧", "𐐨𐑏"},      // Deseret U+10400 and U+10427, outside the BMP
        {"𞤀", "𞤢"},  // Adlam U+1E900
        {"ⅠⅫⒶⓏ", "ⅰⅻⓐⓩ"},  // Roman numerals and circled letters fold too
        {"漢字 ひらがな 123", "漢字 ひらがな 123"},
        {"A\xCC\x81 \xCD\x85", "a\xCC\x81 \xCD\x85"},  // combining acute; U+0345 has no lower case
        {std::string("A\0B", 3), std::string("a\0b", 3)},
        // Sigma: final unless a letter follows.
        {"Σ", "ς"},
        {"ΣΑ", "σα"},
        {"ΑΣ", "ας"},
        {"ΑΣ.txt", "ας.txt"},
        {"ΑΣ1", "ας1"},
        {"ΣΣ", "σς"},
        {"ΣΊΣΥΦΟΣ", "σίσυφος"},
        {"Σ\xCC\x81", "ς\xCC\x81"},  // a combining mark is no letter
        {"ΑΣʹ", "ασʹ"},              // U+02B9 is a modifier letter
        {"Σ一", "σ一"},
        {"σς", "σς"},
        // Bytes that are not UTF-8 are copied one by one.
        {"Z\xFFZ", "z\xFFz"},
        {"Z\xC3", "z\xC3"},                        // cut short at the end
        {"\xE2\x82Z", "\xE2\x82z"},                // cut short before a letter
        {"\xED\xA0\x80", "\xED\xA0\x80"},          // a surrogate
        {"\xC1\x81", "\xC1\x81"},                  // an overlong "A"
        {"\xF4\x90\x80\x80", "\xF4\x90\x80\x80"},  // above U+10FFFF
        {"Σ\xFF", "ς\xFF"},
    };
    for (const auto& c : cases) EXPECT_EQ(lower_case_full(c.text), c.lowered) << c.text;
}

// Over every code point, in blocks of 4096: the result is UTF-8 and is its
// own lower case, so one name never has two keys.
TEST(LowerCaseFullTest, EveryCodePointLowersToStableUtf8) {
    for (char32_t block = 0; block <= 0x10FFFF; block += 0x1000) {
        std::string text;
        for (char32_t c = block; c < block + 0x1000; ++c)
            if (c != 0 && (c < 0xD800 || c > 0xDFFF)) text += encode(c);
        std::string lowered = lower_case_full(text);
        ASSERT_TRUE(decode_utf8(lowered).has_value()) << "block U+" << std::hex << static_cast<unsigned>(block);
        ASSERT_EQ(lower_case_full(lowered), lowered) << "block U+" << std::hex << static_cast<unsigned>(block);
    }
}

}  // namespace
}  // namespace morvane
