// The brief retry of a step that another program's hold on a file made
// fail, with the waits recorded instead of slept.
#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <optional>
#include <vector>

#include "platform/brief_retry.hpp"

namespace morvane {
namespace {

using std::chrono::milliseconds;

constexpr int kHeld = 32;  // the error a hold causes
constexpr int kOther = 2;  // any other error

struct Case {
    const char* what;
    std::vector<int> errors;  // what the attempts fail with before one succeeds
    bool succeeds;            // whether an attempt after those succeeds
    std::vector<long> waits;  // in milliseconds
    int attempts;
    std::optional<int> error;
};

const std::vector<long> kAllWaits{10, 20, 40, 80, 160, 320, 640, 730};

const Case kCases[] = {
    {"succeeds at once", {}, true, {}, 1, std::nullopt},
    {"held twice, then free", {kHeld, kHeld}, true, {10, 20}, 3, std::nullopt},
    {"free just before the last attempt", std::vector<int>(8, kHeld), true, kAllWaits, 9, std::nullopt},
    // About two seconds in all, then the last attempt's own error.
    {"held throughout", std::vector<int>(20, kHeld), false, kAllWaits, 9, kHeld},
    {"another error is not retried", {kOther}, false, {}, 1, kOther},
    {"held, then another error", {kHeld, kOther}, false, {10}, 2, kOther},
};

TEST(BriefRetryTest, WaitsDoubleFrom10MsToTwoSecondsInAllWhileHeld) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        int attempts = 0;
        std::vector<long> waits;
        auto result = platform::retry_while_held(
            [&]() -> std::expected<int, int> {
                int index = attempts++;
                if (index < static_cast<int>(c.errors.size())) return std::unexpected(c.errors[index]);
                if (!c.succeeds) return std::unexpected(kOther);
                return index;
            },
            [](int error) { return error == kHeld; }, [&](milliseconds wait) { waits.push_back(wait.count()); });
        EXPECT_EQ(waits, c.waits);
        EXPECT_EQ(attempts, c.attempts);
        if (c.error) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), *c.error);
        } else {
            ASSERT_TRUE(result);
            EXPECT_EQ(*result, c.attempts - 1);
        }
    }
}

}  // namespace
}  // namespace morvane
