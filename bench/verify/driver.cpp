// Driver for bench/verify/run: records a folder of files in a launcher
// registry as an installation of its own, as the installer would have.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/paths.hpp"
#include "core/sha256.hpp"
#include "registry/registry.hpp"

namespace {

namespace fs = std::filesystem;

int record(const fs::path& data_folder, const fs::path& installation, const std::string& product_id) {
    std::vector<morvane::InstalledFile> files;
    std::vector<char> buffer(1 << 20);
    for (const auto& entry : fs::recursive_directory_iterator(installation)) {
        if (!entry.is_regular_file()) continue;
        morvane::Sha256 digest;
        std::uint64_t size = 0;
        std::ifstream in(entry.path(), std::ios::binary);
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
            digest.update(buffer.data(), static_cast<std::size_t>(in.gcount()));
            size += static_cast<std::uint64_t>(in.gcount());
        }
        files.push_back({morvane::path_text(fs::relative(entry.path(), installation)), digest.finish_hex(), size});
    }
    auto registry = morvane::Registry::open_in(data_folder);
    if (!registry) {
        std::fprintf(stderr, "cannot open the registry: %s\n", registry.error().display().c_str());
        return 1;
    }
    const std::string slug = installation.parent_path().parent_path().filename().string();
    const std::string version = installation.filename().string();
    morvane::InstalledProduct product{product_id,   slug,       version, morvane::path_text(installation),
                                      std::nullopt, "installed"};
    if (auto recorded = registry->record_installation(product, files); !recorded) {
        std::fprintf(stderr, "cannot record the installation: %s\n", recorded.error().display().c_str());
        return 1;
    }
    std::printf("%zu files recorded\n", files.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "record" && argc == 5)
        return record(morvane::path_from_text(argv[2]), morvane::path_from_text(argv[3]), argv[4]);
    std::fprintf(stderr, "usage: %s record DATA_FOLDER INSTALLATION PRODUCT_ID\n", argv[0]);
    return 2;
}
