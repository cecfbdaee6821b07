// The installations (and updates) running in this process, by product, so
// that one can be cancelled from another command or from Ctrl-C. The only
// shared state besides the session and the launch state.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "core/cancellation.hpp"

namespace morvane {

class RunningInstallations {
public:
    // One installation's place in the list, for as long as it runs.
    class Entry {
    public:
        Entry(Entry&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)),
              id_(other.id_),
              cancellation_(std::move(other.cancellation_)) {}
        Entry& operator=(Entry&&) = delete;
        ~Entry();

        const Cancellation& cancellation() const { return *cancellation_; }

    private:
        friend class RunningInstallations;
        Entry(RunningInstallations* owner, std::uint64_t id, std::shared_ptr<Cancellation> cancellation)
            : owner_(owner), id_(id), cancellation_(std::move(cancellation)) {}
        RunningInstallations* owner_;
        std::uint64_t id_;
        std::shared_ptr<Cancellation> cancellation_;
    };

    RunningInstallations() = default;
    RunningInstallations(const RunningInstallations&) = delete;
    RunningInstallations& operator=(const RunningInstallations&) = delete;

    [[nodiscard]] Entry start(const std::string& product_id);

    // Cancels every installation of the product running now and waits until
    // each has ended; at once when none runs.
    void cancel(const std::string& product_id);

private:
    struct Running {
        std::string product_id;
        std::shared_ptr<Cancellation> cancellation;
    };
    void end(std::uint64_t id);

    std::mutex mutex_;
    std::condition_variable ended_;
    std::map<std::uint64_t, Running> running_;
    std::uint64_t next_id_ = 1;
};

}  // namespace morvane
