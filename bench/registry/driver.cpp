// Driver for bench/registry/run: makes an empty registry, writes the same
// 10,000 file rows as an SQL script for the sqlite3 tool, and records them
// through record_installation.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "registry/registry.hpp"

namespace {

const morvane::InstalledProduct kProduct{"9f0c3c52-1d6a-4d4e-8f43-0c6f5f3f2a11",
                                         "bench-product",
                                         "1.0.0",
                                         "/opt/heron/bench-product",
                                         std::string("bin/bench"),
                                         "installed"};

// Paths, digests and sizes shaped like a real package's.
std::vector<morvane::InstalledFile> rows(std::size_t count) {
    std::vector<morvane::InstalledFile> files;
    files.reserve(count);
    std::uint64_t state = 0x2545F4914F6CDD1Dull;
    for (std::size_t i = 0; i < count; ++i) {
        std::string digest;
        for (int part = 0; part < 4; ++part) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            char hex[17];
            std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(state));
            digest += hex;
        }
        char path[64];
        std::snprintf(path, sizeof path, "data/d%03zu/file%05zu.bin", i % 100, i);
        files.push_back({path, digest, 1 + state % 100000});
    }
    return files;
}

int schema(const char* folder) {
    auto registry = morvane::Registry::open_in(folder);
    if (!registry) {
        std::fprintf(stderr, "%s\n", registry.error().display().c_str());
        return 1;
    }
    return 0;
}

int record(const char* folder, std::size_t count) {
    auto registry = morvane::Registry::open_in(folder);
    if (!registry) {
        std::fprintf(stderr, "%s\n", registry.error().display().c_str());
        return 1;
    }
    auto recorded = registry->record_installation(kProduct, rows(count));
    if (!recorded) {
        std::fprintf(stderr, "%s\n", recorded.error().display().c_str());
        return 1;
    }
    return 0;
}

// The file rows hold only hex digits and path characters: nothing to escape.
int sql(const char* path, std::size_t count) {
    std::ofstream out(path);
    out << "PRAGMA foreign_keys = ON;\nBEGIN;\n"
        << "INSERT INTO installed_products (product_id, slug, version, installation_path, launch_path, "
           "installed_at, updated_at, status) VALUES ('"
        << kProduct.product_id << "', '" << kProduct.slug << "', '" << kProduct.version << "', '"
        << kProduct.installation_path << "', '" << *kProduct.launch_path << "', CURRENT_TIMESTAMP, CURRENT_TIMESTAMP, '"
        << kProduct.status << "');\n";
    for (const auto& file : rows(count)) {
        out << "INSERT INTO installed_files (product_id, relative_path, sha256, size) VALUES ('" << kProduct.product_id
            << "', '" << file.relative_path << "', '" << file.sha256 << "', " << file.size << ");\n";
    }
    out << "COMMIT;\n";
    return out.good() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "schema" && argc == 3) return schema(argv[2]);
    if (command == "record" && argc == 4) return record(argv[2], std::strtoull(argv[3], nullptr, 10));
    if (command == "sql" && argc == 4) return sql(argv[2], std::strtoull(argv[3], nullptr, 10));
    std::fprintf(stderr, "usage: %s schema DIR | record DIR FILES | sql SCRIPT FILES\n", argv[0]);
    return 2;
}
