// The local channel on a named pipe, seen from the other end as a client
// program would see it: clients are opened here with CreateFileW, from
// threads, or run as a process of their own.
#include <gtest/gtest.h>

// clang-format off
#include "platform/windows/text.hpp"  // <windows.h> first
#include <aclapi.h>
#include <sddl.h>
// clang-format on

#include <algorithm>
#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "platform/local_channel.hpp"

namespace morvane::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using windows::Handle;

constexpr std::string_view kPrefix = "heronwick-morvane-v1-";

Clock::time_point in(Clock::duration wait) { return Clock::now() + wait; }

LocalChannelServer fresh_server() {
    auto server = LocalChannelServer::create(kPrefix);
    if (!server) throw std::runtime_error("create: " + server.error());
    return std::move(*server);
}

Handle open_client(const std::string& name, DWORD access = GENERIC_READ | GENERIC_WRITE) {
    return Handle(::CreateFileW(windows::wide(name).c_str(), access, 0, nullptr, OPEN_EXISTING, 0, nullptr));
}

void client_write(HANDLE client, std::string_view bytes) {
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(client, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
        << windows::last_error_text();
    ASSERT_EQ(written, bytes.size());
}

std::string client_read(HANDLE client, std::size_t count) {
    std::string got;
    char buffer[4096];
    while (got.size() < count) {
        DWORD n = 0;
        if (!::ReadFile(client, buffer, static_cast<DWORD>(std::min(sizeof buffer, count - got.size())), &n, nullptr))
            break;
        got.append(buffer, n);
    }
    return got;
}

std::string sid_text(PSID sid) {
    wchar_t* text = nullptr;
    if (!::ConvertSidToStringSidW(sid, &text)) return "?";
    std::string out = windows::narrow(text);
    ::LocalFree(text);
    return out;
}

TEST(LocalChannelName, IsThePipePrefixAndAFreshVersion4Uuid) {
    auto first = fresh_server();
    auto second = fresh_server();
    const std::regex form(R"(\\\\\.\\pipe\\heronwick-morvane-v1-[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15})");
    for (const auto* server : {&first, &second}) {
        EXPECT_TRUE(std::regex_match(server->name(), form)) << server->name();
        EXPECT_EQ(server->name().size(), 62u);
    }
    EXPECT_NE(first.name(), second.name());
}

TEST(LocalChannelName, IsNotJoinedByASecondPipe) {
    auto server = fresh_server();
    std::wstring name = windows::wide(server.name());
    // Whether or not the newcomer asks to be the first instance, the name is taken.
    for (DWORD first_instance : {DWORD{FILE_FLAG_FIRST_PIPE_INSTANCE}, DWORD{0}}) {
        SCOPED_TRACE(first_instance);
        Handle second(::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | first_instance, PIPE_TYPE_BYTE,
                                         PIPE_UNLIMITED_INSTANCES, 8192, 8192, 0, nullptr));
        EXPECT_FALSE(second.valid());
        // Wine difference: Wine answers ERROR_PIPE_BUSY where Windows refuses a
        // first instance with ERROR_ACCESS_DENIED.
        DWORD error = ::GetLastError();
        EXPECT_TRUE(error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY) << error;
    }
    // The launcher's pipe is still the one a client reaches.
    Handle client = open_client(server.name());
    ASSERT_TRUE(client.valid()) << windows::last_error_text();
    EXPECT_TRUE(server.accept(in(5s)));
}

TEST(LocalChannelSecurity, AdmitsThisUserAloneWithAProtectedList) {
    auto server = fresh_server();
    Handle client = open_client(server.name(), GENERIC_READ | GENERIC_WRITE | READ_CONTROL);
    ASSERT_TRUE(client.valid()) << windows::last_error_text();

    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(::GetSecurityInfo(client.get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                nullptr, &descriptor),
              ERROR_SUCCESS);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(::GetSecurityDescriptorControl(descriptor, &control, &revision));
    EXPECT_TRUE(control & SE_DACL_PRESENT);
    EXPECT_TRUE(control & SE_DACL_PROTECTED);
    ASSERT_NE(dacl, nullptr);
    ASSERT_EQ(dacl->AceCount, 1);
    ACCESS_ALLOWED_ACE* ace = nullptr;
    ASSERT_TRUE(::GetAce(dacl, 0, reinterpret_cast<void**>(&ace)));
    EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(ace->Header.AceFlags, 0);
    // Wine difference: Wine keeps GENERIC_ALL as given, Windows stores what it
    // means for a pipe. Either is all access.
    GENERIC_MAPPING file_mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
    ACCESS_MASK mask = ace->Mask;
    ::MapGenericMask(&mask, &file_mapping);
    EXPECT_EQ(mask, static_cast<ACCESS_MASK>(FILE_ALL_ACCESS)) << std::hex << ace->Mask;
    EXPECT_EQ(sid_text(&ace->SidStart), current_user().value);
    ::LocalFree(descriptor);

    EXPECT_TRUE(std::regex_match(current_user().value, std::regex(R"(S-1-\d+(-\d+)+)"))) << current_user().value;
}

