// Driver for bench/extraction/run: writes the benchmark archive with libzip,
// and times staging and placing it.
#include <zip.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/uuid.hpp"
#include "packages/extraction.hpp"

namespace {

// Deterministic contents with about four bits of entropy per byte, so the
// archive deflates roughly to half, as game data of mixed kinds does.
std::string contents(std::uint64_t& state, std::size_t size) {
    std::string bytes(size, '\0');
    for (auto& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        byte = static_cast<char>('a' + (state & 15));
    }
    return bytes;
}

int generate(const char* path, std::size_t files, std::uint64_t total) {
    int code = 0;
    zip_t* archive = zip_open(path, ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (archive == nullptr) {
        std::fprintf(stderr, "cannot create %s (libzip error %d)\n", path, code);
        return 1;
    }
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    std::vector<std::string> data(files);
    std::uint64_t average = total / files;
    std::uint64_t written = 0;
    for (std::size_t i = 0; i < files; ++i) {
        // Sizes spread between 1 byte and twice the average; the last file makes the total exact.
        std::uint64_t size = i + 1 == files ? total - written : 1 + (state % (2 * average));
        if (written + size > total) size = total - written;
        data[i] = contents(state, static_cast<std::size_t>(size));
        written += size;
        char name[64];
        std::snprintf(name, sizeof name, "data/d%03zu/file%05zu.bin", i % 100, i);
        zip_source_t* source = zip_source_buffer(archive, data[i].data(), data[i].size(), 0);
        if (source == nullptr || zip_file_add(archive, name, source, 0) < 0) {
            std::fprintf(stderr, "cannot add %s: %s\n", name, zip_strerror(archive));
            zip_discard(archive);
            return 1;
        }
    }
    if (zip_close(archive) != 0) {
        std::fprintf(stderr, "cannot write %s: %s\n", path, zip_strerror(archive));
        zip_discard(archive);
        return 1;
    }
    return 0;
}

int install(const char* archive, const char* target) {
    auto size = std::filesystem::file_size(archive);
    auto start = std::chrono::steady_clock::now();
    auto id = morvane::Uuid::random_v4();
    if (!id) {
        std::fprintf(stderr, "no operation id: %s\n", id.error().c_str());
        return 1;
    }
    auto outcome = morvane::stage_archive(archive, target, id->to_string(), size, std::nullopt);
    if (!outcome) {
        std::fprintf(stderr, "stage_archive failed: %s\n", outcome.error().display().c_str());
        return 1;
    }
    auto placed = outcome->placement.place(morvane::ConflictPolicy::Fail);
    if (!placed || !outcome->placement.settle(morvane::kStateRecorded)) {
        std::fprintf(stderr, "placing the installation failed\n");
        return 1;
    }
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::uint64_t bytes = 0;
    for (const auto& file : outcome->files) bytes += file.size;
    std::printf("%zu files, %llu bytes in %.3f s\n", outcome->files.size(), static_cast<unsigned long long>(bytes),
                seconds);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "generate" && argc == 5)
        return generate(argv[2], std::strtoull(argv[3], nullptr, 10), std::strtoull(argv[4], nullptr, 10));
    if (command == "install" && argc == 4) return install(argv[2], argv[3]);
    std::fprintf(stderr, "usage: %s generate ARCHIVE FILES BYTES | install ARCHIVE TARGET\n", argv[0]);
    return 2;
}
