#include <gtest/gtest.h>

#include "core/semver.hpp"

namespace morvane {
namespace {

TEST(SemVerTest, ParsesExactlyTheStandardSyntax) {
    const char* valid[] = {"0.0.0",
                           "1.2.3",
                           "10.20.30",
                           "1.0.0-alpha",
                           "1.0.0-alpha.1",
                           "1.0.0-0.3.7",
                           "1.0.0-x.7.z.92",
                           "1.0.0-x-y-z.--",
                           "1.0.0+20130313144700",
                           "1.0.0-beta+exp.sha.5114f85",
                           "1.0.0+21AF26D3----117B344092BD",
                           "1.0.0+001",
                           "18446744073709551615.0.0"};
    for (auto text : valid) EXPECT_TRUE(SemVer::parse(text).has_value()) << text;

    const char* invalid[] = {"",
                             "1",
                             "1.2",
                             "1.2.3.4",
                             "v1.2.3",
                             " 1.2.3",
                             "1.2.3 ",
                             "01.2.3",
                             "1.02.3",
                             "1.2.03",
                             "1.2.3-01",
                             "1.2.3-",
                             "1.2.3+",
                             "1.2.3-a..b",
                             "1.2.3+a..b",
                             "1.2.3-a_b",
                             "1.2.-3",
                             "a.b.c",
                             "18446744073709551616.0.0",
                             "build-7",
                             "1.2.3-beta!"};
    for (auto text : invalid) EXPECT_FALSE(SemVer::parse(text).has_value()) << '"' << text << '"';
}

TEST(SemVerTest, PrecedenceFollowsTheStandard) {
    // Each is strictly older than the next.
    const char* ordered[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                             "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                             "1.0.1",        "1.1.0",         "1.10.0",           "2.0.0"};
    for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
        auto a = SemVer::parse(ordered[i]).value();
        auto b = SemVer::parse(ordered[i + 1]).value();
        EXPECT_LT(a, b) << ordered[i] << " < " << ordered[i + 1];
        EXPECT_GT(b, a);
    }
    // Numeric identifiers sort before alphanumeric ones, by value not by text.
    EXPECT_LT(SemVer::parse("1.0.0-2").value(), SemVer::parse("1.0.0-10").value());
    EXPECT_LT(SemVer::parse("1.0.0-999").value(), SemVer::parse("1.0.0-a").value());
    EXPECT_LT(SemVer::parse("1.0.0-1a").value(), SemVer::parse("1.0.0-a").value());
}

TEST(SemVerTest, BuildMetadataOnlyBreaksTies) {
    EXPECT_LT(SemVer::parse("1.0.0").value(), SemVer::parse("1.0.0+1").value());
    EXPECT_LT(SemVer::parse("1.0.0+2").value(), SemVer::parse("1.0.0+10").value());
    EXPECT_LT(SemVer::parse("1.0.0-rc.1+zzz").value(), SemVer::parse("1.0.0+aaa").value());
    EXPECT_EQ(SemVer::parse("1.0.0+x").value(), SemVer::parse("1.0.0+x").value());
}

TEST(SemVerTest, NewerVersionDecision) {
    struct Case {
        const char* candidate;
        const char* installed;
        bool newer;
    };
    const Case cases[] = {
        {"1.1.0", "1.0.0", true},      {"1.0.0", "1.1.0", false},      {"1.0.0", "1.0.0", false},
        {"1.0.0", "1.0.0-rc.1", true}, {"1.0.0-rc.1", "1.0.0", false}, {"build-8", "build-7", true},
        {"build-7", "build-8", true},  {"build-7", "build-7", false},  {"1.0.0", "v1.0.0", true},
        {"v1.0.0", "v1.0.0", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_newer_version(c.candidate, c.installed), c.newer) << c.candidate << " vs " << c.installed;
    }
}

}  // namespace
}  // namespace morvane
