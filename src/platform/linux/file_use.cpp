#include "platform/file_use.hpp"

namespace morvane::platform {

// unlink and rename take the name away from a file in use; whoever has it
// open keeps the file itself.
std::optional<std::filesystem::path> first_held_open(const std::vector<std::filesystem::path>&) { return std::nullopt; }

std::optional<std::string> program_using(const std::vector<std::filesystem::path>&) { return std::nullopt; }

}  // namespace morvane::platform
