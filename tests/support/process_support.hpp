// Processes in launch, runtime and uninstall tests: programs the test starts
// itself, the scripted peer's log, the local service as a child, and making
// sure nothing a test started outlives it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ipc/runtime.hpp"
#include "platform/processes.hpp"

extern char** environ;

namespace morvane::launch_testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline const fs::path kPeerPath = HANDOFF_PEER_PATH;
inline const fs::path kStandinPath = STANDIN_PATH;
inline const fs::path kDevservicePath = DEVSERVICE_PATH;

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

// A child the test starts by hand, its output readable line by line. Ended
// with SIGKILL and reaped when the object goes.
class TestProcess {
public:
    struct Options {
        std::vector<std::string> argv;
        std::map<std::string, std::string> environment;  // on top of the test's own
        bool pipe_stdin = false;
        bool pipe_stdout = false;
        std::optional<fs::path> working_directory;
    };

    static std::expected<TestProcess, std::string> start(const Options& options) {
        int in[2] = {-1, -1};
        int out[2] = {-1, -1};
        if (options.pipe_stdin && ::pipe2(in, O_CLOEXEC) != 0) return std::unexpected(std::strerror(errno));
        if (options.pipe_stdout && ::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(std::strerror(errno));

        std::vector<std::string> args = options.argv;
        std::vector<std::string> env_texts;
        for (char** e = environ; *e != nullptr; ++e) {
            std::string entry(*e);
            if (!options.environment.contains(entry.substr(0, entry.find('=')))) env_texts.push_back(entry);
        }
        for (const auto& [name, value] : options.environment) env_texts.push_back(name + "=" + value);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : env_texts) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string cwd = options.working_directory ? options.working_directory->string() : std::string();

        pid_t pid = ::fork();
        if (pid < 0) return std::unexpected(std::strerror(errno));
        if (pid == 0) {
            if (in[0] >= 0) ::dup2(in[0], STDIN_FILENO);
            if (out[1] >= 0) ::dup2(out[1], STDOUT_FILENO);
            if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        if (in[0] >= 0) ::close(in[0]);
        if (out[1] >= 0) ::close(out[1]);
        return TestProcess(pid, in[1], out[0]);
    }

    TestProcess(TestProcess&& other) noexcept
        : pid_(std::exchange(other.pid_, -1)),
          in_(std::exchange(other.in_, -1)),
          out_(std::exchange(other.out_, -1)),
          buffer_(std::move(other.buffer_)),
          status_(other.status_) {}
    TestProcess& operator=(TestProcess&&) = delete;
    ~TestProcess() {
        close_stdin();
        if (out_ >= 0) ::close(out_);
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }

    bool write(const std::string& text) {
        std::string_view rest(text);
        while (!rest.empty()) {
            auto n = ::write(in_, rest.data(), rest.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    void close_stdin() {
        if (in_ >= 0) ::close(in_);
        in_ = -1;
    }

    std::optional<std::string> read_line(std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (true) {
            if (auto newline = buffer_.find('\n'); newline != std::string::npos) {
                std::string line = buffer_.substr(0, newline);
                buffer_.erase(0, newline + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{out_, POLLIN, 0};
            int ready = ::poll(&p, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return std::nullopt;
            char chunk[4096];
            auto n = ::read(out_, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // The wait status once it ended within the limit.
    std::optional<int> wait(std::chrono::milliseconds limit) {
        if (status_) return status_;
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (true) {
            int status = 0;
            pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                status_ = status;
                return status_;
            }
            if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
            std::this_thread::sleep_for(10ms);
        }
    }
    std::optional<int> terminate(int signal_number = SIGTERM, std::chrono::milliseconds limit = 20s) {
        if (!status_) ::kill(pid_, signal_number);
        return wait(limit);
    }

private:
    TestProcess(pid_t pid, int in, int out) : pid_(pid), in_(in), out_(out) {}
    pid_t pid_;
    int in_;
    int out_;
    std::string buffer_;
    std::optional<int> status_;
};

// The local HTTPS service, started for one test.
class ServiceProcess {
public:
    // Port 0 lets the system choose. A fixed port may still be held by a
    // service of another run on this machine; that one is waited for.
    static std::expected<ServiceProcess, std::string> start(const fs::path& data, int port = 0) {
        auto deadline = std::chrono::steady_clock::now() + 120s;
        std::string last;
        while (std::chrono::steady_clock::now() < deadline) {
            auto process = TestProcess::start({{kDevservicePath.string(), "--port", std::to_string(port), "--data",
                                                data.string(), "--test-controls"},
                                               {},
                                               false,
                                               true,
                                               std::nullopt});
            if (!process) return std::unexpected(process.error());
            while (auto line = process->read_line(60s)) {
                constexpr std::string_view kListening = "listening on https://127.0.0.1:";
                if (auto at = line->find(kListening); at != std::string::npos) {
                    int bound = std::stoi(line->substr(at + kListening.size()));
                    return ServiceProcess(std::move(*process), bound);
                }
                last = *line;
            }
            process->terminate(SIGKILL);
            if (port == 0) break;
            std::this_thread::sleep_for(1s);
        }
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
