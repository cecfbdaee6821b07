// morvane-devservice --port <port> --data <folder> [--test-controls]
//                    [--cert <pem>] [--key <pem>] [--catalog <folder>] [--standin <file>]
// morvane-devservice --print-demo-account
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#include "accounts.hpp"
#include "service.hpp"

namespace {

using morvane::devservice::AccountStore;
using morvane::devservice::Service;
using morvane::devservice::ServiceOptions;

constexpr std::string_view kUsage =
    "usage: morvane-devservice --port <port> --data <folder> [--test-controls]\n"
    "                          [--cert <pem>] [--key <pem>] [--catalog <folder>] [--standin <file>]\n"
    "       morvane-devservice --print-demo-account\n";

struct Command {
    ServiceOptions options;
    bool print_demo_account = false;
};

std::expected<Command, std::string> parse(int argc, char** argv) {
    Command command;
    auto& o = command.options;
    o.certificate = MORVANE_DEVSERVICE_TLS_DIR "/server.pem";
    o.private_key = MORVANE_DEVSERVICE_TLS_DIR "/server-key.pem";
    o.catalog.seed_folder = MORVANE_DEVSERVICE_CATALOG_DIR;
    o.catalog.build_files["morvane-standin"] = MORVANE_DEVSERVICE_STANDIN_PATH;
    bool have_data = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        auto value = [&]() -> std::expected<std::string, std::string> {
            if (i + 1 >= argc) return std::unexpected(std::string(arg) + " needs a value");
            return std::string(argv[++i]);
        };
        if (arg == "--test-controls") {
            o.test_controls = true;
        } else if (arg == "--print-demo-account") {
            command.print_demo_account = true;
        } else if (arg == "--port" || arg == "--data" || arg == "--cert" || arg == "--key" || arg == "--catalog" ||
                   arg == "--standin") {
            auto v = value();
            if (!v) return std::unexpected(v.error());
            if (arg == "--port") {
                try {
                    std::size_t used = 0;
                    int port = std::stoi(*v, &used);
                    if (used != v->size() || port < 0 || port > 65535) throw std::out_of_range("port");
                    o.port = port;
                } catch (const std::exception&) {
                    return std::unexpected("--port needs a number from 0 to 65535");
                }
            } else if (arg == "--data") {
                o.data_folder = *v;
                have_data = true;
            } else if (arg == "--cert") {
                o.certificate = *v;
            } else if (arg == "--key") {
                o.private_key = *v;
            } else if (arg == "--catalog") {
                o.catalog.seed_folder = *v;
            } else {
                o.catalog.build_files["morvane-standin"] = *v;
            }
        } else {
            return std::unexpected("unknown argument " + std::string(arg));
        }
    }
    if (!command.print_demo_account && !have_data) return std::unexpected("--data is required");
    return command;
}

}  // namespace

int main(int argc, char** argv) {
    auto command = parse(argc, argv);
    if (!command) {
        std::cerr << "morvane-devservice: " << command.error() << "\n" << kUsage;
        return 2;
    }
    if (command->print_demo_account) {
        std::cout << AccountStore::demo_accounts_line() << std::endl;
        return 0;
    }

    // Block the stop signals before any thread starts, so that only the
    // waiting thread below ever receives them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    auto service = Service::start(command->options);
    if (!service) {
        std::cerr << "morvane-devservice: " << service.error() << std::endl;
        return 1;
    }
    if ((*service)->seeded_on_start()) std::cout << AccountStore::demo_accounts_line() << "\n";
    std::cout << "listening on https://127.0.0.1:" << (*service)->port() << "/api/v1" << std::endl;

    std::thread stopper([&] {
        int received = 0;
        sigwait(&stop_signals, &received);
        (*service)->stop();
    });
    auto ran = (*service)->run();
    if (!ran) {
        std::cerr << "morvane-devservice: " << ran.error() << std::endl;
        // Release the waiting thread so the process can end.
        pthread_kill(stopper.native_handle(), SIGTERM);
    }
    stopper.join();
    return ran ? 0 : 1;
}
