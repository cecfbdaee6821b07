#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace morvane {

// A lock whose waiters are served in the order they arrived, so that
// launches issued together run one after the other instead of racing.
class FairMutex {
public:
    void lock() {
        std::unique_lock guard(mutex_);
        std::uint64_t ticket = next_ticket_++;
        turn_changed_.wait(guard, [&] { return serving_ == ticket; });
    }
    void unlock() {
        {
            std::lock_guard guard(mutex_);
            ++serving_;
        }
        turn_changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable turn_changed_;
    std::uint64_t next_ticket_ = 0;
    std::uint64_t serving_ = 0;
};

}  // namespace morvane
