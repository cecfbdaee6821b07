// Driver for bench/transfer/run: seeds products whose archive is one large
// incompressible file, prints an authorised archive URL for the reference
// client, and times download_artifact, reporting the process's peak memory.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "api/api_client.hpp"
#include "downloads/transfer.hpp"
#include "seed.hpp"

namespace {

class DiscardProgress : public morvane::TransferObserver {
public:
    std::expected<void, std::string> transferred(std::uint64_t, std::uint64_t) override { return {}; }
};

int seed(const char* catalog, const char* slug, std::uint64_t bytes, unsigned position) {
    auto files = morvane::bench::write_product_seed(catalog, slug, position);
    std::ofstream out(files / "payload.bin", std::ios::binary);
    // xorshift output: the archive stays as large as the file.
    std::vector<std::uint64_t> block(1 << 16);
    std::uint64_t state = 0x9E3779B97F4A7C15ull + position;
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

struct Authorized {
    morvane::ApiClient http;
    morvane::DownloadAuthorization authorization;
};

// A client and the anonymous authorisation of the product's latest version;
// nothing when either fails (the reason is printed).
std::optional<Authorized> authorize(const char* base, const char* ca, const char* slug) {
    auto http = morvane::ApiClient::create({base, ca});
    if (!http) {
        std::fprintf(stderr, "%s\n", http.error().display().c_str());
        return std::nullopt;
    }
    auto authorization = http->authorize_download(slug, std::nullopt, std::nullopt);
    if (!authorization) {
        std::fprintf(stderr, "%s\n", authorization.error().display().c_str());
        return std::nullopt;
    }
    return Authorized{std::move(*http), std::move(*authorization)};
}

int print_authorization(const char* base, const char* ca, const char* slug) {
    auto authorized = authorize(base, ca, slug);
    if (!authorized) return 1;
    const auto& authorization = authorized->authorization;
    std::printf("%s %llu %s\n", authorization.url.c_str(), static_cast<unsigned long long>(authorization.size),
                authorization.sha256.c_str());
    return 0;
}

// Prints "<seconds> <bytes> <peak RSS in KiB>".
int download(const char* base, const char* ca, const char* slug) {
    auto authorized = authorize(base, ca, slug);
    if (!authorized) return 1;
    const auto& authorization = authorized->authorization;
    DiscardProgress progress;
    auto start = std::chrono::steady_clock::now();
    auto artifact = morvane::download_artifact(morvane::platform::AppFolders::resolve(), authorized->http,
                                               authorization, authorization.product_id, std::nullopt, progress);
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!artifact) {
        std::fprintf(stderr, "download_artifact failed: %s\n", artifact.error().display().c_str());
        return 1;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%.3f %llu %ld\n", seconds, static_cast<unsigned long long>(artifact->bytes), usage.ru_maxrss);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "seed" && argc == 6)
        return seed(argv[2], argv[3], std::strtoull(argv[4], nullptr, 10),
                    static_cast<unsigned>(std::strtoul(argv[5], nullptr, 10)));
    if (command == "authorize" && argc == 5) return print_authorization(argv[2], argv[3], argv[4]);
    if (command == "download" && argc == 5) return download(argv[2], argv[3], argv[4]);
    std::fprintf(stderr,
                 "usage: %s seed CATALOG SLUG BYTES POSITION | authorize BASE CA SLUG | download "
                 "BASE CA SLUG\n",
                 argv[0]);
    return 2;
}
