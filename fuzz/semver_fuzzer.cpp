// SemVer: an accepted text is its own canonical form, and precedence is a
// total order that agrees with is_newer_version. The input holds up to three
// versions separated by newlines.
#include <cstdint>
#include <string>
#include <vector>

#include "check.hpp"
#include "core/semver.hpp"

using morvane::SemVer;
using morvane::fuzz::check;

namespace {

// The first identifier of a list takes the - or + and the later ones a dot, so 1, 2, 3 with
// pre-release alpha, 1 and build 7 gives 1.2.3-alpha.1+7. An empty list adds nothing, not even its
// sign.
std::string format(const SemVer& v) {
    std::string text = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
    for (std::size_t i = 0; i < v.pre_release.size(); ++i) text += (i == 0 ? "-" : ".") + v.pre_release[i];
    for (std::size_t i = 0; i < v.build.size(); ++i) text += (i == 0 ? "+" : ".") + v.build[i];
    return text;
}

bool identifier_characters(const std::string& part) {
    if (part.empty()) return false;
    for (char c : part) {
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        if (!ok) return false;
    }
    return true;
}

// Also true for an empty part, so the answer means "digits" only once identifier_characters has
// ruled out emptiness.
bool numeric(const std::string& part) { return part.find_first_not_of("0123456789") == std::string::npos; }

void check_one(std::string_view text, const SemVer& v) {
    // Comparing texts rather than fields catches forms that must be refused: were 01.2.3 accepted,
    // it would format as 1.2.3 and fail here.
    check(format(v) == text, "an accepted version formats back to its own text");
    auto again = SemVer::parse(format(v));
    check(again && *again == v, "a formatted version parses to the same version");
    for (const auto& part : v.pre_release) {
        check(identifier_characters(part), "pre-release identifiers are non-empty [0-9A-Za-z-]");
        // 0 passes and 01 fails; 0a is not numeric, so its leading zero is allowed.
        check(!numeric(part) || part == "0" || part[0] != '0', "numeric pre-release identifiers have no leading zero");
    }
    for (const auto& part : v.build) check(identifier_characters(part), "build identifiers are non-empty [0-9A-Za-z-]");
    check(!morvane::is_newer_version(text, text), "a version is not newer than itself");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = morvane::fuzz::as_text(data, size);
    std::vector<std::string_view> texts;
    // With no newline left, substr takes the rest and the loop ends, so empty input still gives
    // one empty text. Whatever follows the third newline is ignored.
    while (texts.size() < 3) {
        auto newline = input.find('\n');
        texts.push_back(input.substr(0, newline));
        if (newline == std::string_view::npos) break;
        input.remove_prefix(newline + 1);
    }

    std::vector<SemVer> versions;
    std::vector<std::string_view> accepted;
    for (auto text : texts) {
        auto v = SemVer::parse(text);
        if (!v) continue;
        // Must run before the move below, which takes the lists out of v. versions and accepted
        // grow together, so one index finds a version and its text.
        check_one(text, *v);
        versions.push_back(std::move(*v));
        accepted.push_back(text);
    }

    for (std::size_t i = 0; i < versions.size(); ++i) {
        for (std::size_t j = 0; j < versions.size(); ++j) {
            auto forward = versions[i] <=> versions[j];
            auto backward = versions[j] <=> versions[i];
            check((forward < 0) == (backward > 0) && (forward == 0) == (backward == 0), "precedence is antisymmetric");
            // Stricter than plain SemVer precedence: 1.0.0+a and 1.0.0+b must not compare equal,
            // so build identifiers have to take part in the order.
            check((forward == 0) == (accepted[i] == accepted[j]), "only equal texts compare equal");
            check(morvane::is_newer_version(accepted[i], accepted[j]) == (forward > 0),
                  "is_newer_version follows precedence for two versions");
        }
    }
    if (versions.size() == 3) {
        const auto &a = versions[0], &b = versions[1], &c = versions[2];
        if (a < b && b < c) check(a < c, "precedence is transitive");
        if (a > b && b > c) check(a > c, "precedence is transitive");
    }
    // Not both versions: any difference in the texts counts as newer.
    if (texts.size() >= 2 && (!SemVer::parse(texts[0]) || !SemVer::parse(texts[1])))
        check(morvane::is_newer_version(texts[0], texts[1]) == (texts[0] != texts[1]),
              "without two versions, any change is newer");
    return 0;
}
