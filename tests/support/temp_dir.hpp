#pragma once

#include <filesystem>
#include <random>
#include <string>

namespace morvane::testing {

// A fresh folder for one test, removed with everything in it.
class TempDir {
public:
    TempDir() {
        // A new name of our own, on either system: creating it fails when it exists.
        std::random_device random;
        const auto base = std::filesystem::temp_directory_path();
        do {
            path_ = base / ("morvane-test." + std::to_string(random()) + std::to_string(random()));
        } while (!std::filesystem::create_directory(path_));
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

}  // namespace morvane::testing
