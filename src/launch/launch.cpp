#include "launch/launch.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "platform/files.hpp"
#include "platform/processes.hpp"

namespace morvane {
namespace {

namespace fs = std::filesystem;

struct SessionCopy {
    std::optional<std::string> access_token;
    std::optional<std::string> user_id;
};

// The session hands out token and user one at a time; the token read again
// afterwards shows whether a sign-in or sign-out came in between, which
// would pair one player's token with another player's id.
SessionCopy copy_session(const AuthState& auth) {
    while (true) {
        SessionCopy copy{auth.current_access_token(), auth.current_user_id()};
        if (auth.current_access_token() == copy.access_token) return copy;
    }
}

std::expected<fs::path, LaunchError> resolved(const fs::path& path) {
    auto canonical = platform::canonical(path);
    if (!canonical) return std::unexpected(LaunchError::with(LaunchError::Kind::FileOperation, canonical.error()));
    return *canonical;
}

// The canonical executable, once it is known to be a regular file inside
// the product's canonical installation folder.
std::expected<fs::path, LaunchError> checked_executable(const InstalledProduct& product) {
    MORVANE_TRY(folder, resolved(path_from_text(product.installation_path)));
    if (!product.launch_path) return std::unexpected(LaunchError::with(LaunchError::Kind::ExecutableUnavailable));
    MORVANE_TRY(executable, resolved(path_from_text(*product.launch_path)));
    // Canonical, so what is there is the file itself, not a link to it.
    auto kind = platform::node_kind(*executable);
    if (!kind || *kind != platform::NodeKind::File || !lies_in(*executable, *folder, Containment::BelowOnly))
        return std::unexpected(LaunchError::with(LaunchError::Kind::ExecutableUnavailable));
    return *executable;
}

std::expected<void, LaunchError> start_detached(const fs::path& executable) {
    auto folder = executable.parent_path();
    if (folder.empty()) return std::unexpected(LaunchError::with(LaunchError::Kind::ExecutableUnavailable));
    // A product whose manifest asks for administrator rights starts through
    // the system's elevation prompt; Morvane's start below never does, as its
    // hand-off needs the variable and the process the launcher gives it.
    auto child = platform::ChildProcess::spawn({.program = executable,
                                                .arguments = {},
                                                .working_directory = folder,
                                                .environment = {},
                                                .elevate_if_required = true});
    if (!child) return std::unexpected(LaunchError::with(LaunchError::Kind::FileOperation, child.error()));
    return {};
}

std::expected<platform::ChildProcess, LaunchError> start_morvane(const fs::path& executable,
                                                                 const std::string& channel_name) {
    auto self = platform::own_executable_path();
    if (!self) return std::unexpected(LaunchError::with(LaunchError::Kind::StartFailed, self.error()));
    auto folder = executable.parent_path();
    if (folder.empty())
        return std::unexpected(
            LaunchError::protocol("launcher configuration", "Morvane executable path has no parent directory"));
    auto child = platform::ChildProcess::spawn(
        {executable, {std::string(kChannelArgument), channel_name}, folder, {{kLauncherPathVariable, self->string()}}});
    if (!child) return std::unexpected(LaunchError::with(LaunchError::Kind::StartFailed, child.error()));
    return std::move(*child);
}

// With the launch state held: start Morvane, hand it the authorisation and
// remember it, or leave nothing new running.
std::expected<void, LaunchFailure> hand_off(std::optional<TrackedProcess>& tracked, const fs::path& executable,
                                            const SessionCopy& session, ApiClient& api, const HandoffLimits& limits) {
    const std::string& user_id = *session.user_id;
    std::optional<TrackedProcess> existing;
    if (tracked) {
        if (tracked->alive()) {
            if (tracked->user_id == user_id) return {};
            existing = tracked;
        } else {
            tracked.reset();
        }
    }

    std::optional<platform::LocalChannelServer> channel;
    {
        auto opened = open_launch_channel();
        if (!opened) return std::unexpected(opened.error());
        channel.emplace(std::move(*opened));
    }
    auto child = start_morvane(executable, channel->name());
    if (!child) return std::unexpected(child.error());

    // A running Morvane takes over a hand-off that reaches it through a
    // second copy; only that instance may answer then.
    std::uint32_t expected = existing ? existing->process_id : child->id();
    auto outcome = run_handoff(*channel, expected, api, *session.access_token, limits);
    channel.reset();

    // The copy goes after a takeover, and a fresh start after a failure. A
    // kill the system refuses is let be: waiting for it would hold the
    // launch state for good.
    auto end_started = [&] {
        if (child->terminate(platform::kKillExitCode)) child->wait();
    };
    if (existing && child->running()) end_started();
    if (!outcome) {
        if (!existing) end_started();
        return std::unexpected(outcome.error());
    }
    tracked =
        existing ? TrackedProcess{user_id, expected, existing->process} : TrackedProcess{user_id, expected, *child};
    return {};
}

}  // namespace

bool is_morvane_product(const InstalledProduct& product) { return product.slug == "morvane" || product.slug == "morv"; }

std::expected<void, LaunchFailure> launch_product(const Registry& registry, const AuthState& auth,
                                                  MorvaneLaunchState& morvane, const std::string& product_id,
                                                  const LaunchSettings& settings) {
    SessionCopy session = copy_session(auth);

    MORVANE_TRY(found, registry.find_installed(product_id));
    if (!*found) return std::unexpected(LaunchError::with(LaunchError::Kind::ExecutableUnavailable));
    const InstalledProduct& product = **found;

    bool morvane_program = is_morvane_product(product);
    std::optional<ApiClient> api;
    if (morvane_program) {
        if (!session.access_token) return std::unexpected(LaunchError::with(LaunchError::Kind::AuthenticationRequired));
        auto created = ApiClient::create(settings.api);
        if (!created) return std::unexpected(created.error());
        api.emplace(std::move(*created));
    }

    MORVANE_TRY(executable, checked_executable(product));
    if (!morvane_program) return start_detached(*executable);

    if (!session.user_id) return std::unexpected(LaunchError::with(LaunchError::Kind::AuthenticationRequired));
    auto guard = morvane.lock();
    return hand_off(guard.tracked(), *executable, session, *api, settings.limits);
}

}  // namespace morvane
