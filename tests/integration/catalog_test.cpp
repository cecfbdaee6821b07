// Catalog assembly against a scripted service over HTTPS.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>

#include "catalog/catalog.hpp"
#include "commands/answers.hpp"
#include "support/https_server.hpp"
#include "support/temp_dir.hpp"

namespace morvane {
namespace {

using testing::HttpsServer;
using testing::kCaFile;

const std::string kSha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

std::string uuid_for(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return text;
}

Json detail(const std::string& slug, const std::string& version, Json artifacts, std::uint64_t size = 100,
            const std::string& target = "managed_products") {
    Json d = Json::object();
    d["version"] = version;
    d["manifest"] = {{"schema_version", 1},
                     {"product_id", slug},
                     {"version", version},
                     {"package", {{"type", "archive"}, {"format", "zip"}, {"size", size}, {"sha256", kSha}}},
                     {"installation", {{"target", target}, {"conflict_policy", "backup"}}},
                     {"compatibility", {{"platform", "windows"}, {"architecture", "x64"}}}};
    d["artifacts"] = std::move(artifacts);
    return d;
}

Json artifact(const std::string& platform, const std::string& arch, std::uint64_t size, const std::string& sha,
              bool available = true) {
    return Json{
        {"platform", platform}, {"architecture", arch}, {"size", size}, {"sha256", sha}, {"available", available}};
}

class CatalogTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.routes().Get("/api/v1/products", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(json::to_text(Json{{"items", items}}), "application/json");
        });
        server.routes().Get(R"(/api/v1/products/([^/]+)/versions/([^/]+))",
                            [this](const httplib::Request& req, httplib::Response& res) {
                                std::lock_guard guard(mutex);
                                std::string key = std::string(req.matches[1]) + "@" + std::string(req.matches[2]);
                                requested.push_back(key);
                                auto it = details.find(key);
                                if (it == details.end()) {
                                    res.status = 404;
                                    res.set_content(R"({"code":"NOT_FOUND"})", "application/json");
                                    return;
                                }
                                res.set_content(json::to_text(it->second), "application/json");
                            });
        server.start();
    }

    void add(int n, const std::string& slug, std::optional<std::string> latest, std::optional<Json> d = std::nullopt) {
        Json item = {{"id", uuid_for(n)}, {"slug", slug}, {"name", "Name " + slug}, {"description", "About " + slug}};
        item["latest_version"] = latest ? Json(*latest) : Json(nullptr);
        items.push_back(item);
        if (latest && d) details[slug + "@" + *latest] = *d;
    }

    std::expected<Json, std::string> catalog(const std::vector<InstalledProduct>& installed = {}) {
        auto http = ApiClient::create(ApiConfig{server.url("/api/v1"), kCaFile}).value();
        auto built = build_catalog(http, installed);
        if (!built) return std::unexpected(built.error().display());
        return answer_json(*built);
    }

    HttpsServer server;
    Json items = Json::array();
    std::map<std::string, Json> details;
    std::mutex mutex;
    std::vector<std::string> requested;
};

TEST_F(CatalogTest, ViewsHaveTheirMembersInOrder) {
    add(1, "morv", "1.0.0", detail("morv", "1.0.0", Json::array({artifact("windows", "x64", 100, kSha)})));
    auto result = catalog();
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(json::to_text(*result),
              R"({"products":[{"id":"00000000-0000-4000-8000-000000000001","slug":"morv","name":"Name morv",)"
              R"("description":"About morv","version":"1.0.0","sizeBytes":100,"artwork":"morv","available":true,)"
              R"("installationTarget":"managed_products"}],"installations":[{"productId":)"
              R"("00000000-0000-4000-8000-000000000001","state":"not_installed","installedVersion":null,)"
              R"("installationPath":null,"canLaunch":false}]})");
}

