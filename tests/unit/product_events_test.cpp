// What the interface hears about one product's transfer and installation.
#include <gtest/gtest.h>

#include <cstdint>

#include "commands/product_events.hpp"
#include "support/recording_events.hpp"

namespace morvane {
namespace {

TEST(ProductEventsTest, TransfersBecomeDownloadProgress) {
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
    for (const auto& c : cases) {
        testing::RecordingEvents events;
        ProductEvents product(events, "product-1");
        ASSERT_TRUE(product.transferred(c.done, c.total).has_value());
        auto seen = events.events();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].first, "download-progress");
        EXPECT_EQ(json::to_text(seen[0].second),
                  R"({"productId":"product-1","downloadedBytes":)" + std::to_string(c.done) + R"(,"totalBytes":)" +
                      std::to_string(c.total) + R"(,"percent":)" + std::to_string(c.percent) + "}")
            << c.done << "/" << c.total;
    }
}

TEST(ProductEventsTest, PhasesBecomeInstallationProgressAndRefusalsComeBack) {
    testing::RecordingEvents events;
    ProductEvents product(events, "product-1");
    ASSERT_TRUE(product.phase("extracting").has_value());
    EXPECT_EQ(json::to_text(events.events().at(0).second), R"({"productId":"product-1","phase":"extracting"})");
    EXPECT_EQ(events.events().at(0).first, "installation-progress");

    events.refuse_with = "the window is gone";
    EXPECT_EQ(product.transferred(1, 2).error(), "the window is gone");
    EXPECT_EQ(product.phase("verifying").error(), "the window is gone");
}

}  // namespace
}  // namespace morvane
