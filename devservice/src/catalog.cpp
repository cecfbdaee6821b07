#include "catalog.hpp"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "archive.hpp"
#include "core/semver.hpp"
#include "core/uuid.hpp"

namespace morvane::devservice {
namespace {

namespace fs = std::filesystem;
using json::ObjectReader;

const std::set<std::string> kPackageTypes = {"archive", "file", "managed_application"};
const std::set<std::string> kTargets = {"selected_directory", "game_directory", "managed_products"};
const std::set<std::string> kConflictPolicies = {"fail", "overwrite", "backup"};

template <class T>
std::expected<T, std::string> in_context(std::expected<T, std::string> value, const std::string& where) {
    // Each caller adds its own prefix, so messages nest from the outside in: a fault in one
    // version reads as file name, then "version 1.2.0", then the detail.
    if (!value) return std::unexpected(where + ": " + value.error());
    return value;
}

std::expected<std::string, std::string> one_of(const ObjectReader& reader, std::string_view key,
                                               const std::set<std::string>& allowed) {
    auto value = reader.string(key);
    if (!value) return value;
    if (!allowed.contains(*value)) return std::unexpected("`" + std::string(key) + "` has no allowed value: " + *value);
    return value;
}

std::expected<std::string, std::string> uuid_text(const ObjectReader& reader, std::string_view key) {
    auto text = reader.string(key);
    if (!text) return text;
    auto uuid = Uuid::parse(*text);
    if (!uuid) return std::unexpected("`" + std::string(key) + "`: " + uuid.error());
    // The id is written back from its parsed value instead of copying the seed's text, so the
    // duplicate checks and the artifact lookup compare ids in the form to_string gives.
    return uuid->to_string();
}

// The first failure among several member reads, in the order given.
template <class... Results>
std::optional<std::string> first_error(const Results&... results) {
    // The fold runs left to right and does nothing for a result that holds a value or once a
    // failure is stored. For success, error A, error B it returns A; with no errors it returns an
    // empty optional.
    std::optional<std::string> failure;
    ((failure || results ? void() : void(failure = results.error())), ...);
    return failure;
}

// The slug becomes part of the archive's file name, so slashes and dots must not get through. The
// empty check is needed because all_of accepts an empty range.
bool is_slug(std::string_view slug) {
    if (slug.empty()) return false;
    return std::all_of(slug.begin(), slug.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

// A seed path is relative, "/"-separated and never climbs out.
bool is_plain_relative(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.back() == '/') return false;
    std::size_t start = 0;
    // Walks the path part by part: "a/b" checks "a", moves start to 2, checks "b" and stops.
    // "a//b" fails on its empty middle part and "bin/../x" on "..". Backslashes are refused as
    // well, since some platforms treat them as separators.
    while (start <= path.size()) {
        auto end = path.find('/', start);
        auto part = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (part.empty() || part == "." || part == ".." || part.find('\\') != std::string_view::npos) return false;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return true;
}

std::expected<std::vector<ArchiveFile>, std::string> files_below(const fs::path& folder) {
    std::vector<ArchiveFile> files;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return std::unexpected("missing folder " + folder.string());
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // Folders are not recorded. The archive writer derives them from the file names, so an
        // empty folder does not reach the package.
        if (!it->is_regular_file(ec)) continue;
        auto perms = it->status(ec).permissions();
        // Names are relative to the folder and use "/" on any platform, as ArchiveFile expects.
        // The owner's execute bit alone decides whether the entry is packed as executable.
        files.push_back({fs::relative(it->path(), folder, ec).generic_string(), it->path(),
                         (perms & fs::perms::owner_exec) != fs::perms::none});
    }
    // An iterator error ends the loop early, so this check keeps a partial listing from being
    // packed as if it were complete.
    if (ec) return std::unexpected("listing " + folder.string() + ": " + ec.message());
    return files;
}

// One version as read from its seed. Only the version member enters the catalog; the other two are
// inputs for build_archive and are dropped afterwards. The files member is a folder relative to
// the seed folder.
struct VersionSeed {
    CatalogVersion version;
    std::string files;
    std::map<std::string, std::string> build_files;  // archive name -> build file name
};

// Checks one entry of a product's "versions" array and copies it into a VersionSeed. Nothing is
// built here, so sizes, digests and archive paths are left for build_archive to fill. Each read is
// tested before its value is used.
std::expected<VersionSeed, std::string> read_version(const Json& value) {
    auto reader = ObjectReader::of(value);
    if (!reader) return std::unexpected(reader.error());
    VersionSeed seed;
    auto& v = seed.version;
    auto version = reader->string("version");
    if (!version) return std::unexpected(version.error());
    v.version = *version;
    auto where = "version " + v.version;
    // CatalogProduct::latest parses this text again and dereferences the result without a test, so
    // a version that does not parse must never enter the catalog.
    if (!SemVer::parse(v.version)) return std::unexpected(where + ": not a semantic version");

    auto published = reader->boolean("published");
    auto files = reader->string("files");
    auto package_type = one_of(*reader, "package_type", kPackageTypes);
    auto installation = reader->object("installation");
    auto compatibility = reader->object("compatibility");
    auto artifacts = reader->array("artifacts");
    // All six members are read before any is tested, and the one listed first here is reported.
    // The dereferences below depend on this test.
    if (auto failed = first_error(published, files, package_type, installation, compatibility, artifacts))
        return std::unexpected(where + ": " + *failed);
    v.published = *published;
    seed.files = *files;
    v.package_type = *package_type;
    // The path is appended to the seed folder later, so an absolute path or one with ".." would
    // reach outside it.
    if (!is_plain_relative(seed.files)) return std::unexpected(where + ": `files` must be a relative path");

    auto install = in_context(ObjectReader::of(*installation), where);
    if (!install) return std::unexpected(install.error());
    auto target = in_context(one_of(*install, "target", kTargets), where);
    auto policy = in_context(one_of(*install, "conflict_policy", kConflictPolicies), where);
    auto subdirectory = in_context(install->optional_string("subdirectory"), where);
    if (!target) return std::unexpected(target.error());
    if (!policy) return std::unexpected(policy.error());
    if (!subdirectory) return std::unexpected(subdirectory.error());
    v.target = *target;
    v.conflict_policy = *policy;
    v.subdirectory = *subdirectory;

    auto compat = in_context(ObjectReader::of(*compatibility), where);
    if (!compat) return std::unexpected(compat.error());
    auto platform = in_context(compat->string("platform"), where);
    auto architecture = in_context(compat->string("architecture"), where);
    if (!platform) return std::unexpected(platform.error());
    if (!architecture) return std::unexpected(architecture.error());
    v.platform = *platform;
    v.architecture = *architecture;

    // A missing "launch" and an explicit null mean the same: nothing to start. An object without
    // "executable" is accepted too.
    if (const Json* launch = reader->find("launch"); launch != nullptr && !launch->is_null()) {
        auto launch_reader = in_context(ObjectReader::of(*launch), where);
        if (!launch_reader) return std::unexpected(launch_reader.error());
        auto executable = in_context(launch_reader->optional_string("executable"), where);
        if (!executable) return std::unexpected(executable.error());
        v.launch_executable = *executable;
    }

    // Unlike "launch", a null here is an error; the member must be absent or an object. It maps a
    // path inside the archive to a key that build_archive looks up in the caller's build files.
    if (const Json* build = reader->find("build_files"); build != nullptr) {
        if (!build->is_object()) return std::unexpected(where + ": `build_files` must be an object");
        for (const auto& [name, key] : build->items()) {
            if (!key.is_string() || !is_plain_relative(name))
                return std::unexpected(where + ": bad `build_files` entry " + name);
            seed.build_files[name] = key.get<std::string>();
        }
    }

    for (const auto& item : artifacts->get()) {
        auto artifact_reader = in_context(ObjectReader::of(item), where);
        if (!artifact_reader) return std::unexpected(artifact_reader.error());
        CatalogArtifact artifact;
        auto id = in_context(uuid_text(*artifact_reader, "id"), where);
        auto art_platform = in_context(artifact_reader->string("platform"), where);
        auto art_architecture = in_context(artifact_reader->string("architecture"), where);
        auto available = in_context(artifact_reader->boolean("available"), where);
        if (!id) return std::unexpected(id.error());
        if (!art_platform) return std::unexpected(art_platform.error());
        if (!art_architecture) return std::unexpected(art_architecture.error());
        if (!available) return std::unexpected(available.error());
        artifact.id = *id;
        artifact.platform = *art_platform;
        artifact.architecture = *art_architecture;
        artifact.available = *available;
        v.artifacts.push_back(std::move(artifact));
    }
    // A published version must have an artifact for exactly its own platform and architecture, so
    // package() is not null for it later. With a manifest for linux/x86_64, a lone linux/arm64
    // artifact is refused. An unpublished version may lack one.
    if (v.published && v.package() == nullptr) {
        return std::unexpected(where + ": no artifact for the manifest's platform " + v.platform + "/" +
                               v.architecture);
    }
    return seed;
}

std::expected<std::string, std::string> read_text_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::unexpected("cannot read " + file.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Builds the version's archive (shared by its artifacts: they differ in
// what they are published for, not in content) and fills sizes and digests.
std::expected<void, std::string> build_archive(VersionSeed& seed, const CatalogProduct& product,
                                               const CatalogSources& sources, const fs::path& archive_folder) {
    auto where = product.slug + " " + seed.version.version;
    auto files = files_below(sources.seed_folder / seed.files);
    if (!files) return std::unexpected(where + ": " + files.error());
    for (const auto& [name, key] : seed.build_files) {
        auto found = sources.build_files.find(key);
        if (found == sources.build_files.end()) return std::unexpected(where + ": unknown build file " + key);
        std::error_code ec;
        if (!fs::is_regular_file(found->second, ec))
            return std::unexpected(where + ": build file " + key + " not found at " + found->second.string());
        std::erase_if(*files, [&](const ArchiveFile& f) { return f.name == name; });
        files->push_back({name, found->second, true});
    }
    if (seed.version.launch_executable) {
        const auto& executable = *seed.version.launch_executable;
        bool present = std::any_of(files->begin(), files->end(), [&](const auto& f) { return f.name == executable; });
        if (!present)
            return std::unexpected(where + ": the launch executable " + executable + " is not in the package");
    }

    auto archive = archive_folder / (product.slug + "-" + seed.version.version + ".zip");
    if (auto written = write_zip(std::move(*files), archive); !written)
        return std::unexpected(where + ": " + written.error());
    auto digest = digest_file(archive);
    if (!digest) return std::unexpected(where + ": " + digest.error());
    for (auto& artifact : seed.version.artifacts) {
        artifact.archive = archive;
        artifact.size = digest->size;
        artifact.sha256 = digest->sha256;
    }
    return {};
}

// Reads one seed file into a product and builds its archives on the way, so a success means the
// packages of its published versions are on disk. Uniqueness across products is left to
// Catalog::load.
std::expected<CatalogProduct, std::string> read_product(const fs::path& file, const CatalogSources& sources,
                                                        const fs::path& archive_folder) {
    auto where = file.filename().string();
    auto text = read_text_file(file);
    if (!text) return std::unexpected(text.error());
    auto parsed = json::parse_strict(*text);
    if (!parsed) return std::unexpected(where + ": " + parsed.error());
    auto reader = in_context(ObjectReader::of(*parsed), where);
    if (!reader) return std::unexpected(reader.error());

    CatalogProduct product;
    auto id = in_context(uuid_text(*reader, "id"), where);
    auto slug = in_context(reader->string("slug"), where);
    auto name = in_context(reader->string("name"), where);
    auto description = in_context(reader->string("description"), where);
    auto position = in_context(reader->u32("position"), where);
    auto versions = in_context(reader->array("versions"), where);
    if (!id) return std::unexpected(id.error());
    if (!slug) return std::unexpected(slug.error());
    if (!name) return std::unexpected(name.error());
    if (!description) return std::unexpected(description.error());
    if (!position) return std::unexpected(position.error());
    if (!versions) return std::unexpected(versions.error());
    // This must come before the version loop, because build_archive uses the slug in a file name.
    if (!is_slug(*slug)) return std::unexpected(where + ": the slug must be lower-case letters, digits and \"-\"");
    product.id = *id;
    product.slug = *slug;
    product.name = *name;
    product.description = *description;
    product.position = *position;

    std::set<std::string> seen;
    for (const auto& item : versions->get()) {
        auto seed = in_context(read_version(item), where);
        if (!seed) return std::unexpected(seed.error());
        // Tested before building, so a repeated version cannot overwrite the archive whose digest
        // was already stored for the first one.
        if (!seen.insert(seed->version.version).second)
            return std::unexpected(where + ": version " + seed->version.version + " appears twice");
        if (seed->version.published) {
            if (auto built = build_archive(*seed, product, sources, archive_folder); !built)
                return std::unexpected(built.error());
        }
        // The move comes last because build_archive fills the artifacts inside the seed.
        product.versions.push_back(std::move(seed->version));
    }
    return product;
}

}  // namespace

// Finds the artifact that the version's manifest describes, as opposed to those for other
// platforms. The pointer refers into the artifacts vector and dies with it.
const CatalogArtifact* CatalogVersion::package() const {
    for (const auto& artifact : artifacts)
        if (artifact.platform == platform && artifact.architecture == architecture) return &artifact;
    return nullptr;
}

// Picks by semantic version and not by list order: of 1.9.0 and 1.10.0 it returns 1.10.0. The
// comparison is strict, so among versions that compare equal the first listed wins. The result is
// null when nothing is published.
const CatalogVersion* CatalogProduct::latest() const {
    const CatalogVersion* best = nullptr;
    for (const auto& v : versions) {
        if (!v.published) continue;
        if (best == nullptr || *SemVer::parse(best->version) < *SemVer::parse(v.version)) best = &v;
    }
    return best;
}

// Matches the exact version text. An unpublished version gives null just like an unknown one, so
// callers cannot tell them apart.
const CatalogVersion* CatalogProduct::published(std::string_view version) const {
    for (const auto& v : versions)
        if (v.published && v.version == version) return &v;
    return nullptr;
}

std::expected<Catalog, std::string> Catalog::load(const CatalogSources& sources, const fs::path& archive_folder) {
    std::error_code ec;
    fs::create_directories(archive_folder, ec);
    if (ec) return std::unexpected("creating " + archive_folder.string() + ": " + ec.message());

    std::vector<fs::path> seeds;
    for (auto it = fs::directory_iterator(sources.seed_folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        // Only regular ".json" files directly in the folder are seeds. Subfolders, such as those
        // holding package content, are passed over.
        if (it->path().extension() == ".json" && it->is_regular_file(ec)) seeds.push_back(it->path());
    }
    if (ec) return std::unexpected("reading the catalog folder " + sources.seed_folder.string() + ": " + ec.message());
    // Directory order is unspecified. Sorting makes the first reported error repeatable and
    // settles the order of products that share a position.
    std::sort(seeds.begin(), seeds.end());

    Catalog catalog;
    // These sets span all seed files. Artifact ids are looked up without naming a product, so they
    // must be unique across the whole catalog, and those of unpublished versions count too.
    std::set<std::string> ids, slugs, artifact_ids;
    for (const auto& seed : seeds) {
        auto product = read_product(seed, sources, archive_folder);
        if (!product) return std::unexpected(product.error());
        if (!ids.insert(product->id).second || !slugs.insert(product->slug).second)
            return std::unexpected(seed.filename().string() + ": the product id or slug is used twice");
        for (const auto& v : product->versions)
            for (const auto& a : v.artifacts)
                if (!artifact_ids.insert(a.id).second)
                    return std::unexpected(seed.filename().string() + ": artifact " + a.id + " is used twice");
        catalog.products_.push_back(std::move(*product));
    }
    // The sort is stable, so products with equal positions keep the file name order set above.
    std::stable_sort(catalog.products_.begin(), catalog.products_.end(),
                     [](const auto& a, const auto& b) { return a.position < b.position; });
    return catalog;
}

Json Catalog::product_list() const {
    Json items = Json::array();
    for (const auto& product : products_) {
        Json item = Json::object();
        item["id"] = product.id;
        item["slug"] = product.slug;
        item["name"] = product.name;
        item["description"] = product.description;
        const auto* latest = product.latest();
        // A product with no published version is still listed, with null as its latest version.
        item["latest_version"] = latest ? Json(latest->version) : Json(nullptr);
        items.push_back(std::move(item));
    }
    Json out = Json::object();
    out["items"] = std::move(items);
    return out;
}

// Renders a version's manifest and its artifact list. The caller passes a version that belongs to
// the product, since nothing here checks that they match.
Json Catalog::version_detail(const CatalogProduct& product, const CatalogVersion& version) const {
    const auto* package = version.package();
    Json manifest = Json::object();
    manifest["schema_version"] = 1;
    // The manifest's product id is the slug, whereas product_list puts the UUID under "id".
    manifest["product_id"] = product.slug;
    manifest["version"] = version.version;
    manifest["package"] = {{"type", version.package_type},
                           {"format", "zip"},
                           {"size", package ? package->size : 0},
                           {"sha256", package ? package->sha256 : ""}};
    manifest["installation"] = {{"target", version.target},
                                {"subdirectory", version.subdirectory ? Json(*version.subdirectory) : Json(nullptr)},
                                {"conflict_policy", version.conflict_policy}};
    manifest["compatibility"] = {{"platform", version.platform}, {"architecture", version.architecture}};
    // Without a launch executable the "launch" member is left out altogether, while a missing
    // subdirectory above is written as null.
    if (version.launch_executable) manifest["launch"] = {{"executable", *version.launch_executable}};

    Json artifacts = Json::array();
    for (const auto& artifact : version.artifacts) {
        artifacts.push_back({{"platform", artifact.platform},
                             {"architecture", artifact.architecture},
                             {"size", artifact.size},
                             {"sha256", artifact.sha256},
                             {"available", artifact.available},
                             {"id", artifact.id}});
    }
    Json out = Json::object();
    out["version"] = version.version;
    out["manifest"] = std::move(manifest);
    out["artifacts"] = std::move(artifacts);
    return out;
}

// The pointer refers into products_, so it must not outlive the catalog.
const CatalogProduct* Catalog::product(std::string_view slug) const {
    for (const auto& p : products_)
        if (p.slug == slug) return &p;
    return nullptr;
}

// Searches the published versions of all products, so the id of an unpublished artifact gives
// null. The "available" flag is not looked at, which leaves that decision to the caller. The id
// must be spelled as uuid_text stored it, because the match is on text.
const CatalogArtifact* Catalog::artifact(std::string_view artifact_id) const {
    for (const auto& p : products_)
        for (const auto& v : p.versions)
            if (v.published)
                for (const auto& a : v.artifacts)
                    if (a.id == artifact_id) return &a;
    return nullptr;
}

}  // namespace morvane::devservice
