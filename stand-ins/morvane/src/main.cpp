// morvane-standin [--heronwick-auth-channel <channel>]
//
// Stands in for Morvane: with the channel argument it takes the launcher's
// hand-off and signs in; with or without it, it then runs until it is asked
// to stop (SIGTERM or SIGINT on Linux) or ended (TerminateProcess on
// Windows), like a program the player leaves open.
#include <iostream>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#endif

#include "handoff.hpp"

int main(int argc, char** argv) {
#ifndef _WIN32
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    sigprocmask(SIG_BLOCK, &stop_signals, nullptr);
#endif

    // The channel's name is ASCII on both systems, so argv serves as it is.
    std::string channel;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--heronwick-auth-channel" && i + 1 < argc) channel = argv[++i];
    }
    if (!channel.empty()) {
        auto signed_in = morvane::standin::run_handoff(channel);
        if (signed_in) {
            std::cout << "signed in as " << signed_in->nickname << " <" << signed_in->email << ">" << std::endl;
        } else {
            // Morvane would now ask for the password instead; the stand-in just says why.
            std::cerr << "morvane-standin: hand-off failed: " << signed_in.error() << std::endl;
        }
    }
#ifdef _WIN32
    while (true) ::Sleep(INFINITE);
#else
    int received = 0;
    sigwait(&stop_signals, &received);
    return 0;
#endif
}
