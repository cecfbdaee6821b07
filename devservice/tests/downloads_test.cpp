// Download authorisation and the archive stream behind the signed link.
#include <gtest/gtest.h>
#include <zip.h>

#include <fstream>

#include "core/sha256.hpp"
#include "core/uuid.hpp"
#include "support.hpp"

namespace devservice_test {
namespace {

using morvane::json::ObjectReader;
using DownloadsTest = ServiceTest;

struct Authorization {
    std::string product_id, artifact_id, version, url, sha256;
    std::uint64_t size = 0;
};

// The first failure among several member reads, in the order given.
template <class... Results>
std::optional<std::string> first_error(const Results&... results) {
    std::optional<std::string> failure;
    ((failure || results ? void() : void(failure = results.error())), ...);
    return failure;
}

Authorization read_authorization(const Json& value) {
    Authorization out;
    auto reader = ObjectReader::of(value);
    EXPECT_TRUE(reader) << reader.error();
    if (!reader) return out;
    auto product_id = reader->string("product_id");
    auto artifact_id = reader->string("artifact_id");
    auto version = reader->string("version");
    auto url = reader->string("url");
    auto size = reader->u64("size");
    auto sha256 = reader->string("sha256");
    if (auto failure = first_error(product_id, artifact_id, version, url, size, sha256)) {
        ADD_FAILURE() << *failure;
        return out;
    }
    EXPECT_TRUE(morvane::Uuid::parse(*product_id)) << *product_id;
    EXPECT_TRUE(morvane::Uuid::parse(*artifact_id)) << *artifact_id;
    EXPECT_TRUE(morvane::is_sha256_hex(*sha256)) << *sha256;
    return {*product_id, *artifact_id, *version, *url, *sha256, *size};
}

Json body(const Json& version, const std::string& platform = "windows", const std::string& architecture = "x64") {
    return Json{{"version", version}, {"platform", platform}, {"architecture", architecture}};
}

class Download : public DownloadsTest {
protected:
    Authorization authorize(const std::string& slug, const Json& version,
                            const std::optional<std::string>& token = std::nullopt) {
        auto response = api().post("products/" + slug + "/download", body(version), token);
        EXPECT_EQ(response.status, 200) << response.body;
        return read_authorization(response.json());
    }
    // Writes the body to a file, as the launcher's transfer does.
    std::filesystem::path fetch(const Authorization& a, const std::string& name) {
        auto response = api().get_url(a.url);
        EXPECT_EQ(response.status, 200) << response.body.substr(0, 200);
        auto file = files_.path() / name;
        std::ofstream(file, std::ios::binary) << response.body;
        return file;
    }
    TempDir files_;
};

TEST_F(Download, ArchivesHashToTheirAuthorisation) {
    auto products = api().get("products").json();
    for (const auto& [slug, version] : std::vector<std::pair<std::string, std::string>>{
             {"morv", "1.4.0"}, {"replays", "1.0.0"}, {"replays", "1.1.0"}, {"wickstats", "2.0.1"}}) {
        SCOPED_TRACE(slug + " " + version);
        auto a = authorize(slug, version);
        EXPECT_EQ(a.version, version);
        std::string catalog_id;
        for (const auto& item : products["items"])
            if (item["slug"] == slug) catalog_id = item["id"];
        EXPECT_EQ(a.product_id, catalog_id) << "the product's UUID, not its slug";

        auto manifest = api().get("products/" + slug + "/versions/" + version).json()["manifest"]["package"];
        EXPECT_EQ(a.size, manifest["size"].get<std::uint64_t>());
        EXPECT_TRUE(morvane::sha256_equal(a.sha256, manifest["sha256"].get<std::string>()));

        auto file = fetch(a, slug + "-" + version + ".zip");
        EXPECT_EQ(std::filesystem::file_size(file), a.size);
        EXPECT_EQ(sha256_hex_of_file(file), a.sha256);
    }
}

TEST_F(Download, MorvaneArchiveCarriesTheStandInAsAUnixExecutable) {
    auto file = fetch(authorize("morv", nullptr), "morv.zip");
    int error = 0;
    zip_t* archive = zip_open(file.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    ASSERT_NE(archive, nullptr) << "libzip error " << error;

    struct Expected {
        const char* name;
        std::uint32_t mode;
    };
    for (const auto& e : {Expected{"bin/morvane", 0100755}, Expected{"README.txt", 0100644},
                          Expected{"config/default.cfg", 0100644}, Expected{"bin/", 040755}}) {
        SCOPED_TRACE(e.name);
        auto index = zip_name_locate(archive, e.name, 0);
        ASSERT_GE(index, 0);
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        ASSERT_EQ(zip_file_get_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, &opsys, &attributes),
                  0);
        EXPECT_EQ(opsys, ZIP_OPSYS_UNIX);
        EXPECT_EQ(attributes >> 16, e.mode);
    }

    // The packaged program is the stand-in from this build, byte for byte.
    zip_file_t* entry = zip_fopen(archive, "bin/morvane", 0);
    ASSERT_NE(entry, nullptr);
    morvane::Sha256 hasher;
    char chunk[65536];
    zip_int64_t got = 0;
    while ((got = zip_fread(entry, chunk, sizeof chunk)) > 0) hasher.update(chunk, static_cast<std::size_t>(got));
    EXPECT_EQ(got, 0) << "CRC or read failure";
    zip_fclose(entry);
    zip_close(archive);
    EXPECT_EQ(hasher.finish_hex(), sha256_hex_of_file(STANDIN_PATH));
}

TEST_F(Download, ToolScriptKeepsItsExecuteBit) {
    auto file = fetch(authorize("wickstats", "2.0.1"), "wickstats.zip");
    int error = 0;
    zip_t* archive = zip_open(file.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    ASSERT_NE(archive, nullptr);
    auto index = zip_name_locate(archive, "bin/wickstats.sh", 0);
    ASSERT_GE(index, 0);
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, &opsys, &attributes);
    EXPECT_EQ(attributes >> 16, 0100755u);
    zip_close(archive);
}

TEST_F(Download, AuthorisationPicksTheVersionAndPlatform) {
    auto latest = authorize("replays", nullptr);
    EXPECT_EQ(latest.version, "1.1.0") << "no version means the latest";
    auto older = authorize("replays", "1.0.0");
    EXPECT_EQ(older.version, "1.0.0");
    EXPECT_NE(older.artifact_id, latest.artifact_id);
    EXPECT_NE(older.sha256, latest.sha256);

    auto windows = read_authorization(api().post("products/morv/download", body("1.4.0")).json());
    auto linux_arm = read_authorization(api().post("products/morv/download", body("1.4.0", "linux", "arm64")).json());
    EXPECT_EQ(windows.artifact_id, "10608b9c-0d4e-4806-88eb-cfffc488a152");
    EXPECT_EQ(linux_arm.artifact_id, "5c9ac617-e1f1-4b90-90ed-f0e1869a0e4b");

    // A signed-in player's token is accepted too.
    auto tokens = sign_in(kPlayer);
    EXPECT_EQ(authorize("morv", "1.4.0", tokens.access_token).artifact_id, windows.artifact_id);
}

TEST_F(Download, AuthorisationRefusals) {
    struct Case {
        const char* what;
        std::string slug;
        Json body;
        std::optional<std::string> token;
        int status;
        const char* code;
    };
    const Case cases[] = {
        {"unknown product", "unknown", body("1.0.0"), std::nullopt, 404, "PRODUCT_NOT_FOUND"},
        {"unknown version", "replays", body("2.0.0"), std::nullopt, 404, "VERSION_NOT_FOUND"},
        {"unpublished version", "squad-maps", body("0.9.0"), std::nullopt, 404, "VERSION_NOT_FOUND"},
        {"nothing published", "squad-maps", body(nullptr), std::nullopt, 404, "VERSION_NOT_FOUND"},
        {"no build for the platform", "replays", body("1.1.0", "windows", "arm64"), std::nullopt, 404,
         "ARTIFACT_NOT_FOUND"},
        {"platform in another case", "replays", body("1.1.0", "Windows", "x64"), std::nullopt, 404,
         "ARTIFACT_NOT_FOUND"},
        {"build not available", "replays", body("1.1.0", "macos", "arm64"), std::nullopt, 409, "ARTIFACT_UNAVAILABLE"},
        {"bad bearer token", "morv", body("1.4.0"), std::string("no-such-token"), 401, "INVALID_TOKEN"},
        {"version of the wrong type", "morv", body(140), std::nullopt, 400, "INVALID_REQUEST"},
        {"platform missing", "morv", Json{{"version", "1.4.0"}, {"architecture", "x64"}}, std::nullopt, 400,
         "INVALID_REQUEST"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expect_failure(api().post("products/" + c.slug + "/download", c.body, c.token), c.status, c.code);
    }
}

TEST_F(Download, SignedLinkRefusals) {
    auto a = authorize("morv", "1.4.0");
    auto other = authorize("replays", "1.1.0");
    auto query = a.url.substr(a.url.find('?'));
    auto tampered = a.url;
    tampered[tampered.size() - 5] = tampered[tampered.size() - 5] == 'A' ? 'B' : 'A';
    auto base = service_->base_url() + "/downloads/";

    struct Case {
        const char* what;
        std::string url;
    };
    const Case cases[] = {
        {"signature changed", tampered},
        {"signature of another artifact", base + other.artifact_id + query},
        {"no signature", base + a.artifact_id},
        {"later expiry than signed",
         base + a.artifact_id + "?expires=9999999999&signature=" + a.url.substr(a.url.find("signature=") + 10)},
        {"unknown artifact", base + "00000000-0000-4000-8000-000000000000" + query},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expect_failure(api().get_url(c.url), 403, "DOWNLOAD_LINK_INVALID");
    }

    // The real link works until it expires, a few minutes later.
    EXPECT_EQ(api().get_url(a.url).status, 200);
    api().advance_clock(5 * 60 + 1);
    expect_failure(api().get_url(a.url), 403, "DOWNLOAD_LINK_INVALID");
    // A fresh authorisation gives a fresh link.
    EXPECT_EQ(api().get_url(authorize("morv", "1.4.0").url).status, 200);
}

}  // namespace
}  // namespace devservice_test
