// The local service on the port this build's launcher is compiled to use,
// with its own data folder, for end-to-end tests of the launcher binaries.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "core/build_config.hpp"
#include "support/child.hpp"

namespace morvane::testing {

inline std::string compiled_in_port() {
    std::string url = build_config::kApiBaseUrl;
    auto colon = url.rfind(':');
    return url.substr(colon + 1, url.find('/', colon) - colon - 1);
}

class LocalService {
public:
    explicit LocalService(const std::filesystem::path& data, bool test_controls = false) {
        std::vector<std::string> argv = {DEVSERVICE_PATH, "--port", compiled_in_port(), "--data", data.string()};
        if (test_controls) argv.push_back("--test-controls");
        child_ = std::make_unique<Child>(argv);
        while (auto line = child_->read_line(std::chrono::seconds(30))) {
            if (line->starts_with("listening on ")) {
                ready_ = true;
                break;
            }
        }
    }
    ~LocalService() {
        if (child_ && child_->started()) kill(child_->pid(), SIGTERM);
    }
    bool ready() const { return ready_; }

private:
    std::unique_ptr<Child> child_;
    bool ready_ = false;
};

}  // namespace morvane::testing
