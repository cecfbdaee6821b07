#include "core/semver.hpp"

#include <algorithm>
#include <charconv>

namespace morvane {
namespace {

bool is_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

std::optional<std::uint64_t> numeric_part(std::string_view s) {
    if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return value;
}

std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto dot = s.find('.', start);
        parts.push_back(s.substr(start, dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts;
}

// Numeric identifiers compare by value and sort before alphanumeric ones,
// which compare in ASCII order.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
    bool an = is_digits(a), bn = is_digits(b);
    if (an && bn) {
        // Equal numbers with more leading zeros (build metadata only) sort later.
        auto strip = [](const std::string& s) {
            auto nz = s.find_first_not_of('0');
            return nz == std::string::npos ? std::string_view{} : std::string_view(s).substr(nz);
        };
        auto sa = strip(a), sb = strip(b);
        if (sa.size() != sb.size()) return sa.size() <=> sb.size();
        if (auto c = sa.compare(sb); c != 0) return c <=> 0;
        return a.size() <=> b.size();
    }
    if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

std::strong_ordering compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
    }
    return a.size() <=> b.size();
}

}  // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
    SemVer v;
    std::string_view core = text;
    if (auto plus = core.find('+'); plus != std::string_view::npos) {
        for (auto id : split_dots(core.substr(plus + 1))) {
            if (!is_identifier(id)) return std::nullopt;
            v.build.emplace_back(id);
        }
        core = core.substr(0, plus);
    }
    if (auto dash = core.find('-'); dash != std::string_view::npos) {
        for (auto id : split_dots(core.substr(dash + 1))) {
            if (!is_identifier(id) || (is_digits(id) && !numeric_part(id))) return std::nullopt;
            v.pre_release.emplace_back(id);
        }
        core = core.substr(0, dash);
    }
    auto numbers = split_dots(core);
    if (numbers.size() != 3) return std::nullopt;
    auto major = numeric_part(numbers[0]), minor = numeric_part(numbers[1]), patch = numeric_part(numbers[2]);
    if (!major || !minor || !patch) return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

std::strong_ordering SemVer::operator<=>(const SemVer& other) const {
    if (auto c = major <=> other.major; c != 0) return c;
    if (auto c = minor <=> other.minor; c != 0) return c;
    if (auto c = patch <=> other.patch; c != 0) return c;
    // A release is newer than any of its pre-releases.
    if (pre_release.empty() != other.pre_release.empty())
        return pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    if (auto c = compare_identifiers(pre_release, other.pre_release); c != 0) return c;
    return compare_identifiers(build, other.build);
}

bool is_newer_version(std::string_view candidate, std::string_view installed) {
    auto a = SemVer::parse(candidate);
    auto b = SemVer::parse(installed);
    if (a && b) return *a > *b;
    return candidate != installed;
}

}  // namespace morvane
