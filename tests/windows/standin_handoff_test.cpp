// The hand-off over the named pipe with the stand-in Morvane for Windows at
// the other end: the launcher's side runs here with shortened limits, the
// stand-in is a process of its own that redeems its code at a scripted
// service.
#include <gtest/gtest.h>

// clang-format off
// cpp-httplib brings <winsock2.h>, which has to come before <windows.h>.
#include "support/launch_code_server.hpp"
#include "platform/windows/text.hpp"
// clang-format on

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "beside_this_program.hpp"
#include "commands/command_error.hpp"
#include "launch/handoff.hpp"
#include "platform/processes.hpp"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using launch_testing::LaunchCodeServer;

class StandinHandoffTest : public ::testing::Test {
protected:
    ~StandinHandoffTest() override {
        for (auto& process : started) (void)process.terminate(platform::kKillExitCode);
    }

    // A stand-in that redeems at this test's service; with a channel it
    // takes the hand-off there, without one it only runs.
    platform::ChildProcess start_standin(const std::optional<std::string>& channel) {
        platform::SpawnOptions options;
        options.program = testing::beside_this_program(STANDIN_PROGRAM);
        options.working_directory = options.program.parent_path();
        if (channel) options.arguments = {std::string(kChannelArgument), *channel};
        options.environment = {{"MORVANE_STANDIN_API_BASE_URL", service.config().base_url}};
        auto process = platform::ChildProcess::spawn(options);
        if (!process) throw std::runtime_error("the stand-in did not start: " + process.error());
        started.push_back(*process);
        return *process;
    }

    platform::LocalChannelServer channel() {
        auto opened = open_launch_channel();
        if (!opened) throw std::runtime_error(opened.error().display());
        return std::move(*opened);
    }

    std::expected<void, LaunchError> handoff(platform::LocalChannelServer& server, std::uint32_t process_id,
                                             const HandoffLimits& limits) {
        auto api = ApiClient::create(service.config());
        if (!api) throw std::runtime_error("no API client");
        return run_handoff(server, process_id, *api, "access-token-1", limits);
    }

    LaunchCodeServer service;
    std::vector<platform::ChildProcess> started;
};

const HandoffLimits kShort{5s, 5s, 5s};

void expect_failure(const std::expected<void, LaunchError>& outcome, const std::string& details,
                    const std::string& code) {
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().display(), details);
    EXPECT_EQ(LauncherError(outcome.error()).code(), code);
}

TEST_F(StandinHandoffTest, TheStandinRedeemsTheCodeAndAccepts) {
    auto server = channel();
    auto standin = start_standin(server.name());
    auto outcome = handoff(server, standin.id(), kShort);
    ASSERT_TRUE(outcome) << outcome.error().display();
    ASSERT_EQ(service.received().size(), 1u);
    EXPECT_EQ(service.received()[0].authorization, "Bearer access-token-1");
    // The code it was handed, with the verifier behind its challenge.
    EXPECT_EQ(service.good_redeems(), 1);
    EXPECT_TRUE(standin.running());
}

TEST_F(StandinHandoffTest, ACodeTheServiceRefusesIsRejected) {
    service.refuse_redeem();
    auto server = channel();
    auto standin = start_standin(server.name());
    expect_failure(handoff(server, standin.id(), kShort), "Morvane rejected launcher authentication",
                   "MORVANE_AUTH_REJECTED");
}

TEST_F(StandinHandoffTest, AClientOtherThanTheStartedProcessIsRefusedUnheard) {
    auto server = channel();
    auto started_one = start_standin(std::nullopt);
    start_standin(server.name());
    expect_failure(handoff(server, started_one.id(), kShort),
                   "Morvane IPC client identity does not match the expected process", "MORVANE_PROCESS_MISMATCH");
    EXPECT_TRUE(service.received().empty()) << "no launch code is asked for an unknown client";
}

TEST_F(StandinHandoffTest, EachWaitEndsAtItsLimit) {
    // Started but never connecting.
    {
        auto server = channel();
        auto silent = start_standin(std::nullopt);
        expect_failure(handoff(server, silent.id(), HandoffLimits{300ms, 5s, 5s}),
                       "Morvane authentication timed out during connection", "MORVANE_AUTH_TIMEOUT");
    }
    // Connected without a word: this process, as the expected one.
    {
        std::optional<platform::LocalChannelServer> server(channel());
        std::thread client([name = server->name()] {
            platform::windows::Handle pipe(::CreateFileW(platform::windows::wide(name).c_str(),
                                                         GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                                                         nullptr));
            char byte = 0;
            DWORD got = 0;
            // Until the launcher gives up and closes its end.
            while (pipe.valid() && ::ReadFile(pipe.get(), &byte, 1, &got, nullptr)) {
            }
        });
        auto outcome = handoff(*server, ::GetCurrentProcessId(), HandoffLimits{5s, 300ms, 5s});
        server.reset();  // the pipe closes, which ends the client
        client.join();
        expect_failure(outcome, "Morvane authentication timed out during challenge", "MORVANE_AUTH_TIMEOUT");
    }
    // Handed its code, the stand-in waits on a slow service.
    {
        service.delay_redeem(3s);
        auto server = channel();
        auto standin = start_standin(server.name());
        expect_failure(handoff(server, standin.id(), HandoffLimits{5s, 5s, 500ms}),
                       "Morvane authentication timed out during confirmation", "MORVANE_AUTH_TIMEOUT");
    }
}

}  // namespace
}  // namespace morvane
