#include "platform/windows/path_walk.hpp"

#include <windows.h>

#include <algorithm>

namespace morvane::platform::windows {
namespace {

bool is_ascii_letter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

bool same_ignoring_ascii_case(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        wchar_t x = a[i] >= L'a' && a[i] <= L'z' ? a[i] - 32 : a[i];
        wchar_t y = b[i] >= L'a' && b[i] <= L'z' ? b[i] - 32 : b[i];
        if (x != y) return false;
    }
    return true;
}

// The text read one name at a time. A path in the long form "\\?\" goes to
// the file system as it is written, where only "\" separates; in every other
// form the system takes "/" for "\" first.
class Names {
public:
    Names(std::wstring_view text, bool literal) : text_(text), literal_(literal) {}
    bool separator(wchar_t c) const { return c == L'\\' || (!literal_ && c == L'/'); }
    bool at_end() const { return at_ >= text_.size(); }
    // The name up to the next separator, which is passed over.
    std::wstring_view next() {
        std::size_t start = at_;
        while (at_ < text_.size() && !separator(text_[at_])) ++at_;
        std::wstring_view name = text_.substr(start, at_ - start);
        if (at_ < text_.size()) ++at_;
        return name;
    }

private:
    std::wstring_view text_;
    bool literal_;
    std::size_t at_ = 0;
};

// A share's root: its server and its name, neither empty.
bool take_share(Names& names, std::wstring& root) {
    std::wstring_view server = names.next();
    std::wstring_view share = names.next();
    if (server.empty() || share.empty()) return false;
    root.append(server).append(L"\\").append(share).append(L"\\");
    return true;
}

}  // namespace

std::optional<PathWalk> path_walk(std::wstring_view path) {
    auto starts_device = [&](wchar_t mark) {
        return path.size() >= 4 && path[0] == L'\\' && path[1] == L'\\' && path[2] == mark && path[3] == L'\\';
    };
    PathWalk walk;
    std::optional<Names> names;
    if (starts_device(L'?') || starts_device(L'.')) {
        // "\\?\C:\", "\\?\Volume{...}\", "\\?\UNC\server\share\", and the same after "\\.\".
        walk.root = std::wstring(path.substr(0, 4));
        names.emplace(path.substr(4), path[2] == L'?');
        std::wstring_view device = names->next();
        if (device.empty()) return std::nullopt;
        walk.root.append(device).append(L"\\");
        if (same_ignoring_ascii_case(device, L"UNC") && !take_share(*names, walk.root)) return std::nullopt;
    } else if (path.size() >= 2 && (path[0] == L'\\' || path[0] == L'/') && (path[1] == L'\\' || path[1] == L'/')) {
        walk.root = L"\\\\";
        names.emplace(path.substr(2), false);
        if (!take_share(*names, walk.root)) return std::nullopt;
    } else if (path.size() >= 3 && is_ascii_letter(path[0]) && path[1] == L':' &&
               (path[2] == L'\\' || path[2] == L'/')) {
        walk.root = std::wstring(path.substr(0, 2)) + L"\\";
        names.emplace(path.substr(3), false);
    } else {
        return std::nullopt;
    }
    while (!names->at_end()) {
        std::wstring_view name = names->next();
        if (name.empty() || name == L".") continue;
        if (name == L"..") return std::nullopt;
        walk.names.emplace_back(name);
    }
    return walk;
}

namespace {

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool is_drive_absolute(std::wstring_view path) {
    return path.size() >= 3 && is_ascii_letter(path[0]) && path[1] == L':' && is_separator(path[2]);
}

bool is_share(std::wstring_view path) { return path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]); }

// An absolute path in the ordinary forms, ".." taken back as the system
// takes it back.
std::optional<std::wstring> long_form_of_absolute(std::wstring_view path) {
    std::wstring root;
    std::size_t at = 0;
    if (is_share(path)) {
        Names names(path.substr(2), false);
        if (!take_share(names, root)) return std::nullopt;
        root.insert(0, L"\\\\?\\UNC\\");
        // What the share's two names took, separators included.
        std::size_t seen = 0;
        at = 2;
        while (at < path.size() && seen < 2) {
            if (is_separator(path[at])) ++seen;
            ++at;
        }
    } else {
        root = L"\\\\?\\" + std::wstring(path.substr(0, 2)) + L"\\";
        at = 3;
    }
    Names names(path.substr(std::min(at, path.size())), false);
    std::vector<std::wstring_view> kept;
    while (!names.at_end()) {
        std::wstring_view name = names.next();
        if (name.empty() || name == L".") continue;
        if (name == L"..") {
            if (kept.empty()) return std::nullopt;
            kept.pop_back();
            continue;
        }
        kept.push_back(name);
    }
    // As the system's own normalisation does, the last name loses its
    // trailing dots and spaces unless a separator follows it.
    if (!kept.empty() && !is_separator(path.back())) {
        std::wstring_view& last = kept.back();
        while (!last.empty() && (last.back() == L'.' || last.back() == L' ')) last.remove_suffix(1);
        if (last.empty()) kept.pop_back();
    }
    std::wstring result = root;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) result.push_back(L'\\');
        result.append(kept[i]);
    }
    return result;
}

}  // namespace

std::optional<std::wstring> long_form(std::wstring_view path, std::wstring_view current_folder) {
    auto starts_device = [&](wchar_t mark) {
        return path.size() >= 4 && path[0] == L'\\' && path[1] == L'\\' && path[2] == mark && path[3] == L'\\';
    };
    if (starts_device(L'?') || starts_device(L'.')) return std::wstring(path);
    if (is_share(path) || is_drive_absolute(path)) return long_form_of_absolute(path);
    // Relative forms need a current folder in an ordinary absolute form.
    std::wstring base(current_folder);
    if (base.starts_with(L"\\\\?\\UNC\\")) {
        base = L"\\\\" + base.substr(8);
    } else if (base.starts_with(L"\\\\?\\")) {
        base = base.substr(4);
    }
    if (!is_share(base) && !is_drive_absolute(base)) return std::nullopt;
    std::wstring joined;
    if (!path.empty() && is_separator(path[0])) {
        // "\a": from the root of the current folder's drive or share.
        auto walk = path_walk(base);
        if (!walk) return std::nullopt;
        joined = walk->root + std::wstring(path.substr(1));
    } else if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == L':') {
        const bool same_drive =
            is_drive_absolute(base) && same_ignoring_ascii_case(base.substr(0, 1), path.substr(0, 1));
        joined = same_drive ? base + L"\\" + std::wstring(path.substr(2))
                            : std::wstring(path.substr(0, 2)) + L"\\" + std::wstring(path.substr(2));
    } else {
        joined = base + L"\\" + std::wstring(path);
    }
    return long_form_of_absolute(joined);
}

std::wstring long_path(const std::filesystem::path& path) {
    std::wstring current(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = ::GetCurrentDirectoryW(static_cast<DWORD>(current.size()), current.data());
        if (length == 0) {
            current.clear();
            break;
        }
        if (length < current.size()) {
            current.resize(length);
            break;
        }
        current.resize(length);
    }
    return long_form(path.native(), current).value_or(path.native());
}

std::wstring ordinary_form(std::wstring path) {
    if (path.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + path.substr(8);
    if (path.starts_with(L"\\\\?\\")) return path.substr(4);
    return path;
}

}  // namespace morvane::platform::windows
