#include "platform/console.hpp"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace morvane::platform {
namespace {

// The write end for the handler: a signal handler may only write(2).
volatile sig_atomic_t interrupt_pipe = -1;
struct sigaction interrupt_before {};

void on_interrupt(int) {
    int saved = errno;
    if (interrupt_pipe >= 0) {
        char byte = 'i';
        (void)!::write(interrupt_pipe, &byte, 1);
    }
    errno = saved;
}

}  // namespace

std::vector<std::string> program_arguments(int argc, char** argv) {
    if (argc < 2) return {};
    return std::vector<std::string>(argv + 1, argv + argc);
}

void prepare_standard_streams() {}

bool is_terminal(StandardStream stream) {
    int fd = stream == StandardStream::Input    ? STDIN_FILENO
             : stream == StandardStream::Output ? STDOUT_FILENO
                                                : STDERR_FILENO;
    return ::isatty(fd) == 1;
}

HiddenInput::HiddenInput() {
    termios current{};
    if (tcgetattr(STDIN_FILENO, &current) != 0) return;
    saved_ = current.c_lflag;
    current.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    hidden_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &current) == 0;
}

HiddenInput::~HiddenInput() {
    termios current{};
    if (!hidden_ || tcgetattr(STDIN_FILENO, &current) != 0) return;
    current.c_lflag = static_cast<tcflag_t>(saved_);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &current);
}

InterruptWatch::InterruptWatch(std::function<void()> interrupted) : interrupted_(std::move(interrupted)) {
    if (::pipe2(pipe_, O_CLOEXEC) != 0) return;
    interrupt_pipe = pipe_[1];
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGINT, &action, &interrupt_before) != 0) {
        interrupt_pipe = -1;
        return;
    }
    installed_ = true;
    watcher_ = std::thread([this] {
        while (true) {
            char byte = 0;
            ssize_t got = ::read(pipe_[0], &byte, 1);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0 || byte == 'q') return;
            interrupted_();
        }
    });
}

InterruptWatch::~InterruptWatch() {
    if (installed_) {
        ::sigaction(SIGINT, &interrupt_before, nullptr);
        interrupt_pipe = -1;
        char byte = 'q';
        (void)!::write(pipe_[1], &byte, 1);
        watcher_.join();
    }
    for (int fd : pipe_) {
        if (fd >= 0) ::close(fd);
    }
}

}  // namespace morvane::platform
