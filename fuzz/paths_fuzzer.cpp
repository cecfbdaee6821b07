// The path rules for metadata, package entries and stored paths: an accepted
// relative path is exactly its text, made of plain names, and never leads out
// of the folder it is joined to, on paper or on disk (through
// safe_install_path, against a folder with links in it).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "check.hpp"
#include "packages/extraction.hpp"
#include "packages/manifest_checks.hpp"

using namespace morvane;
using morvane::fuzz::check;
namespace fs = std::filesystem;

namespace {

bool inside(const fs::path& base, const fs::path& candidate) {
    auto [b, c] = std::mismatch(base.begin(), base.end(), candidate.begin(), candidate.end());
    (void)c;
    return b == base.end();
}

// A folder with a link leading out of it and a link to a file inside it,
// made once per process and removed at exit.
struct Sandbox {
    fs::path root;
    fs::path base;

    Sandbox() {
        char pattern[] = "/tmp/morvane-fuzz-paths.XXXXXX";
        check(::mkdtemp(pattern) != nullptr, "a temporary folder can be made");
        root = fs::canonical(pattern);
        base = root / "base";
        fs::create_directories(base / "dir");
        fs::create_directory(root / "outside");
        fs::create_directory_symlink(root / "outside", base / "out");
        fs::create_directory_symlink("..", base / "dir" / "up");
        fs::create_symlink("/etc/hostname", base / "file-link");
    }
    ~Sandbox() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // Leaves only what the constructor made.
    void tidy() const {
        for (const auto& entry : fs::directory_iterator(base)) {
            auto name = entry.path().filename();
            if (name != "dir" && name != "out" && name != "file-link") fs::remove_all(entry.path());
        }
        for (const auto& entry : fs::directory_iterator(base / "dir"))
            if (entry.path().filename() != "up") fs::remove_all(entry.path());
    }
};

void check_on_disk(const Sandbox& sandbox, const fs::path& relative) {
    auto placed = safe_install_path(sandbox.base, relative);
    if (placed) {
        check(inside(sandbox.base, *placed), "safe_install_path stays in its base");
        std::error_code error;
        fs::path parent = fs::canonical(placed->parent_path(), error);
        check(!error && inside(sandbox.base, parent), "the folders made for a path stay in the base");
        check(!fs::is_symlink(*placed), "safe_install_path never answers a link");
    }
    check(fs::is_empty(sandbox.root / "outside"), "nothing is made through a link out of the base");
    sandbox.tidy();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Sandbox sandbox;
    std::string_view text = morvane::fuzz::as_text(data, size);

    auto segment = safe_segment(text);
    check(segment.has_value() == is_safe_segment(text), "safe_segment and is_safe_segment agree");
    if (segment) {
        check(*segment == text, "a safe segment is its text");
        // Separators are the path rule's concern: the segment rule alone lets "/" through.
        check(text.find('\0') == std::string_view::npos, "a safe segment holds no NUL");
        check(text != "." && text != "..", "a safe segment is a plain name");
    }

    auto relative = safe_relative_path(text);
    if (!relative) return 0;
    const fs::path& path = *relative;
    check(path.generic_string() == text, "an accepted path is exactly its text");
    check(path.is_relative() && !path.has_root_path(), "an accepted path is relative");
    check(text.find('\\') == std::string_view::npos, "an accepted path holds no backslash");
    for (const auto& part : path) {
        check(is_safe_segment(part.native()), "every part of an accepted path is a safe segment");
        check(part != "." && part != ".." && !part.empty(), "every part is a plain name");
    }
    check(path.lexically_normal() == path, "an accepted path is already normal");
    fs::path base("/base/folder");
    check(inside(base, (base / path).lexically_normal()), "an accepted path stays in its folder on paper");
    check_on_disk(sandbox, path);
    return 0;
}