TEST_F(CatalogTest, AvailabilityFollowsTheWindowsX64Build) {
    std::string upper = kSha;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    add(1, "other-platforms", "1.0.0",
        detail("other-platforms", "1.0.0",
               Json::array({artifact("linux", "x64", 100, kSha), artifact("windows", "arm64", 100, kSha),
                            artifact("Windows", "x64", 100, kSha)})));
    add(2, "size-differs", "1.0.0",
        detail("size-differs", "1.0.0", Json::array({artifact("windows", "x64", 99, kSha)})));
    add(3, "upper-sha", "1.0.0", detail("upper-sha", "1.0.0", Json::array({artifact("windows", "x64", 100, upper)})));
    add(4, "withdrawn", "1.0.0",
        detail("withdrawn", "1.0.0", Json::array({artifact("windows", "x64", 100, kSha, false)})));
    add(5, "first-wins", "1.0.0",
        detail("first-wins", "1.0.0",
               Json::array({artifact("windows", "x64", 100, kSha), artifact("windows", "x64", 5, kSha, false)})));
    add(6, "unpublished", std::nullopt);

    auto result = catalog().value();
    struct Expect {
        std::uint64_t size;
        bool available;
        const char* state;
        const char* artwork;
    };
    const Expect expected[] = {{0, false, "unavailable", "replays"},    {99, false, "unavailable", "replays"},
                               {100, true, "not_installed", "replays"}, {100, false, "unavailable", "replays"},
                               {100, true, "not_installed", "replays"}, {0, false, "unavailable", "replays"}};
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto& product = result["products"][i];
        SCOPED_TRACE(product["slug"].get<std::string>());
        EXPECT_EQ(product["sizeBytes"], expected[i].size);
        EXPECT_EQ(product["available"], expected[i].available);
        EXPECT_EQ(result["installations"][i]["state"], expected[i].state);
        EXPECT_EQ(product["artwork"], expected[i].artwork);
    }
    EXPECT_EQ(result["products"][5]["version"], "\u2014");
    EXPECT_TRUE(result["products"][5]["installationTarget"].is_null());
    EXPECT_EQ(requested.size(), 5u) << "no detail is fetched for a product without a published version";
}

TEST_F(CatalogTest, InstalledStatesCompareVersions) {
    morvane::testing::TempDir dir;
    auto launcher = dir / "run";
    std::ofstream(launcher) << "#!/bin/sh\n";
    std::filesystem::create_directory(dir / "a-directory");

    struct Case {
        std::string published;  // empty: none published
        std::string installed;
        std::string status;
        std::optional<std::string> launch;
        std::string state;
        bool can_launch;
    };
    const Case cases[] = {
        {"1.10.0", "1.2.0", "installed", launcher.string(), "update_available", true},
        {"1.2.0-beta.1", "1.2.0", "installed", std::nullopt, "installed", false},
        {"1.0.0", "1.0.0-alpha", "installed", std::nullopt, "update_available", false},
        {"1.2.0", "1.2.0", "installed", (dir / "deleted").string(), "installed", false},
        {"build-8", "build-7", "installed", (dir / "a-directory").string(), "update_available", false},
        {"build-7", "build-8", "installed", std::nullopt, "update_available", false},
        {"1.0.0", "2.0.0", "installed", std::nullopt, "installed", false},
        {"2.0.0", "1.0.0", "broken", launcher.string(), "error", true},
        {"", "1.0.0", "installed", launcher.string(), "installed", true},
    };
    std::vector<InstalledProduct> rows;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        std::string slug = "p" + std::to_string(i);
        if (c.published.empty()) {
            add(static_cast<int>(i), slug, std::nullopt);
        } else {
            add(static_cast<int>(i), slug, c.published,
                detail(slug, c.published, Json::array({artifact("windows", "x64", 100, kSha)})));
        }
        rows.push_back({uuid_for(static_cast<int>(i)), slug, c.installed, "/games/" + slug, c.launch, c.status});
    }
    auto result = catalog(rows).value();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& view = result["installations"][i];
        SCOPED_TRACE("case " + std::to_string(i));
        EXPECT_EQ(view["state"], cases[i].state);
        EXPECT_EQ(view["canLaunch"], cases[i].can_launch);
        EXPECT_EQ(view["installedVersion"], cases[i].installed);
        EXPECT_EQ(view["installationPath"], "/games/p" + std::to_string(i));
    }
    EXPECT_EQ(result["products"][8]["version"], "1.0.0") << "the installed version stands in for a missing one";
}

TEST_F(CatalogTest, OneFailingDetailFailsTheWholeCatalog) {
    add(1, "fine", "1.0.0", detail("fine", "1.0.0", Json::array({artifact("windows", "x64", 100, kSha)})));
    add(2, "missing", "1.0.0");
    auto result = catalog();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), R"(API returned HTTP 404 Not Found: {"code":"NOT_FOUND"})");

    items = Json::array({Json{{"id", "not-a-uuid"}, {"slug", "x"}, {"name", "x"}, {"description", "x"}}});
    EXPECT_EQ(catalog().error(), "API request failed: error decoding response body");
}

TEST_F(CatalogTest, UpperCaseIdsAreWrittenInCanonicalForm) {
    items = Json::array(
        {Json{{"id", "{67E55044-10B1-426F-9247-BB680E5FE0C8}"}, {"slug", "x"}, {"name", "x"}, {"description", "x"}}});
    auto result = catalog({{"67e55044-10b1-426f-9247-bb680e5fe0c8", "x", "3.0.0", "/x", std::nullopt, "installed"}});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ((*result)["products"][0]["id"], "67e55044-10b1-426f-9247-bb680e5fe0c8");
    EXPECT_EQ((*result)["installations"][0]["state"], "installed");
}

}  // namespace
}  // namespace morvane
