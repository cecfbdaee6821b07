// The wall-clock time as the player reads it, for names the player will see
// (a kept backup, a file set aside).
#pragma once

#include <ctime>
#include <string>

namespace morvane {

// The local time at `when`, formatted as std::strftime does.
std::string local_time_text(std::time_t when, const char* format);

}  // namespace morvane
