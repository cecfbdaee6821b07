// The one line in which the terminal shows a failure: the same message, code
// and reason that the interface shows for the same error value, so a player
// can quote either to support.
#pragma once

#include <string>
#include <string_view>

#include "commands/dispatcher.hpp"

namespace morvane::cli {

inline constexpr std::string_view kDefaultFallback = "Не удалось выполнить операцию.";

// Reads a failed answer as the interface reads its error value: a record as
// it is; a text with the code its typed failure carries, or else the first
// code-like word of the text.
CommandError describe_error(const Answer& answer, std::string_view fallback = kDefaultFallback);

// "message (код: CODE; причина: details)", or without the reason when there is none.
std::string format_error(const CommandError& error);

}  // namespace morvane::cli
