// Bytes from the operating system's random generator, through whichever
// cryptographic library the build uses.
#pragma once

#include <cstdint>
#include <span>

namespace morvane {

// False when no random bytes could be had.
bool fill_random(std::span<std::uint8_t> bytes);

}  // namespace morvane
