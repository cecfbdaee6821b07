// How far a long job (an installation, a repair, a check, a transfer) has
// come, as the one observer every such job reports to hears it. The commands
// layer turns each step into its event.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace morvane {

struct Progress {
    enum class Step {
        Phase,     // the job enters a phase: "downloading", "installing", "completed"
        Transfer,  // bytes of the archive received, of the authorised size
        Check,     // recorded bytes hashed again, of all the recorded bytes
    };

    Step step = Step::Phase;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::string_view phase;  // Phase only

    static Progress entering(std::string_view phase) { return {Step::Phase, 0, 0, phase}; }
    static Progress transferred(std::uint64_t done, std::uint64_t total) { return {Step::Transfer, done, total, {}}; }
    static Progress checked(std::uint64_t done, std::uint64_t total) { return {Step::Check, done, total, {}}; }
};

// A transfer is heard when its file opens, at most every 100 ms while bytes
// arrive and once the file is in place; a check once before its first
// byte, at most every 100 ms on the way and once at the end, never from two
// threads at a time. An error stops the job; its text says why.
class ProgressObserver {
public:
    virtual ~ProgressObserver() = default;
    virtual std::expected<void, std::string> progress(const Progress& progress) = 0;
};

}  // namespace morvane
