// What launcher runs that died left half-done, settled when a launcher
// starts: an interrupted installation is undone or finished, an interrupted
// removal finished, their staging and backup folders removed.
#pragma once

#include <string>
#include <vector>

namespace morvane {

// Never stops the start: what could not be settled is answered, one line
// each, for the host to show, and is tried again at the next start and
// before the next installation of that product.
std::vector<std::string> recover_interrupted_work();

}  // namespace morvane
