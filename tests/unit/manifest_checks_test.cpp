#include <gtest/gtest.h>

#include "api/catalog_records.hpp"
#include "commands/command_error.hpp"
#include "packages/manifest_checks.hpp"

namespace morvane {
namespace {

TEST(PathRulesTest, RelativePaths) {
    const char* rejected[] = {"", "bin\\game.exe", "C:/game", "/game", "game/", "a//b", "a/../b", "a/./b", "..",
                              "dir /x", "x./y", "con", "aux.dat", "lpt9.log", "COM1", "a/what?", "a/b*", "a/<b>",
                              "a/b|c", "a/\"b\"", "tab\there", "a/\x7f",
                              "a/\xc2\x85"
                              "b",
                              "NUL.tar.gz", "x/Prn",
                              // Devices to Windows too: superscript digits,
                              // and spaces between the stem and the rest.
                              "COM\u00b9", "com\u00b2.txt", "x/LPT\u00b3.log", "CON .txt", "nul  .log", "a/Aux .tar.gz",
                              "COM1 .dat", "lpt9   .x"};
    for (auto text : rejected) {
        auto result = safe_relative_path(text);
        ASSERT_FALSE(result.has_value()) << '"' << text << '"';
        EXPECT_EQ(result.error().display(), std::string("unsafe relative path in package metadata: ") + text);
        EXPECT_EQ(LauncherError(result.error()).code(), "PACKAGE_SECURITY_CHECK_FAILED");
    }
    struct Accepted {
        const char* text;
        std::filesystem::path path;
    };
    const Accepted accepted[] = {
        {"Game/bin/game.exe", std::filesystem::path("Game") / "bin" / "game.exe"},
        {".config/x", std::filesystem::path(".config") / "x"},
        {"COM0", "COM0"},
        {"LPT10", "LPT10"},
        {"Моды/реплеи.dat", std::filesystem::path("Моды") / "реплеи.dat"},
        {"console", "console"},
        {"a b/c", std::filesystem::path("a b") / "c"},
        // Only superscripts one to three count, and only spaces at the stem's end.
        {"COM\u2074", "COM\u2074"},
        {"LPT\u00b90", "LPT\u00b90"},
        {"CON x.txt", "CON x.txt"},
    };
    for (const auto& a : accepted) {
        auto result = safe_relative_path(a.text);
        ASSERT_TRUE(result.has_value()) << a.text;
        EXPECT_EQ(*result, a.path);
    }
}

TEST(PathRulesTest, SingleSegments) {
    EXPECT_EQ(safe_segment("1.0.2").value(), "1.0.2");
    EXPECT_EQ(safe_segment("morv").value(), "morv");
    for (auto text : {"1.0.", "", ".", "..", "ends ", "com1.txt"}) {
        EXPECT_FALSE(safe_segment(text).has_value()) << text;
    }
    // Forbidden characters behind a truncated multi-byte sequence are still seen.
    for (std::string_view text : {std::string_view("\xF0\0\0tx", 5), std::string_view("\xE0\n1"),
                                  std::string_view("\xC3*"), std::string_view("\xF0?ab")}) {
        EXPECT_FALSE(safe_segment(text).has_value()) << text;
        EXPECT_FALSE(safe_relative_path(std::string("dir/").append(text)).has_value()) << text;
    }
    EXPECT_TRUE(safe_segment("\xD0\xBF\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0").has_value());
    EXPECT_FALSE(safe_relative_path("a:b").has_value());
}

// A product identifier or a version is one folder: a separator would nest
// folders below the apps folder, and a colon names a stream on Windows.
TEST(PathRulesTest, ASingleNameHoldsNoSeparatorOrColon) {
    for (auto text : {"a/b", "a\\b", "x:y", "1/0", "/", "\\", ":", "C:", "morv/", "\\1.0"}) {
        auto result = safe_segment(text);
        ASSERT_FALSE(result.has_value()) << text;
        EXPECT_EQ(result.error().display(), std::string("unsafe relative path in package metadata: ") + text);
    }
    struct Location {
        const char* slug;
        const char* version;
        const char* refused;
    };
    for (auto [slug, version, refused] : {Location{"a/b", "1.0.0", "a/b"}, Location{"replays", "1/0", "1/0"},
                                          Location{"a\\b", "1.0.0", "a\\b"}, Location{"replays", "1:0", "1:0"}}) {
        auto location = managed_location(slug, version);
        ASSERT_FALSE(location.has_value()) << slug << " " << version;
        EXPECT_EQ(location.error().display(), std::string("unsafe relative path in package metadata: ") + refused);
    }
    EXPECT_EQ(managed_location("replays", "1.0.0").value(), std::filesystem::path("replays") / "versions" / "1.0.0");
}

Json manifest_json() {
    return Json::parse(R"({
        "schema_version": 1, "product_id": "replays", "version": "1.2.0",
        "package": {"type": "archive", "format": "zip", "size": 10,
                    "sha256": "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        "installation": {"target": "game_directory", "subdirectory": "mods/replays", "conflict_policy": "backup"},
        "compatibility": {"platform": "windows", "architecture": "x64"},
        "launch": {"executable": "bin/run"},
        "unknown": true
    })");
}

TEST(ManifestTest, AcceptsOnlyWhatCanBeInstalled) {
    auto base = PackageManifest::from_json(manifest_json()).value();
    EXPECT_TRUE(check_manifest(base, "replays", "1.2.0").has_value());
    EXPECT_EQ(base.launch_executable, "bin/run");
    EXPECT_EQ(base.installation.subdirectory, "mods/replays");

    struct Change {
        const char* what;
        void (*apply)(Json&);
    };
    const Change rejected[] = {
        {"schema 2", [](Json& m) { m["schema_version"] = 2; }},
        {"binary", [](Json& m) { m["package"]["format"] = "binary"; }},
        {"file", [](Json& m) { m["package"]["type"] = "file"; }},
        {"Windows", [](Json& m) { m["compatibility"]["platform"] = "Windows"; }},
        {"x86_64", [](Json& m) { m["compatibility"]["architecture"] = "x86_64"; }},
        {"short sha", [](Json& m) { m["package"]["sha256"] = "abc"; }},
        {"product uuid", [](Json& m) { m["product_id"] = "67e55044-10b1-426f-9247-bb680e5fe0c8"; }},
        {"other version", [](Json& m) { m["version"] = "1.2.1"; }},
    };
    for (const auto& change : rejected) {
        Json m = manifest_json();
        change.apply(m);
        auto manifest = PackageManifest::from_json(m).value();
        auto checked = check_manifest(manifest, "replays", "1.2.0");
        ASSERT_FALSE(checked.has_value()) << change.what;
        EXPECT_EQ(checked.error().display(), "unsupported package manifest");
        EXPECT_EQ(LauncherError(checked.error()).code(), "PACKAGE_METADATA_INVALID");
    }
    const Change accepted[] = {
        {"managed application", [](Json& m) { m["package"]["type"] = "managed_application"; }},
        {"no launch", [](Json& m) { m.erase("launch"); }},
        {"null executable", [](Json& m) { m["launch"]["executable"] = nullptr; }},
        {"empty launch", [](Json& m) { m["launch"] = Json::object(); }},
    };
    for (const auto& change : accepted) {
        Json m = manifest_json();
        change.apply(m);
        auto manifest = PackageManifest::from_json(m);
        ASSERT_TRUE(manifest.has_value()) << change.what << ": " << manifest.error();
        EXPECT_TRUE(check_manifest(*manifest, "replays", "1.2.0").has_value()) << change.what;
    }
}

TEST(ManifestTest, UnreadableManifestsFailToDecode) {
    const std::pair<const char*, void (*)(Json&)> unreadable[] = {
        {"schema 300", [](Json& m) { m["schema_version"] = 300; }},
        {"schema -1", [](Json& m) { m["schema_version"] = -1; }},
        {"unknown target", [](Json& m) { m["installation"]["target"] = "desktop"; }},
        {"unknown policy", [](Json& m) { m["installation"]["conflict_policy"] = "merge"; }},
        {"unknown type", [](Json& m) { m["package"]["type"] = "tarball"; }},
        {"size text", [](Json& m) { m["package"]["size"] = "10"; }},
        {"negative size", [](Json& m) { m["package"]["size"] = -10; }},
        {"no compatibility", [](Json& m) { m.erase("compatibility"); }},
        {"executable number", [](Json& m) { m["launch"]["executable"] = 5; }},
    };
    for (const auto& [what, apply] : unreadable) {
        Json m = manifest_json();
        apply(m);
        EXPECT_FALSE(PackageManifest::from_json(m).has_value()) << what;
    }
}

}  // namespace
}  // namespace morvane
