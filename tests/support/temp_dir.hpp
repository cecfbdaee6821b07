#pragma once

#include <filesystem>
#include <random>
#include <string>

namespace morvane::testing {

// A fresh folder for one test, removed with everything in it.
class TempDir {
public:
    TempDir() {
        // A new name of our own, on either system: creating it fails when it
        // exists. Six characters, as mkdtemp makes them: the folder may hold a
        // local socket, whose whole path must stay short.
        static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        std::random_device random;
        std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
        const auto base = std::filesystem::temp_directory_path();
        do {
            std::string name = "morvane-test.";
            for (int i = 0; i < 6; ++i) name += kAlphabet[pick(random)];
            path_ = base / name;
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
