#pragma once

#include <string>
#include <string_view>

namespace morvane {

// The standard reason phrase, or empty for a code that has none.
std::string_view reason_phrase(long status);

// "401 Unauthorized"; "599 <unknown status code>" when there is no phrase.
std::string status_text(long status);

}  // namespace morvane
