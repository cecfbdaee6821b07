#include "platform/windows/path_walk.hpp"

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

}  // namespace morvane::platform::windows
