// How a launcher operation's failure reaches the interface: its code and details.
#pragma once

#include <gtest/gtest.h>

#include <expected>
#include <string>

#include "commands/command_error.hpp"

namespace morvane::testing {

template <class Error>
void expect_failure(const std::expected<void, Error>& outcome, const std::string& code, const std::string& details) {
    ASSERT_FALSE(outcome) << "expected " << code;
    auto record = to_command_error(LauncherError(outcome.error()));
    EXPECT_EQ(record.code, code);
    EXPECT_EQ(record.details, details);
}

}  // namespace morvane::testing
