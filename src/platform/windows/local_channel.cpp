#include "platform/local_channel.hpp"

// clang-format off
#include "platform/windows/text.hpp"  // <windows.h>, which <sddl.h> needs first
#include <sddl.h>
// clang-format on

#include <algorithm>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "core/text.hpp"
#include "core/uuid.hpp"

namespace morvane::platform {
namespace {

using Deadline = LocalChannelServer::Deadline;
using windows::as_handle;
using windows::as_integer;
using windows::Handle;

constexpr DWORD kOpenMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED;
constexpr DWORD kPipeMode = PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
constexpr DWORD kBufferSize = 8192;
static_assert(kOpenMode == 0x40080003 && kPipeMode == 0x00000008);

// Unlike windows::narrow, refuses what is not valid UTF-16 instead of
// replacing it.
std::optional<std::string> strict_utf8(std::wstring_view text) {
    if (text.empty()) return std::string();
    int size = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr,
                                     0, nullptr, nullptr);
    if (size <= 0) return std::nullopt;
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), out.data(), size,
                          nullptr, nullptr);
    return out;
}

// The SID of the user this process runs as, from its own access token.
std::expected<std::string, std::string> user_sid() {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw))
        return std::unexpected(windows::last_error_text());
    Handle token(raw);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) return std::unexpected(windows::last_error_text());
    // TOKEN_USER holds pointers; new[] aligns for them.
    std::vector<unsigned char> buffer(size);
    if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size))
        return std::unexpected(windows::last_error_text());
    wchar_t* text = nullptr;
    if (!::ConvertSidToStringSidW(reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid, &text))
        return std::unexpected(windows::last_error_text());
    auto sid = strict_utf8(text);
    ::LocalFree(text);
    if (!sid) return std::unexpected(std::string("invalid user SID"));
    return std::move(*sid);
}

std::expected<Handle, std::string> new_event() {
    Handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event.valid()) return std::unexpected(windows::last_error_text());
    return event;
}

struct Completion {
    DWORD error = ERROR_SUCCESS;
    DWORD bytes = 0;
    bool timed_out = false;
};

// What the call that starts an overlapped operation answered.
DWORD start_error(BOOL started) { return started ? ERROR_SUCCESS : ::GetLastError(); }

// Finishes an overlapped operation on the pipe. With a deadline, one still
// pending then is cancelled; either way it is waited for to the end, as it
// owns the OVERLAPPED and the buffer till then.
Completion complete(HANDLE pipe, OVERLAPPED& overlapped, DWORD start, std::optional<Deadline> deadline) {
    if (start != ERROR_SUCCESS && start != ERROR_IO_PENDING) return Completion{start};
    bool cancelled = false;
    DWORD wait_error = ERROR_SUCCESS;
    while (deadline && start == ERROR_IO_PENDING) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            cancelled = ::CancelIoEx(pipe, &overlapped) != FALSE;
            break;
        }
        DWORD waited =
            ::WaitForSingleObject(overlapped.hEvent, static_cast<DWORD>(std::min<std::int64_t>(left.count(), 60'000)));
        if (waited == WAIT_OBJECT_0) break;
        if (waited != WAIT_TIMEOUT) {
            wait_error = ::GetLastError();
            ::CancelIoEx(pipe, &overlapped);
            break;
        }
    }
    Completion done;
    if (!::GetOverlappedResult(pipe, &overlapped, &done.bytes, TRUE)) done.error = ::GetLastError();
    if (wait_error != ERROR_SUCCESS) return Completion{wait_error};
    // An operation that ended before the cancellation took hold stands.
    done.timed_out = cancelled && done.error == ERROR_OPERATION_ABORTED;
    return done;
}

// Wine difference: right after the connect Wine answers a client process id
// of 0, and the real one about half a second later. Windows has it at once
// (0 is never a pipe's client there), so this returns straight away. The
// wait ends after a second, or at the deadline of the connection.
void wait_for_client_id(HANDLE pipe, Deadline deadline) {
    using namespace std::chrono_literals;
    auto until = std::min(deadline, std::chrono::steady_clock::now() + 1s);
    ULONG id = 0;
    while (::GetNamedPipeClientProcessId(pipe, &id) && id == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
}

}  // namespace

std::expected<LocalChannelServer, std::string> LocalChannelServer::create(std::string_view prefix) {
    auto random = Uuid::random_v4();
    if (!random) return std::unexpected(random.error());
    const auto& bytes = random->bytes();
    std::string name = "\\\\.\\pipe\\" + std::string(prefix) +
                       to_hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));

    auto sid = user_sid();
    if (!sid) return std::unexpected(sid.error());
    // Protected, so nothing is inherited: this user alone, and nobody else
    // (neither Administrators nor SYSTEM), may open the pipe.
    std::wstring sddl = L"D:P(A;;GA;;;" + windows::wide(*sid) + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return std::unexpected(windows::last_error_text());
    SECURITY_ATTRIBUTES attributes{};
    static_assert(sizeof attributes == 24);
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = descriptor;
    attributes.bInheritHandle = FALSE;

    // FILE_FLAG_FIRST_PIPE_INSTANCE: a pipe already there under the name is
    // somebody else's, and creation fails rather than joining it.
    HANDLE pipe = ::CreateNamedPipeW(windows::wide(name).c_str(), kOpenMode, kPipeMode, 1, kBufferSize, kBufferSize, 0,
                                     &attributes);
    DWORD error = ::GetLastError();
    ::LocalFree(descriptor);
    if (pipe == INVALID_HANDLE_VALUE) return std::unexpected(windows::error_text(error));
    return LocalChannelServer(std::string(), std::move(name), as_integer(pipe));
}

