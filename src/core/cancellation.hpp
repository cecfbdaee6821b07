// A request to stop one long job, made from another thread. The job looks at
// it between its steps; a step that waits (a network transfer) registers a
// way to be woken, so that a stop does not wait for its next time-out.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace morvane {

class Cancellation {
public:
    // While it lives, its function is called once the job is cancelled (at
    // once if it already was). Its end waits for a call under way, so what
    // the function reaches may go right after.
    class Wake {
    public:
        Wake() = default;
        Wake(Wake&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)), id_(other.id_) {}
        Wake& operator=(Wake&& other) noexcept {
            if (this != &other) {
                reset();
                owner_ = std::exchange(other.owner_, nullptr);
                id_ = other.id_;
            }
            return *this;
        }
        ~Wake() { reset(); }
        void reset() {
            if (owner_ == nullptr) return;
            std::lock_guard lock(owner_->mutex_);
            owner_->wakes_.erase(id_);
            owner_ = nullptr;
        }

    private:
        friend class Cancellation;
        Wake(const Cancellation* owner, std::uint64_t id) : owner_(owner), id_(id) {}
        const Cancellation* owner_ = nullptr;
        std::uint64_t id_ = 0;
    };

    Cancellation() = default;
    Cancellation(const Cancellation&) = delete;
    Cancellation& operator=(const Cancellation&) = delete;

    void cancel() {
        std::lock_guard lock(mutex_);
        if (cancelled_.exchange(true)) return;
        for (auto& [id, wake] : wakes_) wake();
    }

    bool requested() const { return cancelled_.load(); }

    [[nodiscard]] Wake on_cancel(std::function<void()> wake) const {
        std::lock_guard lock(mutex_);
        if (cancelled_.load()) wake();
        std::uint64_t id = next_id_++;
        wakes_.emplace(id, std::move(wake));
        return Wake(this, id);
    }

private:
    std::atomic<bool> cancelled_ = false;
    // Waiting is no change to the request, so a job that only looks at it
    // may still be woken.
    mutable std::mutex mutex_;
    mutable std::map<std::uint64_t, std::function<void()>> wakes_;
    mutable std::uint64_t next_id_ = 1;
};

// Whether a job with this optional cancellation should stop.
inline bool cancelled(const Cancellation* cancellation) { return cancellation != nullptr && cancellation->requested(); }

}  // namespace morvane
