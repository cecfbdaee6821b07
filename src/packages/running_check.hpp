#pragma once

#include <functional>

#include "registry/registry.hpp"

namespace morvane {

// Whether an installed product's program runs now. Only the launcher's own
// checks know; an installation in use is neither replaced nor removed.
using RunningCheck = std::function<bool(const InstalledProduct&)>;

}  // namespace morvane
