// Trying a step again that failed only because another program held a file
// for a moment. Windows refuses to move or remove a folder while a file in
// it is open without delete sharing: its virus scanner and search indexer
// open freshly written files for a moment, and a program running from a
// folder holds it until it ends. So the moves and removals of the
// launcher's own folders there are tried again for about two seconds in
// all: after 10 ms, then each wait twice the one before, the last cut to
// what is left. Nothing else is retried.
#pragma once

#include <algorithm>
#include <chrono>

namespace morvane::platform {

inline constexpr std::chrono::milliseconds kFirstRetryWait{10};
inline constexpr std::chrono::milliseconds kRetryWaitInAll{2000};

// Runs `attempt` (answering a std::expected) until it succeeds, fails with
// an error that `held` does not take for a brief hold, or the waits have
// reached kRetryWaitInAll; `sleep` waits the time it is given. Answers the
// last attempt's result, so a hold that outlasts the waits fails with the
// system's own error.
template <class Attempt, class Held, class Sleep>
auto retry_while_held(Attempt&& attempt, Held&& held, Sleep&& sleep) -> decltype(attempt()) {
    std::chrono::milliseconds waited{0};
    std::chrono::milliseconds wait = kFirstRetryWait;
    while (true) {
        auto result = attempt();
        if (result || !held(result.error()) || waited >= kRetryWaitInAll) return result;
        const auto pause = std::min(wait, kRetryWaitInAll - waited);
        sleep(pause);
        waited += pause;
        wait *= 2;
    }
}

}  // namespace morvane::platform