TEST(LocalChannelSecurity, IsOneBytePipeInstance) {
    auto server = fresh_server();
    Handle client = open_client(server.name());
    ASSERT_TRUE(client.valid()) << windows::last_error_text();
    DWORD flags = 0, out_size = 0, in_size = 0, instances = 0;
    ASSERT_TRUE(::GetNamedPipeInfo(client.get(), &flags, &out_size, &in_size, &instances))
        << windows::last_error_text();
    EXPECT_EQ(flags, DWORD{PIPE_CLIENT_END | PIPE_TYPE_BYTE});
    EXPECT_EQ(out_size, 8192u);
    EXPECT_EQ(in_size, 8192u);
    EXPECT_EQ(instances, 1u);
    DWORD state = 0;
    ASSERT_TRUE(::GetNamedPipeHandleState(client.get(), &state, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(state & (PIPE_NOWAIT | PIPE_READMODE_MESSAGE), 0u);

    // One instance: with it taken, the next client is turned away.
    ASSERT_TRUE(server.accept(in(5s)));
    Handle second = open_client(server.name());
    EXPECT_FALSE(second.valid());
    EXPECT_EQ(::GetLastError(), DWORD{ERROR_PIPE_BUSY});
}

TEST(LocalChannelAccept, TakesAClientThatCameBeforeTheCall) {
    auto server = fresh_server();
    Handle client = open_client(server.name());
    ASSERT_TRUE(client.valid()) << windows::last_error_text();
    auto started = Clock::now();
    ASSERT_TRUE(server.accept(in(5s)));
    EXPECT_LT(Clock::now() - started, 2s);
    // Straight after accept() the id is right, under Wine too.
    auto peer = server.peer();
    ASSERT_TRUE(peer) << peer.error();
    EXPECT_EQ(peer->process_id, ::GetCurrentProcessId());
    EXPECT_EQ(peer->user, current_user());
}

TEST(LocalChannelAccept, WaitsForAClientThatComesLater) {
    auto server = fresh_server();
    std::string name = server.name();
    Handle client;
    std::thread late([&] {
        std::this_thread::sleep_for(300ms);
        client = open_client(name);
    });
    auto started = Clock::now();
    auto accepted = server.accept(in(5s));
    auto waited = Clock::now() - started;
    late.join();
    ASSERT_TRUE(client.valid());
    ASSERT_TRUE(accepted) << accepted.error().os_error;
    EXPECT_GE(waited, 250ms);
    EXPECT_LT(waited, 4s);
}

TEST(LocalChannelAccept, TimesOutAtTheDeadlineWithoutAClient) {
    auto server = fresh_server();
    auto started = Clock::now();
    auto deadline = started + 400ms;
    auto accepted = server.accept(deadline);
    auto ended = Clock::now();
    ASSERT_FALSE(accepted);
    EXPECT_TRUE(accepted.error().timed_out);
    EXPECT_GE(ended, deadline);
    EXPECT_LT(ended - started, 2s);

    // The cancelled wait leaves the pipe as it was: a client can still come.
    Handle client = open_client(server.name());
    ASSERT_TRUE(client.valid()) << windows::last_error_text();
    EXPECT_TRUE(server.accept(in(5s)));
}

// The test program's own folder, where the build puts the client program
// below it.
std::wstring program_folder() {
    wchar_t path[MAX_PATH];
    DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

TEST(LocalChannelPeer, IsTheClientProcessAndTheExchangeRunsBothWays) {
    auto server = fresh_server();
    std::wstring program = program_folder() + windows::wide(LOCAL_CHANNEL_CLIENT);
    std::replace(program.begin(), program.end(), L'/', L'\\');
    std::wstring command = L"\"" + program + L"\" " + windows::wide(server.name()) + L" challenge welcome";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                 &startup, &process))
        << windows::last_error_text();
    Handle child(process.hProcess);
    Handle(process.hThread).reset();

    auto accepted = server.accept(in(10s));
    ASSERT_TRUE(accepted) << accepted.error().os_error;
    auto peer = server.peer();
    ASSERT_TRUE(peer) << peer.error();
    EXPECT_EQ(peer->process_id, process.dwProcessId);
    EXPECT_NE(peer->process_id, ::GetCurrentProcessId());
    EXPECT_EQ(peer->user, current_user());

    std::string got;
    char buffer[64];
    while (got.find('\n') == std::string::npos) {
        auto n = server.read_some(buffer, sizeof buffer, in(10s));
        ASSERT_TRUE(n && *n > 0);
        got.append(buffer, *n);
    }
    EXPECT_EQ(got, "challenge\n");
    ASSERT_TRUE(server.write_all("welcome"));
    { auto closing = std::move(server); }  // the client reads to the end of the stream

    ASSERT_EQ(::WaitForSingleObject(child.get(), 10'000), WAIT_OBJECT_0);
    DWORD exit_code = 99;
    ASSERT_TRUE(::GetExitCodeProcess(child.get(), &exit_code));
    EXPECT_EQ(exit_code, 0u);
}

// A server with a client connected from this process.
class ConnectedChannel : public ::testing::Test {
protected:
    void SetUp() override {
        server_.emplace(fresh_server());
        client_ = open_client(server_->name());
        ASSERT_TRUE(client_.valid()) << windows::last_error_text();
        ASSERT_TRUE(server_->accept(in(5s)));
    }

    std::expected<std::string, ChannelFailure> read(std::size_t size, Clock::duration wait = 5s) {
        std::string buffer(size, '\0');
        auto n = server_->read_some(buffer.data(), size, in(wait));
        if (!n) return std::unexpected(n.error());
        buffer.resize(*n);
        return buffer;
    }

    std::optional<LocalChannelServer> server_;
    Handle client_;
};

TEST_F(ConnectedChannel, ReadsWhatCameAndAsMuchAsFits) {
    client_write(client_.get(), "hello");
    EXPECT_EQ(read(3), "hel");
    EXPECT_EQ(read(64), "lo");
}

TEST_F(ConnectedChannel, ReadsNothingAtTheEndOfTheStream) {
    client_write(client_.get(), "last");
    client_.reset();
    EXPECT_EQ(read(64), "last");
    EXPECT_EQ(read(64), "");
    EXPECT_EQ(read(64), "");
}

TEST_F(ConnectedChannel, AnEmptyWriteIsNotTheEndOfTheStream) {
    client_write(client_.get(), "");
    client_write(client_.get(), "x");
    EXPECT_EQ(read(64), "x");
}

TEST_F(ConnectedChannel, ReadTimesOutAtTheDeadlineAndStaysUsable) {
    auto started = Clock::now();
    auto silent = read(64, 400ms);
    auto waited = Clock::now() - started;
    ASSERT_FALSE(silent);
    EXPECT_TRUE(silent.error().timed_out);
    EXPECT_GE(waited, 400ms);
    EXPECT_LT(waited, 2s);

    // The cancelled read took nothing away from what comes next.
    client_write(client_.get(), "late");
    EXPECT_EQ(read(64), "late");
}

TEST_F(ConnectedChannel, WritesEverythingAcrossManyBuffersFull) {
    std::string bytes(100'000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
    std::string received;
    std::thread reader([&] { received = client_read(client_.get(), bytes.size()); });
    auto written = server_->write_all(bytes);
    reader.join();
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(received, bytes);

    client_write(client_.get(), "answer\n");
    EXPECT_EQ(read(64), "answer\n");
}

TEST_F(ConnectedChannel, WriteToAClosedClientIsTheSystemsError) {
    client_.reset();
    auto written = server_->write_all("nobody listens");
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().find("(os error "), std::string::npos) << written.error();
}

}  // namespace
}  // namespace morvane::platform
