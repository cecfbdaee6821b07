// A child process for one test: its own environment on top of the test's,
// standard input and output on pipes if asked, output readable line by line.
// It is ended with SIGKILL and reaped when the object goes, and with SIGTERM
// when the thread that started it ends: start it from the test's own thread.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace morvane::testing {

// Owns the child's pid and the parent's ends of its pipes, with -1 for an end that is not held.
// Once status_ is set the child has been reaped, and pid_ must not be signalled again, since the
// system may reuse the number.
class TestProcess {
public:
    struct Options {
        std::vector<std::string> argv;
        std::map<std::string, std::string> environment;  // on top of the test's own
        bool pipe_stdin = false;
        bool pipe_stdout = false;
        std::optional<std::filesystem::path> working_directory;
    };

    // argv[0] goes to execve as it is, so it must be a path; PATH is not searched. A failed exec
    // is not an error here: it shows up later in wait as exit code 127, which is 32512 in the raw
    // status.
    static std::expected<TestProcess, std::string> start(const Options& options) {
        int in[2] = {-1, -1};
        int out[2] = {-1, -1};
        if (options.pipe_stdin && ::pipe2(in, O_CLOEXEC) != 0) return std::unexpected(std::strerror(errno));
        if (options.pipe_stdout && ::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(std::strerror(errno));

        // The strings and pointer arrays are built before fork, because the child of a
        // multithreaded process may make only async-signal-safe calls until exec.
        std::vector<std::string> args = options.argv;
        std::vector<std::string> env_texts;
        for (char** e = environ; *e != nullptr; ++e) {
            std::string entry(*e);
            // An inherited entry that the options override is left out, so its name does not
            // appear twice: with HOME in the options, the test's own HOME=... is skipped and the
            // new one is appended below.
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

        pid_t parent = ::getpid();
        pid_t pid = ::fork();
        if (pid < 0) return std::unexpected(std::strerror(errno));
        if (pid == 0) {
            // A test that dies (a time-out, a sanitizer's abort) must not
            // leave a child behind holding ctest's output pipe open.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            // Had the parent ended before prctl took effect, the signal would never come; a
            // changed parent id reveals that.
            if (::getppid() != parent) ::_exit(127);
            // The copies dup2 makes lack O_CLOEXEC and survive exec, while the child's other pipe
            // ends close there, so it holds no write end of its own input that would keep end of
            // file away.
            if (in[0] >= 0) ::dup2(in[0], STDIN_FILENO);
            if (out[1] >= 0) ::dup2(out[1], STDOUT_FILENO);
            if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
            // The signal mask passes through exec, so a SIGTERM blocked in the starting thread
            // would stay blocked in the child.
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        // With out[1] still open here, read_line would not see end of file after the child ended.
        if (in[0] >= 0) ::close(in[0]);
        if (out[1] >= 0) ::close(out[1]);
        return TestProcess(pid, in[1], out[0]);
    }

    // The source keeps -1 in place of the pid and pipes, so its destructor neither kills the child
    // nor closes what has moved.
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
            // The buffer is searched before the time is checked, so a line already received is
            // returned even with a limit of zero. If one read brings two lines, this call returns
            // the first and the next call returns the second without polling.
            if (auto newline = buffer_.find('\n'); newline != std::string::npos) {
                std::string line = buffer_.substr(0, newline);
                buffer_.erase(0, newline + 1);
                return line;
            }
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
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
                // Kept because a child can be reaped only once; later calls and the destructor go
                // by it.
                status_ = status;
                return status_;
            }
            if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    std::optional<int> terminate(int signal_number = SIGTERM,
                                 std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        // A child that outlasts the limit gives an empty result and keeps running, until the
        // destructor kills it at the latest.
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

}  // namespace morvane::testing
