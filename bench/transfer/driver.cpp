// Driver for bench/transfer/run: writes an incompressible payload, and times
// download_artifact of it from a URL, reporting the process's peak memory.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "api/api_client.hpp"
#include "downloads/transfer.hpp"

namespace {

class DiscardProgress : public morvane::ProgressObserver {
public:
    std::expected<void, std::string> progress(const morvane::Progress&) override { return {}; }
};

int write_payload(const char* path, std::uint64_t bytes) {
    std::ofstream out(path, std::ios::binary);
    // xorshift output: nothing on the way can shrink it.
    std::vector<std::uint64_t> block(1 << 16);
    std::uint64_t state = 0x9E3779B97F4A7C15ull ^ bytes;
    for (std::uint64_t written = 0; written < bytes;) {
        for (auto& word : block) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            word = state;
        }
        auto size = std::min<std::uint64_t>(bytes - written, block.size() * sizeof block[0]);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(size));
        written += size;
    }
    return out.good() ? 0 : 1;
}

// Prints "<seconds> <bytes> <peak RSS in KiB> <CPU seconds, all threads>".
int download(const char* url, const char* ca, std::uint64_t size, const char* sha256) {
    auto http = morvane::ApiClient::create({url, ca});
    if (!http) {
        std::fprintf(stderr, "%s\n", http.error().display().c_str());
        return 1;
    }
    morvane::DownloadAuthorization authorization{
        "6f1d0c3e-0000-4000-8000-000000000001", "6f1d0c3e-0000-4000-8000-000000000002", "1.0.0", url, size, sha256};
    DiscardProgress progress;
    auto start = std::chrono::steady_clock::now();
    auto artifact = morvane::download_artifact(morvane::platform::AppFolders::resolve(), *http, authorization,
                                               authorization.product_id, std::nullopt, progress);
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!artifact) {
        std::fprintf(stderr, "download_artifact failed: %s\n", artifact.error().display().c_str());
        return 1;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto cpu = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    std::printf("%.3f %llu %ld %.3f\n", seconds, static_cast<unsigned long long>(artifact->bytes), usage.ru_maxrss,
                cpu(usage.ru_utime) + cpu(usage.ru_stime));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "payload" && argc == 4) return write_payload(argv[2], std::strtoull(argv[3], nullptr, 10));
    if (command == "download" && argc == 6)
        return download(argv[2], argv[3], std::strtoull(argv[4], nullptr, 10), argv[5]);
    std::fprintf(stderr, "usage: %s payload FILE BYTES | download URL CA SIZE SHA256\n", argv[0]);
    return 2;
}
