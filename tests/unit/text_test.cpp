#include <gtest/gtest.h>

#include <cerrno>

#include "core/http_status.hpp"
#include "core/text.hpp"

namespace morvane {
namespace {

TEST(Utf8Test, DecodingErrorsNameTheFirstBadSequence) {
    struct Case {
        std::string bytes;
        std::string error;  // empty: valid
    };
    const Case cases[] = {
        {"", ""},
        {"token-абв-😀", ""},
        {"ab\xE2", "incomplete utf-8 byte sequence from index 2"},
        {"a\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 1"},
        {"abc\xFFz", "invalid utf-8 sequence of 1 bytes from index 3"},
        {"\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 0"},      // overlong lead
        {"\xE0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // overlong 3-byte
        {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // surrogate
        {"x\xE2\x82z", "invalid utf-8 sequence of 2 bytes from index 1"},
        {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // above U+10FFFF
        {"\xF0\x9F\x98z", "invalid utf-8 sequence of 3 bytes from index 0"},
        {std::string("a\0b", 3), ""},
    };
    for (const auto& c : cases) {
        auto decoded = decode_utf8(c.bytes);
        if (c.error.empty()) {
            ASSERT_TRUE(decoded.has_value()) << decoded.error();
            EXPECT_EQ(*decoded, c.bytes);
        } else {
            ASSERT_FALSE(decoded.has_value()) << c.error;
            EXPECT_EQ(decoded.error(), c.error);
        }
    }
}

TEST(Utf8Test, LossyDecodingReplacesEachBadSequence) {
    EXPECT_EQ(utf8_lossy("ok"), "ok");
    EXPECT_EQ(utf8_lossy("a\xFF"
                         "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(utf8_lossy("x\xE2\x82"), "x\xEF\xBF\xBD");
    EXPECT_EQ(utf8_lossy("\xE2\x82\xE2\x82\xAC"), "\xEF\xBF\xBD\xE2\x82\xAC");
}

TEST(HttpStatusTest, ReasonPhrases) {
    EXPECT_EQ(status_text(200), "200 OK");
    EXPECT_EQ(status_text(401), "401 Unauthorized");
    EXPECT_EQ(status_text(404), "404 Not Found");
    EXPECT_EQ(status_text(422), "422 Unprocessable Entity");
    EXPECT_EQ(status_text(503), "503 Service Unavailable");
    EXPECT_EQ(status_text(299), "299 <unknown status code>");
    EXPECT_EQ(status_text(0), "0 <unknown status code>");
}

TEST(OsErrorTest, TextEndsWithTheNumber) {
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
}

TEST(CountersTest, SaturateInsteadOfWrapping) {
    EXPECT_EQ(saturating_add(1, 2), 3u);
    EXPECT_EQ(saturating_add(UINT64_MAX - 1, 1), UINT64_MAX);
    EXPECT_EQ(saturating_add(UINT64_MAX, UINT64_MAX), UINT64_MAX);
}

TEST(CaseTest, AsciiCaseFoldingOnly) {
    EXPECT_TRUE(equals_ignore_ascii_case("ABCdef01", "abcDEF01"));
    EXPECT_FALSE(equals_ignore_ascii_case("abc", "abd"));
    EXPECT_FALSE(equals_ignore_ascii_case("abc", "abcd"));
    EXPECT_FALSE(equals_ignore_ascii_case("Ж", "ж"));
}

}  // namespace
}  // namespace morvane
