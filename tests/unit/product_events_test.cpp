// What the interface hears about one product's transfer, installation and check.
#include <gtest/gtest.h>

#include <cstdint>

#include "commands/product_events.hpp"
#include "support/recording_events.hpp"

namespace morvane {
namespace {

TEST(ProductEventsTest, TransfersAndChecksBecomeByteProgress) {
    struct Case {
        std::uint64_t done, total, percent;
    };
    const Case cases[] = {
        {0, 300000, 0},
        {2999, 300000, 0},
        {3000, 300000, 1},
        {300000, 300000, 100},
        {0, 0, 100},  // an empty archive is complete at once
        {UINT64_MAX, UINT64_MAX, 100},
        {UINT64_MAX / 2, UINT64_MAX, 49},  // no overflow on the way to a percent
    };
    struct Kind {
        Progress (*make)(std::uint64_t, std::uint64_t);
        const char* event;
        const char* done_key;
    };
    const Kind kinds[] = {
        {Progress::transferred, "download-progress", "downloadedBytes"},
        {Progress::checked, "verification-progress", "verifiedBytes"},
    };
    for (const auto& kind : kinds) {
        for (const auto& c : cases) {
            testing::RecordingEvents events;
            ProductEvents product(events, "product-1");
            ASSERT_TRUE(product.progress(kind.make(c.done, c.total)).has_value());
            auto seen = events.events();
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0].first, kind.event);
            EXPECT_EQ(json::to_text(seen[0].second), R"({"productId":"product-1",")" + std::string(kind.done_key) +
                                                         R"(":)" + std::to_string(c.done) + R"(,"totalBytes":)" +
                                                         std::to_string(c.total) + R"(,"percent":)" +
                                                         std::to_string(c.percent) + "}")
                << kind.event << " " << c.done << "/" << c.total;
        }
    }
}

TEST(ProductEventsTest, PhasesBecomeInstallationProgressAndRefusalsComeBack) {
    testing::RecordingEvents events;
    ProductEvents product(events, "product-1");
    ASSERT_TRUE(product.progress(Progress::entering("extracting")).has_value());
    EXPECT_EQ(json::to_text(events.events().at(0).second), R"({"productId":"product-1","phase":"extracting"})");
    EXPECT_EQ(events.events().at(0).first, "installation-progress");

    events.refuse_with = "the window is gone";
    EXPECT_EQ(product.progress(Progress::transferred(1, 2)).error(), "the window is gone");
    EXPECT_EQ(product.progress(Progress::checked(1, 2)).error(), "the window is gone");
    EXPECT_EQ(product.progress(Progress::entering("verifying")).error(), "the window is gone");
}

}  // namespace
}  // namespace morvane
