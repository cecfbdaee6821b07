#include "platform/console.hpp"

#include <termios.h>
#include <unistd.h>

namespace morvane::platform {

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

}  // namespace morvane::platform
