// The local service's sample catalog as the tests address it: its fixed
// product ids, and what installing the modification looks like on `serve`.
#pragma once

#include <filesystem>
#include <string>

#include "core/json.hpp"

namespace morvane::testing {

inline const std::string kMorvId = "574bd369-00b0-44cf-b628-448fd38215cc";
inline const std::string kReplaysId = "49823fce-9fa4-4891-af9e-37b3608313c1";

// install_product's arguments for the modification in the given version, into
// the chosen (game) folder.
inline Json replays_install_args(const std::string& version, const std::filesystem::path& folder) {
    return Json{{"request",
                 {{"productId", kReplaysId},
                  {"productIdentifier", "replays"},
                  {"version", version},
                  {"selectedDirectory", folder.string()}}}};
}

// An "installation-progress" line of `serve` in the phase, of the product when
// one is named.
inline bool is_install_phase(const Json& event, const std::string& phase, const std::string& product = {}) {
    return event["event"] == "installation-progress" && event["payload"]["phase"] == phase &&
           (product.empty() || event["payload"]["productId"] == product);
}

}  // namespace morvane::testing
