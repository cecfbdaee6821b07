// The program's command line and standard streams, as the command-line
// hosts need them on either system.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace morvane::platform {

// The arguments after the program name, as UTF-8. Linux hands over argv as
// it is; Windows hands the command line over in UTF-16, which is read again
// rather than trusting the ANSI code page's argv.
std::vector<std::string> program_arguments(int argc, char** argv);

// Makes the standard streams carry bytes as written: JSON lines get no CR
// before their LF, and UTF-8 text shows as such on a console whatever its
// code page. Lines typed at a console reach std::cin as UTF-8 ending in LF.
// Call once, before anything is read or written and after
// std::ios::sync_with_stdio, which replaces the streams' buffers.
void prepare_standard_streams();

enum class StandardStream { Input, Output, Error };
// Whether the stream is a terminal (a console on Windows).
bool is_terminal(StandardStream stream);

// While it lives, what is typed on the terminal of standard input is not
// echoed (a password). Nothing happens when standard input is no terminal.
class HiddenInput {
public:
    HiddenInput();
    ~HiddenInput();
    HiddenInput(const HiddenInput&) = delete;
    HiddenInput& operator=(const HiddenInput&) = delete;

private:
    bool hidden_ = false;
    unsigned long saved_ = 0;  // the terminal's echo setting before
};

// While it lives, Ctrl-C at the terminal (SIGINT on Linux; a console's
// Ctrl-C or Ctrl-Break on Windows) calls `interrupted` on a thread of its own
// instead of ending the program; the call may take its time. One at a time.
class InterruptWatch {
public:
    explicit InterruptWatch(std::function<void()> interrupted);
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

private:
    std::function<void()> interrupted_;
#ifdef _WIN32
    // Held while `interrupted` runs, so that the end waits for a call under way.
    std::mutex calling_;
#else
    int pipe_[2] = {-1, -1};  // the signal handler's byte reaches the thread through it
    std::thread watcher_;
    bool installed_ = false;
#endif
};

}  // namespace morvane::platform
