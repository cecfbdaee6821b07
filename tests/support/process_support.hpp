// Processes in launch, runtime and uninstall tests: programs the test starts
// itself, the scripted peer's log, the local service as a child, and making
// sure nothing a test started outlives it.
#pragma once

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "launch/runtime.hpp"
#include "platform/processes.hpp"
#include "support/scoped_env.hpp"
#include "support/test_process.hpp"

namespace morvane::launch_testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline const fs::path kPeerPath = HANDOFF_PEER_PATH;
inline const fs::path kStandinPath = STANDIN_PATH;
inline const fs::path kDevservicePath = DEVSERVICE_PATH;

using testing::TestProcess;

// Polls until the condition holds; generous, since a loaded machine is slow.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 20s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The launcher's data folder, and a runtime folder only the user can enter,
// as a desktop session provides it.
inline void use_launcher_folders(testing::ScopedEnv& env, const fs::path& data, const fs::path& runtime) {
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    env.set("XDG_DATA_HOME", data.c_str());
    env.set("XDG_RUNTIME_DIR", runtime.c_str());
}

// A process that has ended, reaped or not, and not merely a zombie.
inline bool gone(std::uint32_t process_id) { return !platform::is_process_alive(process_id); }

// Whether the process sits waiting for its stop signal. The programs that
// end cleanly on SIGTERM block it and wait for it; one sent before they got
// there would kill them outright.
inline bool waits_for_signals(std::uint32_t process_id) {
    std::ifstream syscall("/proc/" + std::to_string(process_id) + "/syscall");
    long number = -1;
    return (syscall >> number) && number == SYS_rt_sigtimedwait;
}

inline void copy_executable(const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms(0755));
}

// Ends every process that runs the executable and waits until none does.
inline void end_all_running(const fs::path& executable) {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (auto found = find_process_by_executable(executable)) {
        ::kill(static_cast<pid_t>(*found), SIGKILL);
        eventually([&] { return gone(*found); }, 5s);
        if (std::chrono::steady_clock::now() > deadline) return;
    }
}

struct PeerEvent {
    std::string name;
    std::uint32_t pid = 0;
    std::string rest;  // what follows "pid=P "
};

inline std::vector<PeerEvent> read_peer_log(const fs::path& log) {
    std::vector<PeerEvent> events;
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        PeerEvent event;
        std::istringstream words(line);
        std::string pid_word;
        words >> event.name >> pid_word;
        if (pid_word.rfind("pid=", 0) == 0) event.pid = static_cast<std::uint32_t>(std::stoul(pid_word.substr(4)));
        std::getline(words >> std::ws, event.rest);
        events.push_back(event);
    }
    return events;
}

inline std::vector<PeerEvent> peer_events(const fs::path& log, const std::string& name) {
    std::vector<PeerEvent> matching;
    for (auto& event : read_peer_log(log)) {
        if (event.name == name) matching.push_back(event);
    }
    return matching;
}

// The local HTTPS service, started for one test.
class ServiceProcess {
public:
    // On a port the system chooses.
    static std::expected<ServiceProcess, std::string> start(const fs::path& data, bool test_controls = true) {
        std::vector<std::string> argv = {kDevservicePath.string(), "--port", "0", "--data", data.string()};
        if (test_controls) argv.push_back("--test-controls");
        auto process = TestProcess::start({std::move(argv), {}, false, true, std::nullopt});
        if (!process) return std::unexpected(process.error());
        std::string last;
        while (auto line = process->read_line(60s)) {
            constexpr std::string_view kListening = "listening on https://127.0.0.1:";
            if (auto at = line->find(kListening); at != std::string::npos) {
                int bound = std::stoi(line->substr(at + kListening.size()));
                return ServiceProcess(std::move(*process), bound);
            }
            last = *line;
        }
        process->terminate(SIGKILL);
        return std::unexpected("the local service did not start: " + last);
    }

    int port() const { return port_; }
    std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/api/v1"; }

private:
    ServiceProcess(TestProcess process, int port) : process_(std::move(process)), port_(port) {}
    TestProcess process_;
    int port_;
};

}  // namespace morvane::launch_testing
