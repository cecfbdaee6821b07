#pragma once

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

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
        // A child that worked in the folder may still hold it for a moment
        // after it was seen to end (Windows refuses to remove a folder in
        // use; Wine lets go of an ended program's one shortly after), so
        // the removal is tried again for a while.
        std::error_code error;
        for (int attempt = 0; attempt < 25; ++attempt) {
            std::filesystem::remove_all(path_, error);
            if (!std::filesystem::exists(path_, error)) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

}  // namespace morvane::testing
