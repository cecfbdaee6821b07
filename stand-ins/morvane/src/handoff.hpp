// Morvane's side of the launcher's hand-off over the local channel.
#pragma once

#include <expected>
#include <string>

#include "redeem.hpp"

namespace morvane::standin {

// Connects to the channel, sends the challenge, reads the launch code,
// redeems it and reports the outcome back. Answers who Morvane signed in as,
// or why it did not.
std::expected<SignedIn, std::string> run_handoff(const std::string& channel_name);

}  // namespace morvane::standin
