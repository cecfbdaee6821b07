// The one line in which the terminal shows a failure: the same message, code
// and reason that the interface shows for the same error value, so a player
// can quote either to support.
#pragma once

#include <string>
#include <string_view>

#include "core/errors.hpp"
#include "core/json.hpp"

namespace morvane::cli {

inline constexpr std::string_view kDefaultFallback = "Не удалось выполнить операцию.";

// Reads a command's error value, a record or a text, as the interface does.
CommandError describe_error(const Json& error, std::string_view fallback = kDefaultFallback);

// "message (код: CODE; причина: details)", or without the reason when there is none.
std::string format_error(const CommandError& error);

}  // namespace morvane::cli