LocalChannelServer::LocalChannelServer(LocalChannelServer&& other) noexcept
    : folder_(std::move(other.folder_)),
      name_(std::move(other.name_)),
      listener_(std::exchange(other.listener_, -1)),
      connection_(std::exchange(other.connection_, -1)) {
    other.folder_.clear();
    other.name_.clear();
}

void LocalChannelServer::stop_listening() {
    if (listener_ != -1) ::CloseHandle(as_handle(std::exchange(listener_, -1)));
}

// Closing the pipe ends the client's side too; nothing is disconnected first.
LocalChannelServer::~LocalChannelServer() {
    if (connection_ != -1) ::CloseHandle(as_handle(connection_));
    stop_listening();
}

std::expected<void, ChannelFailure> LocalChannelServer::accept(Deadline deadline) {
    HANDLE pipe = as_handle(listener_);
    auto event = new_event();
    if (!event) return std::unexpected(ChannelFailure{false, event.error()});
    OVERLAPPED overlapped{};
    overlapped.hEvent = event->get();
    DWORD error = start_error(::ConnectNamedPipe(pipe, &overlapped));
    // A client that came before the call is connected all the same.
    if (error != ERROR_PIPE_CONNECTED) {
        auto done = complete(pipe, overlapped, error, deadline);
        if (done.timed_out) return std::unexpected(ChannelFailure{true, {}});
        error = done.error;
    }
    if (error != ERROR_SUCCESS && error != ERROR_PIPE_CONNECTED)
        return std::unexpected(ChannelFailure{false, windows::error_text(error)});
    // The one instance is taken: nobody else can connect from now on.
    connection_ = std::exchange(listener_, -1);
    wait_for_client_id(pipe, deadline);
    return {};
}

std::expected<PeerIdentity, std::string> LocalChannelServer::peer() const {
    ULONG id = 0;
    if (!::GetNamedPipeClientProcessId(as_handle(connection_), &id)) return std::unexpected(windows::last_error_text());
    // The pipe's access list admits this user alone, so the client runs as
    // this user.
    auto user = user_sid();
    if (!user) return std::unexpected(user.error());
    return PeerIdentity{static_cast<std::uint32_t>(id), UserIdentity{std::move(*user)}};
}

std::expected<std::size_t, ChannelFailure> LocalChannelServer::read_some(char* buffer, std::size_t size,
                                                                         Deadline deadline) {
    if (size == 0) return 0;
    HANDLE pipe = as_handle(connection_);
    auto event = new_event();
    if (!event) return std::unexpected(ChannelFailure{false, event.error()});
    DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, MAXDWORD));
    while (true) {
        // As on Linux, the deadline holds even when bytes are waiting.
        if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(ChannelFailure{true, {}});
        OVERLAPPED overlapped{};
        overlapped.hEvent = event->get();
        auto done =
            complete(pipe, overlapped, start_error(::ReadFile(pipe, buffer, piece, nullptr, &overlapped)), deadline);
        if (done.timed_out) return std::unexpected(ChannelFailure{true, {}});
        // The client closed its end.
        if (done.error == ERROR_BROKEN_PIPE) return 0;
        if (done.error != ERROR_SUCCESS) return std::unexpected(ChannelFailure{false, windows::error_text(done.error)});
        if (done.bytes > 0) return done.bytes;
        // A client's write of nothing completes a read with nothing; only a
        // closed pipe ends the stream.
    }
}

std::expected<void, std::string> LocalChannelServer::write_all(std::string_view bytes) {
    HANDLE pipe = as_handle(connection_);
    auto event = new_event();
    if (!event) return std::unexpected(event.error());
    while (!bytes.empty()) {
        OVERLAPPED overlapped{};
        overlapped.hEvent = event->get();
        DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), MAXDWORD));
        auto done = complete(pipe, overlapped,
                             start_error(::WriteFile(pipe, bytes.data(), piece, nullptr, &overlapped)), std::nullopt);
        if (done.error != ERROR_SUCCESS) return std::unexpected(windows::error_text(done.error));
        if (done.bytes == 0) return std::unexpected(std::string("failed to write whole buffer"));
        bytes.remove_prefix(done.bytes);
    }
    return {};
}

// Empty when the system cannot tell, which matches no client.
UserIdentity current_user() {
    auto sid = user_sid();
    return UserIdentity{sid ? std::move(*sid) : std::string()};
}

}  // namespace morvane::platform
