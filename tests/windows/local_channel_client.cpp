// A client of the local channel in a process of its own: opens the pipe named
// by the first argument, sends the second argument and a newline, and reads
// until the server closes the pipe. The exit code tells how it went:
// 0 when what came back is exactly the third argument.
#include <windows.h>

#include <string>

int main(int argc, char** argv) {
    if (argc != 4) return 10;
    HANDLE pipe = ::CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) return 11;
    std::string message = std::string(argv[2]) + "\n";
    DWORD written = 0;
    if (!::WriteFile(pipe, message.data(), static_cast<DWORD>(message.size()), &written, nullptr) ||
        written != message.size())
        return 12;
    std::string reply;
    char buffer[256];
    DWORD got = 0;
    while (::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr)) reply.append(buffer, got);
    DWORD error = ::GetLastError();
    ::CloseHandle(pipe);
    if (error != ERROR_BROKEN_PIPE && error != ERROR_PIPE_NOT_CONNECTED) return 13;
    return reply == argv[3] ? 0 : 14;
}
