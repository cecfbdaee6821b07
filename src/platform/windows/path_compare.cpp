#include "platform/path_compare.hpp"

#include <windows.h>

#include "platform/windows/text.hpp"

namespace morvane::platform {

std::string path_key(const std::filesystem::path& path) {
    std::filesystem::path names;
    for (const auto& part : path) {
        if (!part.empty() && part != ".") names /= part;
    }
    std::wstring text = names.make_preferred().native();
    if (text.empty()) return {};
    // Without LCMAP_LINGUISTIC_CASING the mapping follows the file system's
    // casing rules, those CompareStringOrdinal ignores case by, whatever the
    // user's language: one character for one, so the length stays.
    std::wstring upper(text.size(), L'\0');
    int length = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text.data(), static_cast<int>(text.size()),
                                 upper.data(), static_cast<int>(upper.size()), nullptr, nullptr, 0);
    if (length <= 0) return windows::narrow(text);
    upper.resize(static_cast<std::size_t>(length));
    return windows::narrow(upper);
}

}  // namespace morvane::platform
