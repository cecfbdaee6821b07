// The local service on a port the system chooses, with its own data folder,
// for end-to-end tests of the launcher binaries. While it runs, the launcher
// programs a test starts (test builds) find it through
// MORVANE_TEST_API_BASE_URL.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "support/child.hpp"
#include "support/scoped_env.hpp"

namespace morvane::testing {

class LocalService {
public:
    explicit LocalService(const std::filesystem::path& data, bool test_controls = false) {
        std::vector<std::string> argv = {DEVSERVICE_PATH, "--port", "0", "--data", data.string()};
        if (test_controls) argv.push_back("--test-controls");
        child_ = std::make_unique<Child>(argv);
        constexpr std::string_view kListening = "listening on ";
        while (auto line = child_->read_line(std::chrono::seconds(30))) {
            if (line->starts_with(kListening)) {
                base_url_ = line->substr(kListening.size());
                port_ = std::stoi(base_url_.substr(base_url_.rfind(':') + 1));
                env_.set("MORVANE_TEST_API_BASE_URL", base_url_.c_str());
                break;
            }
        }
    }
    ~LocalService() {
        if (child_ && child_->started()) kill(child_->pid(), SIGTERM);
    }
    bool ready() const { return port_ != 0; }
    int port() const { return port_; }
    const std::string& base_url() const { return base_url_; }

private:
    std::unique_ptr<Child> child_;
    std::string base_url_;
    int port_ = 0;
    ScopedEnv env_;
};

}  // namespace morvane::testing
