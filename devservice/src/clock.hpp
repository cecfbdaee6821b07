#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace morvane::devservice {

// Unix seconds. Tests move it forward through the test controls so that
// expiry can be checked without waiting.
class Clock {
public:
    std::int64_t now() const {
        auto real =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        return real + offset_.load();
    }
    void advance(std::int64_t seconds) { offset_ += seconds; }
    void reset() { offset_ = 0; }

    // "2024-05-01T12:00:00Z"
    static std::string rfc3339(std::int64_t unix_seconds);

private:
    std::atomic<std::int64_t> offset_{0};
};

}  // namespace morvane::devservice
