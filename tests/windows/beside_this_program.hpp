// The tests' helper programs lie beside the test program, or in a folder
// named relative to it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/processes.hpp"

namespace morvane::testing {

inline std::filesystem::path beside_this_program(const char* relative) {
    auto self = platform::own_executable_path();
    EXPECT_TRUE(self.has_value());
    return std::filesystem::path(self.value_or(std::filesystem::path())).parent_path() / relative;
}

}  // namespace morvane::testing
