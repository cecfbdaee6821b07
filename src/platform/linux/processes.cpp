#include "platform/processes.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/text.hpp"

extern char** environ;

namespace morvane::platform {
namespace {

std::expected<std::string, int> read_link(const std::string& link) {
    std::string target(256, '\0');
    while (true) {
        ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
        if (n < 0) return std::unexpected(errno);
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

// glibc 2.36 declares these without C linkage for C++; the raw calls are
// what its wrappers do anyway.
int open_pidfd(pid_t process_id) { return static_cast<int>(::syscall(SYS_pidfd_open, process_id, 0U)); }
int send_pidfd_signal(int fd, int signal_number) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, signal_number, nullptr, 0U));
}

int termination_signal(std::uint32_t exit_code) { return exit_code == kStopExitCode ? SIGTERM : SIGKILL; }

std::string proc_entry(std::uint32_t process_id, const char* name) {
    return "/proc/" + std::to_string(process_id) + "/" + name;
}

// Owns the C structures posix_spawn needs, whatever way spawn() leaves.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    bool have_actions = false;
    bool have_attributes = false;
    ~SpawnSetup() {
        if (have_actions) posix_spawn_file_actions_destroy(&actions);
        if (have_attributes) posix_spawnattr_destroy(&attributes);
    }
};

// Windows matches variable names whatever their letter case, so a variable
// the launcher sets replaces every spelling of its name, here as there.
bool same_name(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& overrides) {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        auto name = text.substr(0, text.find('='));
        bool replaced =
            std::any_of(overrides.begin(), overrides.end(), [&](const auto& o) { return same_name(o.first, name); });
        if (!replaced) entries.emplace_back(text);
    }
    for (const auto& [name, value] : overrides) entries.push_back(name + "=" + value);
    return entries;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (auto& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

struct ChildProcess::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool exited = false;
};

std::expected<std::filesystem::path, std::string> own_executable_path() {
    auto target = read_link("/proc/self/exe");
    if (!target) return std::unexpected(os_error_text(target.error()));
    return std::filesystem::path(*target);
}

std::expected<ChildProcess, std::string> ChildProcess::spawn(const SpawnOptions& options) {
    SpawnSetup setup;
    if (int rc = posix_spawn_file_actions_init(&setup.actions); rc != 0) return std::unexpected(os_error_text(rc));
    setup.have_actions = true;
    if (int rc = posix_spawnattr_init(&setup.attributes); rc != 0) return std::unexpected(os_error_text(rc));
    setup.have_attributes = true;

    if (int rc = posix_spawn_file_actions_addchdir_np(&setup.actions, options.working_directory.c_str()); rc != 0)
        return std::unexpected(os_error_text(rc));
    // The launcher's standard input and output may be a host's request
    // stream (the JSON-lines host): the product must neither read the
    // requests nor write into the answers, so it reads nothing and its
    // output goes where the launcher's own diagnostics go.
    if (int rc = posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0); rc != 0)
        return std::unexpected(os_error_text(rc));
    if (int rc = posix_spawn_file_actions_adddup2(&setup.actions, STDERR_FILENO, STDOUT_FILENO); rc != 0)
        return std::unexpected(os_error_text(rc));
    // Nothing else the launcher has open (service connections, the
    // database) goes to the product.
    if (int rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1); rc != 0)
        return std::unexpected(os_error_text(rc));

    // The product starts with default signal handling and in a session of its
    // own: a terminal's Ctrl-C or hang-up meant for the launcher does not end it.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &all);
    if (int rc = posix_spawnattr_setflags(&setup.attributes,
                                          POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
        rc != 0)
        return std::unexpected(os_error_text(rc));

    std::vector<std::string> argument_texts;
    argument_texts.push_back(options.program.string());
    argument_texts.insert(argument_texts.end(), options.arguments.begin(), options.arguments.end());
    auto argv = pointers(argument_texts);
    auto environment_texts = child_environment(options.environment);
    auto envp = pointers(environment_texts);

    pid_t pid = 0;
    if (int rc =
            posix_spawn(&pid, options.program.c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data());
        rc != 0)
        return std::unexpected(os_error_text(rc));

    auto shared = std::make_shared<Shared>();
    try {
        std::thread([pid, shared] {
            // Wait without reaping first: while the exit is being recorded
            // the id still belongs to this child, so signal() cannot hit a
            // newcomer that took it over.
            siginfo_t info{};
            while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
            }
            std::lock_guard lock(shared->mutex);
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            shared->exited = true;
            shared->changed.notify_all();
        }).detach();
    } catch (const std::system_error& e) {
        // Without a reaper the child would linger; end it here instead.
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return std::unexpected(os_error_text(e.code().value()));
    }
    return ChildProcess(static_cast<std::uint32_t>(pid), std::move(shared));
}

