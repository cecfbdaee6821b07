// The service as installing and repairing one product need it, inside the
// test's own process: each published version's detail with its manifest, its
// download authorisation and its archive. The product goes into a folder the
// player chose, below the manifest's subdirectory.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "api/api_client.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"
#include "core/sha256.hpp"
#include "core/uuid.hpp"
#include "packages/install.hpp"
#include "support/https_server.hpp"
#include "support/zip_builder.hpp"

namespace morvane::testing {

class PackageService {
public:
    struct Version {
        std::string version;
        ZipBuilder files;
        std::string subdirectory;
        std::optional<std::string> executable;
    };

    // `scratch` is a folder of the test's own for the archives.
    PackageService(std::string slug, std::string product_id, std::filesystem::path scratch)
        : slug_(std::move(slug)), product_id_(std::move(product_id)), scratch_(std::move(scratch)) {
        auto& routes = server_.routes();
        routes.Get(R"(/api/v1/products/([^/]+)/versions/([^/]+))",
                   [this](const httplib::Request& req, httplib::Response& res) {
                       answer(
                           res, req.matches[1], [&](const Published& found) { return detail(found); }, req.matches[2]);
                   });
        routes.Post(R"(/api/v1/products/([^/]+)/download)", [this](const httplib::Request& req,
                                                                   httplib::Response& res) {
            Json body = Json::parse(req.body, nullptr, false);
            std::string version =
                body.is_object() && body["version"].is_string() ? body["version"].get<std::string>() : std::string();
            answer(
                res, req.matches[1], [&](const Published& found) { return authorization(found); }, version);
        });
        routes.Get(R"(/files/([^/]+)\.zip)", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            for (const auto& [version, found] : published_) {
                if (found.artifact_id == req.matches[1]) return res.set_content(found.archive, "application/zip");
            }
            res.status = 404;
        });
        server_.start();
    }

    void publish(const Version& version) {
        const auto path = scratch_ / (slug_ + "-" + version.version + ".zip");
        std::filesystem::create_directories(scratch_);
        version.files.write(path);
        Published found{version, read_bytes(path), Uuid::random_v4().value().to_string()};
        std::lock_guard lock(mutex_);
        published_.insert_or_assign(version.version, std::move(found));
    }

    ApiClient client() const { return ApiClient::create(ApiConfig{server_.url("/api/v1"), kCaFile}).value(); }

    InstallRequest request(const std::string& version, const std::filesystem::path& folder) const {
        return InstallRequest{product_id_, slug_, version, path_text(folder)};
    }

private:
    struct Published {
        Version version;
        std::string archive;
        std::string artifact_id;
    };

    template <class Make>
    void answer(httplib::Response& res, const std::string& slug, Make make, const std::string& version) {
        std::lock_guard lock(mutex_);
        auto found = published_.find(version);
        if (slug != slug_ || found == published_.end()) {
            res.status = 404;
            return res.set_content(R"({"code":"VERSION_NOT_FOUND"})", "application/json");
        }
        res.set_content(json::to_text(make(found->second)), "application/json");
    }

    Json detail(const Published& found) const {
        const std::string sha256 = Sha256::hex_of(found.archive);
        Json manifest = {
            {"schema_version", 1},
            {"product_id", slug_},
            {"version", found.version.version},
            {"package", {{"type", "archive"}, {"format", "zip"}, {"size", found.archive.size()}, {"sha256", sha256}}},
            {"installation",
             {{"target", "game_directory"},
              {"subdirectory", found.version.subdirectory},
              {"conflict_policy", "backup"}}},
            {"compatibility", {{"platform", "windows"}, {"architecture", "x64"}}},
            {"launch", found.version.executable ? Json{{"executable", *found.version.executable}} : Json(nullptr)},
        };
        Json artifact = {{"platform", "windows"},
                         {"architecture", "x64"},
                         {"size", found.archive.size()},
                         {"sha256", sha256},
                         {"available", true}};
        return Json{{"version", found.version.version}, {"manifest", manifest}, {"artifacts", Json::array({artifact})}};
    }

    Json authorization(const Published& found) const {
        return Json{{"product_id", product_id_},        {"artifact_id", found.artifact_id},
                    {"version", found.version.version}, {"url", server_.url("/files/" + found.artifact_id + ".zip")},
                    {"size", found.archive.size()},     {"sha256", Sha256::hex_of(found.archive)}};
    }

    std::string slug_;
    std::string product_id_;
    std::filesystem::path scratch_;
    std::mutex mutex_;
    std::map<std::string, Published> published_;
    // Last, so that it stops before what its routes read goes.
    HttpsServer server_;
};

}  // namespace morvane::testing
