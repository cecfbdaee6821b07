// morvane-launcherctl: the launcher's backend without a window.

#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/commands.hpp"
#include "commands/recovery.hpp"
#include "core/build_config.hpp"
#include "host/cli/player.hpp"
#include "host/stdio/json_lines.hpp"
#include "platform/console.hpp"

namespace {

constexpr std::string_view kUsageHead =
    "usage: morvane-launcherctl <command> [<arguments>]\n"
    "\n"
    "Morvane Launcher without its window: the same commands, state and folders.\n"
    "\n"
    "commands for players (each takes --help and --json):\n";

constexpr std::string_view kUsageTail =
    "\n"
    "commands for scripts and tools:\n"
    "  serve                          answer JSON-line requests on stdin:\n"
    "                                 {\"id\": 1, \"command\": \"get_catalog\", \"args\": {}}\n"
    "  invoke <command> [<args-json>] run one command and print its answer as JSON;\n"
    "                                 exits 1 when the answer is an error\n"
    "  --help                         show this text\n"
    "  --version                      show the version\n";

std::string usage() {
    return std::string(kUsageHead) + std::string(morvane::cli::player_commands_summary()) + std::string(kUsageTail);
}

// Before any command runs; what cannot be settled is shown and the command
// goes on.
void recover() {
    for (const auto& line : morvane::recover_interrupted_work()) std::cerr << "morvane-launcherctl: " << line << '\n';
}

int usage_error(std::string_view message) {
    std::cerr << "morvane-launcherctl: " << message << "\n\n" << usage();
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace morvane;
    // In this order: leaving stdio's sync gives the standard streams new
    // buffers, and on a console standard input gets one of its own.
    std::ios::sync_with_stdio(false);
    platform::prepare_standard_streams();
    const std::vector<std::string> arguments = platform::program_arguments(argc, argv);
    if (arguments.empty()) return usage_error("no command given");
    std::string_view command = arguments[0];
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << usage();
        return 0;
    }
    if (command == "--version") {
        std::cout << "morvane-launcherctl " << build_config::kVersion << '\n';
        return 0;
    }

    AppState state;
    Dispatcher dispatcher;
    register_commands(dispatcher);

    if (command == "serve") {
        if (arguments.size() != 1) return usage_error("serve takes no arguments");
        recover();
        return stdio::run_serve(dispatcher, state, std::cin, std::cout);
    }
    if (command == "invoke") {
        if (arguments.size() < 2 || arguments.size() > 3)
            return usage_error("invoke takes a command name and optional JSON arguments");
        std::optional<std::string_view> args;
        if (arguments.size() == 3) args = arguments[2];
        recover();
        return stdio::run_invoke(dispatcher, state, arguments[1], args, std::cout, std::cerr);
    }
    if (cli::is_player_command(command)) {
        std::vector<std::string> args(arguments.begin() + 1, arguments.end());
        recover();
        auto terminal = cli::Terminal::standard();
        return cli::run_player_command(dispatcher, state, command, args, terminal);
    }
    return usage_error("unknown command '" + std::string(command) + "'");
}