bool ChildProcess::running() const {
    std::lock_guard lock(shared_->mutex);
    // Until the reaper has noted the exit the process may already have ended
    // (a zombie); its id is still its own then, so the id tells.
    return !shared_->exited && is_process_alive(id_);
}

std::expected<void, std::string> ChildProcess::terminate(std::uint32_t exit_code) {
    std::lock_guard lock(shared_->mutex);
    if (shared_->exited) return {};
    if (::kill(static_cast<pid_t>(id_), termination_signal(exit_code)) != 0)
        return std::unexpected(os_error_text(errno));
    return {};
}

bool ChildProcess::wait(std::optional<std::chrono::milliseconds> limit) const {
    std::unique_lock lock(shared_->mutex);
    if (!limit) {
        shared_->changed.wait(lock, [&] { return shared_->exited; });
        return true;
    }
    return shared_->changed.wait_for(lock, *limit, [&] { return shared_->exited; });
}

bool is_process_alive(std::uint32_t process_id) {
    if (process_id == 0) return false;
    std::ifstream stat(proc_entry(process_id, "stat"));
    std::string line;
    if (!stat || !std::getline(stat, line)) return false;
    // The state follows the command name, which may itself hold ") ".
    auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return false;
    char state = line[close + 2];
    return state != 'Z' && state != 'X' && state != 'x';
}

std::optional<std::filesystem::path> process_executable(std::uint32_t process_id) {
    if (process_id == 0) return std::nullopt;
    auto target = read_link(proc_entry(process_id, "exe"));
    if (!target) return std::nullopt;
    return std::filesystem::path(*target);
}

std::vector<std::uint32_t> list_process_ids() {
    std::vector<std::uint32_t> ids;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return ids;
    while (const dirent* entry = ::readdir(proc)) {
        std::string_view name(entry->d_name);
        std::uint32_t id = 0;
        auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), id);
        if (error == std::errc() && end == name.data() + name.size() && id != 0) ids.push_back(id);
    }
    ::closedir(proc);
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::expected<ProcessHandle, std::string> ProcessHandle::open(std::uint32_t process_id) {
    if (process_id == 0) return std::unexpected(os_error_text(ESRCH));
    int fd = open_pidfd(static_cast<pid_t>(process_id));
    if (fd < 0) {
        // Kernels before 5.3: fall back to plain signals by id.
        if (errno == ENOSYS) {
            if (::kill(static_cast<pid_t>(process_id), 0) != 0) return std::unexpected(os_error_text(errno));
            return ProcessHandle(process_id, -1);
        }
        return std::unexpected(os_error_text(errno));
    }
    return ProcessHandle(process_id, fd);
}

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept : id_(other.id_), handle_(other.handle_) {
    other.handle_ = -1;
}

ProcessHandle::~ProcessHandle() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

std::expected<void, std::string> ProcessHandle::terminate(std::uint32_t exit_code) const {
    int signal_number = termination_signal(exit_code);
    int rc = handle_ >= 0 ? send_pidfd_signal(static_cast<int>(handle_), signal_number)
                          : ::kill(static_cast<pid_t>(id_), signal_number);
    if (rc != 0) return std::unexpected(os_error_text(errno));
    return {};
}

bool ProcessHandle::wait(std::chrono::milliseconds limit) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        // Rounded up, and the deadline looked at again after a quiet poll:
        // poll counts whole milliseconds, and the wait must not end early.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (handle_ < 0) {
            if (!is_process_alive(id_)) return true;
            if (left.count() <= 0) return false;
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(20)));
            continue;
        }
        pollfd p{static_cast<int>(handle_), POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (ready > 0) return true;
        if (ready == 0 && std::chrono::steady_clock::now() >= deadline) return false;
        if (ready < 0 && errno != EINTR) return !is_process_alive(id_);
    }
}

}  // namespace morvane::platform
