#include "core/local_time.hpp"

namespace morvane {

std::string local_time_text(std::time_t when, const char* format) {
    std::tm parts{};
#ifdef _WIN32
    if (::localtime_s(&parts, &when) != 0) return {};
#else
    if (::localtime_r(&when, &parts) == nullptr) return {};
#endif
    char text[64];
    std::size_t length = std::strftime(text, sizeof text, format, &parts);
    return std::string(text, length);
}

}  // namespace morvane
