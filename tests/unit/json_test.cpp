#include <gtest/gtest.h>

#include "core/json.hpp"

namespace morvane {
namespace {

TEST(StrictJsonTest, RejectsWhatAStrictReaderMust) {
    struct Case {
        const char* text;
        const char* error_part;
    };
    const Case cases[] = {
        {R"({"a":1,"a":2})", "duplicate member `a`"},
        {R"({"outer":{"x":1,"x":1}})", "duplicate member `x`"},
        {R"([{"x":1},{"x":1,"y":{"x":2,"y":3,"y":4}}])", "duplicate member `y`"},
        {R"({"a":1} x)", "parse error"},
        {R"({"a":1}{"b":2})", "parse error"},
        {"", "parse error"},
        {"{\"a\":\"\xff\"}", "parse error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = json::parse_strict(c.text);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_NE(parsed.error().find(c.error_part), std::string::npos) << parsed.error();
        EXPECT_EQ(parsed.error().find("[json.exception"), std::string::npos);
    }
}

TEST(StrictJsonTest, AcceptsSurroundingWhitespaceAndSameKeysInSiblings) {
    auto parsed = json::parse_strict(" \n{\"a\":{\"x\":1},\"b\":{\"x\":2}}\t\r\n");
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ((*parsed)["b"]["x"], 2);
}

TEST(StrictJsonTest, MemberTypesAreChecked) {
    auto parsed = json::parse_strict(
        R"({"s":"x","n":5,"neg":-1,"frac":1.5,"whole_float":2.0,"big":256,"b":true,"nul":null,"u":"extra"})");
    ASSERT_TRUE(parsed.has_value());
    auto r = json::ObjectReader::of(*parsed);
    ASSERT_TRUE(r.has_value());

    EXPECT_EQ(r->string("s").value(), "x");
    EXPECT_EQ(r->u64("n").value(), 5u);
    EXPECT_EQ(r->u8("n").value(), 5u);
    EXPECT_TRUE(r->boolean("b").value());
    EXPECT_FALSE(r->optional_string("nul").value().has_value());
    EXPECT_FALSE(r->optional_string("absent").value().has_value());

    struct Bad {
        std::expected<std::uint64_t, std::string> got;
        const char* error;
    };
    const Bad bad[] = {
        {r->u64("neg"), "invalid value: integer `-1`, expected an unsigned 64-bit integer at member `neg`"},
        {r->u64("frac"), "invalid type: floating point `1.5`, expected an unsigned 64-bit integer at member `frac`"},
        {r->u64("whole_float"),
         "invalid type: floating point `2.0`, expected an unsigned 64-bit integer at member `whole_float`"},
        {r->u64("s"), "invalid type: string \"x\", expected an unsigned 64-bit integer at member `s`"},
        {r->u64("absent"), "missing member `absent`"},
    };
    for (const auto& b : bad) {
        ASSERT_FALSE(b.got.has_value());
        EXPECT_EQ(b.got.error(), b.error);
    }
    EXPECT_EQ(r->u8("big").error(), "invalid value: integer `256`, expected an integer from 0 to 255 at member `big`");
    EXPECT_EQ(r->string("n").error(), "invalid type: integer `5`, expected a string at member `n`");
    EXPECT_EQ(r->boolean("s").error(), "invalid type: string \"x\", expected a boolean at member `s`");
    EXPECT_EQ(r->optional_string("b").error(), "invalid type: boolean `true`, expected a string at member `b`");
    EXPECT_EQ(r->object("s").error(), "invalid type: string \"x\", expected a map at member `s`");
    EXPECT_EQ(r->array("n").error(), "invalid type: integer `5`, expected a sequence at member `n`");
}

TEST(StrictJsonTest, WritingKeepsMemberOrderAndRepairsBadText) {
    Json record = Json::object();
    record["zeta"] = 1;
    record["alpha"] = "ж";
    record["bad"] = std::string("a\xff");
    EXPECT_EQ(json::to_text(record), "{\"zeta\":1,\"alpha\":\"ж\",\"bad\":\"a\xEF\xBF\xBD\"}");
}

}  // namespace
}  // namespace morvane
