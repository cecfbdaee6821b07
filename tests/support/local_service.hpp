// The local service on a port the system chooses, with its own data folder,
// for end-to-end tests of the launcher binaries. While it runs, the launcher
// programs a test starts (test builds) find it through
// MORVANE_TEST_API_BASE_URL.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <memory>

#include "support/process_support.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace morvane::testing {

class LocalService {
public:
    explicit LocalService(const std::filesystem::path& data, bool test_controls = false) {
        auto started = launch_testing::ServiceProcess::start(data, test_controls);
        if (!started) return;
        process_.emplace(std::move(*started));
        env_.set("MORVANE_TEST_API_BASE_URL", process_->base_url().c_str());
    }
    bool ready() const { return process_.has_value(); }
    int port() const { return process_->port(); }

private:
    std::optional<launch_testing::ServiceProcess> process_;
    ScopedEnv env_;
};

// A test with a fresh folder and the local service started for it, its data
// in the folder's "service".
class LocalServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        service = std::make_unique<LocalService>(dir / "service");
        ASSERT_TRUE(service->ready()) << "the local service did not start";
    }

    TempDir dir;
    std::unique_ptr<LocalService> service;
};

}  // namespace morvane::testing
