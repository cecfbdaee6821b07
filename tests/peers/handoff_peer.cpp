// handoff_peer [--heronwick-auth-channel <socket path>]
//
// A scripted Morvane for the launch tests. It appends what it saw and did to
// the file named by MORVANE_PEER_LOG, one line per event, each naming its pid:
//   start pid=P args=<JSON array> cwd=<folder> launcher_path=<value or "(unset)">
//   streams pid=P stdin=<file> stdout=<file> stderr=<file> inherited=<open descriptors above 2>
//   code pid=P line=<the launcher's code message, without its newline>
//   result pid=P status=<status sent>
//   forwarded pid=P
//   term pid=P
// MORVANE_PEER_SCRIPT says how it takes the hand-off:
//   accept (default), reject, silent (never connects), close (connects and
//   closes at once), hang_after_connect, hang_after_code, ignore_term
//   (accepts, then ignores SIGTERM), exit (ends at once), trickle (sends its
//   challenge one byte at a time, MORVANE_PEER_TRICKLE_MS apart, default 50,
//   then accepts), flood (sends bytes without a newline until the launcher
//   hangs up), flood_after_code (the same in place of its confirmation).
// With MORVANE_PEER_DIR set it keeps to one instance, as Morvane does: the
// first copy leads; a later copy hands its channel path to the leader through
// that folder and then, as MORVANE_PEER_FORWARD says, exits ("exit"), waits
// to be ended ("stay"), or answers the hand-off itself ("self").
// Every copy ends itself after two minutes, so a failed test leaves nothing.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

extern char** environ;

namespace {

using morvane::Json;

constexpr const char* kChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";

std::string env(const char* name, const char* fallback = "") {
    const char* value = std::getenv(name);
    return value ? value : fallback;
}

void log_line(const std::string& text) {
    std::string path = env("MORVANE_PEER_LOG");
    if (path.empty()) return;
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    // Every line reads "<event> pid=P ...".
    auto space = std::min(text.find(' '), text.size());
    std::string line = text.substr(0, space) + " pid=" + std::to_string(::getpid()) + text.substr(space) + "\n";
    (void)::write(fd, line.data(), line.size());
    ::close(fd);
}

int connect_to(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool send_text(int fd, std::string_view rest) {
    while (!rest.empty()) {
        auto n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Until the launcher stops reading and closes its end.
void flood(int fd) {
    std::string junk(65536, 'x');
    std::size_t sent = 0;
    while (send_text(fd, junk)) sent += junk.size();
    log_line("flooded bytes_at_least=" + std::to_string(sent));
}

std::string read_line(int fd) {
    std::string line;
    char c = 0;
    while (true) {
        auto n = ::recv(fd, &c, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == '\n') return line;
        line += c;
    }
}

std::string auth_request() {
    Json request = Json::object();
    request["version"] = 1;
    request["type"] = "auth_request";
    request["product_code"] = "morvane";
    request["code_challenge"] = kChallenge;
    return morvane::json::to_text(request) + "\n";
}

std::vector<int> open_channels;  // kept open until the process ends

void take_handoff(const std::string& path, const std::string& script) {
    if (script == "silent") return;
    int fd = connect_to(path);
    if (fd < 0) {
        log_line("connect_failed errno=" + std::to_string(errno));
        return;
    }
    if (script == "close") {
        ::close(fd);
        return;
    }
    open_channels.push_back(fd);
    if (script == "hang_after_connect") return;
    if (script == "flood") return flood(fd);
    if (script == "trickle") {
        timespec pause{0, std::stol(env("MORVANE_PEER_TRICKLE_MS", "50")) * 1'000'000};
        std::string request = auth_request();
        for (char c : request) {
            if (!send_text(fd, std::string_view(&c, 1))) {
                log_line("trickle_cut");
                return;
            }
            ::nanosleep(&pause, nullptr);
        }
    } else {
        send_text(fd, auth_request());
    }
    std::string code = read_line(fd);
    log_line("code line=" + code);
    if (script == "hang_after_code") return;
    if (script == "flood_after_code") return flood(fd);
    std::string status = script == "reject" ? "rejected" : "accepted";
    Json result = Json::object();
    result["version"] = 1;
    result["type"] = "auth_result";
    result["status"] = status;
    send_text(fd, morvane::json::to_text(result) + "\n");
    log_line("result status=" + status);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Atomic for the leader, which may look at any moment.
void forward(const std::string& folder, const std::string& channel) {
    auto temporary = folder + "/forward." + std::to_string(::getpid());
    std::ofstream(temporary) << channel;
    std::filesystem::rename(temporary, folder + "/forward");
    log_line("forwarded");
}

std::string descriptor_target(int fd) {
    std::error_code error;
    auto target = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
    return error ? "(closed)" : target.string();
}

std::string inherited_descriptors() {
    std::string open;
    for (int fd = 3; fd < 1024; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1) open += (open.empty() ? "" : ",") + std::to_string(fd);
    }
    return open.empty() ? "none" : open;
}

}  // namespace

int main(int argc, char** argv) {
    // Looked at before this program opens anything of its own.
    std::string streams = "streams stdin=" + descriptor_target(0) + " stdout=" + descriptor_target(1) +
                          " stderr=" + descriptor_target(2) + " inherited=" + inherited_descriptors();
    ::alarm(120);
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    sigprocmask(SIG_BLOCK, &stop_signals, nullptr);

    Json args = Json::array();
    std::string channel;
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string_view(argv[i]) == "--heronwick-auth-channel") channel = argv[i + 1];
    }
    std::error_code ignored;
    const char* launcher_path = std::getenv("HERONWICK_LAUNCHER_PATH");
    log_line("start args=" + morvane::json::to_text(args) + " cwd=" + std::filesystem::current_path(ignored).string() +
             " launcher_path=" + (launcher_path ? launcher_path : "(unset)"));
    log_line(streams);
    // Every spelling of the launcher's variable, to show the others are gone.
    std::string spellings;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string name(*entry, std::strcspn(*entry, "="));
        std::string upper = name;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (upper == "HERONWICK_LAUNCHER_PATH") spellings += (spellings.empty() ? "" : ",") + name;
    }
    log_line("environment launcher_path_names=" + spellings);

    std::string script = env("MORVANE_PEER_SCRIPT", "accept");
    if (script == "exit") return 0;
    std::string folder = env("MORVANE_PEER_DIR");
    bool leader = true;
    if (!folder.empty()) {
        int fd = ::open((folder + "/leader").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
        } else {
            leader = false;
        }
    }
    if (!channel.empty()) {
        if (leader) {
            take_handoff(channel, script);
        } else {
            std::string mode = env("MORVANE_PEER_FORWARD", "exit");
            if (mode == "self") {
                take_handoff(channel, "accept");
            } else {
                forward(folder, channel);
                if (mode == "exit") return 0;
            }
        }
    }

    timespec tick{0, 50'000'000};
    while (true) {
        int received = ::sigtimedwait(&stop_signals, nullptr, &tick);
        if (received == SIGTERM || received == SIGINT) {
            log_line("term");
            if (script != "ignore_term") return 0;
        }
        if (leader && !folder.empty()) {
            std::filesystem::path forwarded = folder + "/forward";
            if (std::filesystem::exists(forwarded, ignored)) {
                std::string path = read_file(forwarded);
                std::filesystem::remove(forwarded, ignored);
                take_handoff(path, "accept");
            }
        }
    }
}
