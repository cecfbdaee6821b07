// The product list and version details, read the way the launcher reads them.
#include <gtest/gtest.h>

#include <set>

#include "core/sha256.hpp"
#include "core/uuid.hpp"
#include "support.hpp"

namespace devservice_test {
namespace {

using morvane::json::ObjectReader;
using CatalogTest = ServiceTest;

template <class T>
T must(std::expected<T, std::string> value) {
    EXPECT_TRUE(value) << value.error();
    return value ? std::move(*value) : T{};
}

const Json& must(std::expected<std::reference_wrapper<const Json>, std::string> value) {
    static const Json kNothing = Json::object();
    EXPECT_TRUE(value) << value.error();
    return value ? value->get() : kNothing;
}

ObjectReader reader_of(const Json& value) {
    static const Json kEmpty = Json::object();
    auto reader = ObjectReader::of(value);
    EXPECT_TRUE(reader) << reader.error();
    return reader ? *reader : *ObjectReader::of(kEmpty);
}

struct Summary {
    std::string id, slug, name, description;
    std::optional<std::string> latest_version;
};

std::vector<Summary> read_product_list(const Json& value) {
    std::vector<Summary> out;
    auto items = reader_of(value).array("items");
    EXPECT_TRUE(items) << items.error();
    if (!items) return out;
    for (const auto& item : items->get()) {
        auto r = reader_of(item);
        Summary s{must(r.string("id")), must(r.string("slug")), must(r.string("name")), must(r.string("description")),
                  must(r.optional_string("latest_version"))};
        auto uuid = morvane::Uuid::parse(s.id);
        EXPECT_TRUE(uuid) << s.id;
        out.push_back(std::move(s));
    }
    return out;
}

struct ArtifactRecord {
    std::string platform, architecture;
    std::uint64_t size = 0;
    std::string sha256;
    bool available = false;
};

struct Detail {
    std::string version;
    std::uint8_t schema_version = 0;
    std::string product_id, manifest_version;
    std::string package_type, package_format, package_sha256;
    std::uint64_t package_size = 0;
    std::string target, conflict_policy;
    std::optional<std::string> subdirectory;
    std::string platform, architecture;
    std::optional<std::string> executable;
    std::vector<ArtifactRecord> artifacts;
};

// Every member the launcher requires, with its type; enumerations checked
// against the values the launcher knows.
Detail read_detail(const Json& value) {
    Detail d;
    auto r = reader_of(value);
    d.version = must(r.string("version"));
    auto manifest = reader_of(must(r.object("manifest")));
    d.schema_version = must(manifest.u8("schema_version"));
    d.product_id = must(manifest.string("product_id"));
    d.manifest_version = must(manifest.string("version"));
    auto package = reader_of(must(manifest.object("package")));
    d.package_type = must(package.string("type"));
    d.package_format = must(package.string("format"));
    d.package_size = must(package.u64("size"));
    d.package_sha256 = must(package.string("sha256"));
    auto installation = reader_of(must(manifest.object("installation")));
    d.target = must(installation.string("target"));
    d.subdirectory = must(installation.optional_string("subdirectory"));
    d.conflict_policy = must(installation.string("conflict_policy"));
    auto compatibility = reader_of(must(manifest.object("compatibility")));
    d.platform = must(compatibility.string("platform"));
    d.architecture = must(compatibility.string("architecture"));
    if (const Json* launch = manifest.find("launch"); launch != nullptr) {
        d.executable = must(reader_of(*launch).optional_string("executable"));
    }
    for (const auto& item : must(r.array("artifacts"))) {
        auto a = reader_of(item);
        d.artifacts.push_back({must(a.string("platform")), must(a.string("architecture")), must(a.u64("size")),
                               must(a.string("sha256")), must(a.boolean("available"))});
    }
    EXPECT_TRUE((std::set<std::string>{"archive", "managed_application", "file"}.contains(d.package_type)));
    EXPECT_TRUE((std::set<std::string>{"zip", "binary"}.contains(d.package_format)));
    EXPECT_TRUE((std::set<std::string>{"selected_directory", "game_directory", "managed_products"}.contains(d.target)));
    EXPECT_TRUE((std::set<std::string>{"fail", "overwrite", "backup"}.contains(d.conflict_policy)));
    return d;
}

TEST_F(CatalogTest, ProductListReadsStrictly) {
    auto response = api().get("products");
    ASSERT_EQ(response.status, 200) << response.body;
    auto products = read_product_list(response.json());
    ASSERT_EQ(products.size(), 4u);

    std::map<std::string, Summary> by_slug;
    for (const auto& p : products) by_slug[p.slug] = p;
    EXPECT_EQ(products.front().slug, "morv") << "the list keeps the catalog's order";
    EXPECT_EQ(by_slug["morv"].id, "574bd369-00b0-44cf-b628-448fd38215cc") << "product ids are fixed";
    EXPECT_EQ(by_slug["morv"].latest_version, "1.4.0");
    EXPECT_EQ(by_slug["replays"].latest_version, "1.1.0") << "the newest of two published versions";
    EXPECT_EQ(by_slug["wickstats"].latest_version, "2.0.1");
    ASSERT_TRUE(by_slug.contains("squad-maps"));
    EXPECT_EQ(by_slug["squad-maps"].latest_version, std::nullopt);
    // null, not a missing member, for the product without a version
    EXPECT_TRUE(response.json()["items"][3].contains("latest_version"));
    for (const auto& p : products) {
        EXPECT_FALSE(p.name.empty());
        EXPECT_FALSE(p.description.empty());
    }
}

TEST_F(CatalogTest, EveryPublishedVersionHasAnInstallableManifest) {
    const std::vector<std::pair<std::string, std::string>> published = {
        {"morv", "1.4.0"}, {"replays", "1.0.0"}, {"replays", "1.1.0"}, {"wickstats", "2.0.1"}};
    for (const auto& [slug, version] : published) {
        SCOPED_TRACE(slug + " " + version);
        auto response = api().get("products/" + slug + "/versions/" + version);
        ASSERT_EQ(response.status, 200) << response.body;
        auto d = read_detail(response.json());
        EXPECT_EQ(d.version, version);
        EXPECT_EQ(d.schema_version, 1);
        EXPECT_EQ(d.product_id, slug) << "the manifest names the product by its slug";
        EXPECT_EQ(d.manifest_version, version);
        EXPECT_EQ(d.package_format, "zip");
        EXPECT_NE(d.package_type, "file");
        EXPECT_EQ(d.platform, "windows");
        EXPECT_EQ(d.architecture, "x64");
        EXPECT_TRUE(morvane::is_sha256_hex(d.package_sha256)) << d.package_sha256;
        EXPECT_GT(d.package_size, 0u);
        if (d.target != "managed_products") {
            EXPECT_TRUE(d.subdirectory.has_value()) << "a chosen folder needs a subdirectory";
        }

        // The launcher picks the first windows/x64 artifact; it must agree
        // with the manifest for the product to count as available.
        const ArtifactRecord* chosen = nullptr;
        for (const auto& a : d.artifacts) {
            if (a.platform == "windows" && a.architecture == "x64") {
                chosen = &a;
                break;
            }
        }
        ASSERT_NE(chosen, nullptr);
        EXPECT_TRUE(chosen->available);
        EXPECT_EQ(chosen->size, d.package_size);
        EXPECT_TRUE(morvane::sha256_equal(chosen->sha256, d.package_sha256));
    }
}

TEST_F(CatalogTest, ManifestsDescribeEachKindOfProduct) {
    auto morv = read_detail(api().get("products/morv/versions/1.4.0").json());
    EXPECT_EQ(morv.target, "managed_products");
    EXPECT_EQ(morv.executable, "bin/morvane");
    ASSERT_EQ(morv.artifacts.size(), 2u);
    EXPECT_EQ(morv.artifacts[0].platform, "linux") << "another platform comes first, so selection matters";

    auto replays = read_detail(api().get("products/replays/versions/1.1.0").json());
    EXPECT_EQ(replays.target, "game_directory");
    EXPECT_EQ(replays.subdirectory, "mods/replays");
    EXPECT_EQ(replays.conflict_policy, "backup");
    EXPECT_EQ(replays.executable, std::nullopt) << "a modification is not launched";
    auto previous = read_detail(api().get("products/replays/versions/1.0.0").json());
    EXPECT_NE(previous.package_sha256, replays.package_sha256) << "the update is a different package";

    auto tool = read_detail(api().get("products/wickstats/versions/2.0.1").json());
    EXPECT_EQ(tool.target, "managed_products");
    EXPECT_EQ(tool.executable, "bin/wickstats.sh");
}

TEST_F(CatalogTest, MissingVersionsAndProducts) {
    struct Case {
        const char* path;
        const char* code;
    };
    const Case cases[] = {
        {"products/squad-maps/versions/0.9.0", "VERSION_NOT_FOUND"},  // exists, not published
        {"products/replays/versions/9.9.9", "VERSION_NOT_FOUND"},
        {"products/replays/versions/1.1", "VERSION_NOT_FOUND"},
        {"products/unknown/versions/1.0.0", "PRODUCT_NOT_FOUND"},
        {"products/MORV/versions/1.4.0", "PRODUCT_NOT_FOUND"},  // slugs are exact
        {"products/morv%2F..%2Freplays/versions/1.1.0", "NOT_FOUND"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        expect_failure(api().get(c.path), 404, c.code);
    }
}

}  // namespace
}  // namespace devservice_test
