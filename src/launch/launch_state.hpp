// Remembers which Morvane process received a hand-off. A launch holds the
// lock for its whole hand-off; the running check, stop and the uninstall
// guard wait for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/fair_mutex.hpp"
#include "platform/processes.hpp"

namespace morvane {

struct TrackedProcess {
    std::string user_id;
    std::uint32_t process_id = 0;
    // The started program itself. Once it has ended its id may name another
    // process, so whether it lives is asked of it, not of the id.
    std::optional<platform::ChildProcess> process;

    bool alive() const { return process ? process->running() : platform::is_process_alive(process_id); }
};

class MorvaneLaunchState {
public:
    // Holding the guard gives access to the tracked process.
    class Guard {
    public:
        explicit Guard(MorvaneLaunchState& state) : state_(state), lock_(state.mutex_) {}
        std::optional<TrackedProcess>& tracked() { return state_.tracked_; }

    private:
        MorvaneLaunchState& state_;
        std::lock_guard<FairMutex> lock_;
    };

    Guard lock() { return Guard(*this); }

private:
    FairMutex mutex_;
    std::optional<TrackedProcess> tracked_;
};

}  // namespace morvane
