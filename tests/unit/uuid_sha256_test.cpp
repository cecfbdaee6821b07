#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "core/sha256.hpp"
#include "core/text.hpp"
#include "core/uuid.hpp"

namespace morvane {
namespace {

constexpr const char* kCanonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";

TEST(UuidTest, EveryAcceptedFormGivesTheSameCanonicalText) {
    const char* forms[] = {
        "67e55044-10b1-426f-9247-bb680e5fe0c8",
        "67E55044-10B1-426F-9247-BB680E5FE0C8",
        "67e5504410b1426f9247bb680e5fe0c8",
        "67E5504410B1426F9247BB680E5FE0C8",
        "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
        "{67e5504410b1426f9247bb680e5fe0c8}",
        "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
        "URN:UUID:67E55044-10B1-426F-9247-BB680E5FE0C8",
    };
    for (auto form : forms) {
        auto uuid = Uuid::parse(form);
        ASSERT_TRUE(uuid.has_value()) << form << ": " << uuid.error();
        EXPECT_EQ(uuid->to_string(), kCanonical) << form;
    }
}

TEST(UuidTest, RejectsMalformedText) {
    const char* bad[] = {
        "",
        "67e55044-10b1-426f-9247-bb680e5fe0c",        // 35
        "67e55044-10b1-426f-9247-bb680e5fe0c8a",      // 37
        "67e55044x10b1-426f-9247-bb680e5fe0c8",       // wrong separator
        "67e5504-410b1-426f-9247-bb680e5fe0c8",       // hyphen misplaced
        "g7e55044-10b1-426f-9247-bb680e5fe0c8",       // not hex
        "{67e55044-10b1-426f-9247-bb680e5fe0c8",      // unclosed
        "urn:uuid:67e5504410b1426f9247bb680e5fe0c8",  // urn needs hyphens
        " 67e55044-10b1-426f-9247-bb680e5fe0c8",
    };
    for (auto text : bad) EXPECT_FALSE(Uuid::parse(text).has_value()) << text;
}

TEST(UuidTest, RandomV4HasVersionAndVariantBits) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        auto text = Uuid::random_v4().value().to_string();
        ASSERT_EQ(text.size(), 36u);
        EXPECT_EQ(text[14], '4');
        EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
        EXPECT_EQ(Uuid::parse(text).value().to_string(), text);
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 64u);
}

TEST(Sha256Test, StreamingMatchesKnownDigests) {
    EXPECT_EQ(Sha256::hex_of(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256::hex_of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Fed in uneven pieces, a million 'a's.
    Sha256 hasher;
    std::string chunk(65536, 'a');
    std::size_t left = 1000000;
    for (std::size_t piece = 1; left > 0; piece = piece * 3 + 1) {
        std::size_t n = std::min({piece, left, chunk.size()});
        hasher.update(chunk.data(), n);
        left -= n;
    }
    EXPECT_EQ(hasher.finish_hex(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256Test, RawDigestAndPkceChallenge) {
    EXPECT_EQ(to_hex(Sha256::digest_of("abc")), Sha256::hex_of("abc"));
    // The verifier and challenge of RFC 7636, appendix B.
    EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Base64UrlTest, EncodesWithoutPaddingInTheUrlSafeAlphabet) {
    // RFC 4648's vectors, then the two characters that differ from Base64.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},           {"f", "Zg"},          {"fo", "Zm8"},          {"foo", "Zm9v"},
        {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "-_8"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(base64url(bytes), text) << text;
}

TEST(Sha256Test, FormAndComparison) {
    std::string lower = Sha256::hex_of("abc");
    std::string upper = lower;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(is_sha256_hex(lower));
    EXPECT_TRUE(is_sha256_hex(upper));
    EXPECT_TRUE(sha256_equal(lower, upper));
    EXPECT_FALSE(is_sha256_hex(lower.substr(1)));
    EXPECT_FALSE(is_sha256_hex(lower + "0"));
    EXPECT_FALSE(is_sha256_hex("g" + lower.substr(1)));
    EXPECT_FALSE(sha256_equal(lower, Sha256::hex_of("abd")));
}

}  // namespace
}  // namespace morvane
