// Driver for bench/catalog/run: seeds a catalog of N products for the local
// service, and times build_catalog against it, one fresh client per run as a
// command has.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "catalog/catalog.hpp"
#include "seed.hpp"

namespace {

std::string slug(unsigned index) {
    char text[32];
    std::snprintf(text, sizeof text, "bench-%03u", index);
    return text;
}

int seed(const char* catalog, unsigned count) {
    for (unsigned i = 1; i <= count; ++i) {
        auto files = morvane::bench::write_product_seed(catalog, slug(i), i);
        std::ofstream(files / "readme.txt") << "Benchmark product " << i << '\n';
    }
    return 0;
}

// Prints the detail URLs, one per line, for the reference client.
int urls(const char* base, unsigned count) {
    std::printf("%s/products\n", base);
    for (unsigned i = 1; i <= count; ++i) std::printf("%s/products/%s/versions/1.0.0\n", base, slug(i).c_str());
    return 0;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Prints "<whole seconds> <warm seconds>" per run: the catalog on a fresh
// client, as a command runs it (client start and handshake included); then
// again on that client once its connection is open, which is what the
// products themselves cost.
int time_catalog(const char* base, const char* ca, unsigned count, unsigned runs) {
    for (unsigned run = 0; run < runs; ++run) {
        auto start = std::chrono::steady_clock::now();
        auto http = morvane::ApiClient::create({base, ca});
        if (!http) {
            std::fprintf(stderr, "%s\n", http.error().display().c_str());
            return 1;
        }
        double seconds[2];
        for (double& taken : seconds) {
            auto catalog = morvane::build_catalog(*http, {});
            taken = seconds_since(start);
            if (!catalog) {
                std::fprintf(stderr, "get_catalog failed: %s\n", catalog.error().display().c_str());
                return 1;
            }
            if (catalog->size() != count) {
                std::fprintf(stderr, "the catalog holds %zu products, expected %u\n", catalog->size(), count);
                return 1;
            }
            start = std::chrono::steady_clock::now();
        }
        std::printf("%.6f %.6f\n", seconds[0], seconds[1]);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string command = argc > 1 ? argv[1] : "";
    auto number = [&](int i) { return static_cast<unsigned>(std::strtoul(argv[i], nullptr, 10)); };
    if (command == "seed" && argc == 4) return seed(argv[2], number(3));
    if (command == "urls" && argc == 4) return urls(argv[2], number(3));
    if (command == "time" && argc == 6) return time_catalog(argv[2], argv[3], number(4), number(5));
    std::fprintf(stderr, "usage: %s seed CATALOG N | urls BASE N | time BASE CA N RUNS\n", argv[0]);
    return 2;
}
