// The local HTTPS service: accounts, catalog, downloads and launch codes
// under /api/v1, plus the test controls when they are switched on.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "catalog.hpp"

namespace morvane::devservice {

struct ServiceOptions {
    int port = 8443;  // 0: any free port
    std::filesystem::path data_folder;
    bool test_controls = false;
    std::filesystem::path certificate;
    std::filesystem::path private_key;
    CatalogSources catalog;
};

class Service {
public:
    // Opens the database (seeding a new one), builds the archives, loads the
    // certificate and binds the port.
    static std::expected<std::unique_ptr<Service>, std::string> start(const ServiceOptions& options);
    ~Service();

    int port() const;
    bool seeded_on_start() const;
    // Serves until stop() is called (from another thread).
    std::expected<void, std::string> run();
    void stop();

private:
    struct State;
    explicit Service(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace morvane::devservice
