// The local service on a port the system chooses, with its own data folder,
// for end-to-end tests of the launcher binaries. While it runs, the launcher
// programs a test starts (test builds) find it through
// MORVANE_TEST_API_BASE_URL.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "support/process_support.hpp"
#include "support/scoped_env.hpp"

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

}  // namespace morvane::testing
