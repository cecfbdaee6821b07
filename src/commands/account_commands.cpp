#include "commands/account_commands.hpp"

#include "auth/session.hpp"
#include "core/try.hpp"

namespace morvane {
namespace {

// Account commands answer failures with the failure text itself.
Answer answer(const std::expected<SessionSnapshot, std::string>& result) {
    if (!result) return Answer::text(result.error());
    return Answer::success(result->to_json());
}

// Registers a command without arguments.
template <class Work>
void add_plain(Dispatcher& dispatcher, std::string name, Work work) {
    dispatcher.add(std::move(name), [work](const ArgReader&, CommandContext context) -> std::expected<Task, std::string> {
        return Task([work, context] { return work(context.state.auth); });
    });
}

// Registers a command whose one argument is the record `request`.
template <class Request, class Work>
void add_with_request(Dispatcher& dispatcher, std::string name, Work work) {
    dispatcher.add(std::move(name), [work](const ArgReader& args, CommandContext context) -> std::expected<Task, std::string> {
        MORVANE_TRY(request, args.get("request", Request::from_interface));
        return Task([work, context, request = std::move(*request)] { return work(context.state.auth, request); });
    });
}

// The profile calls need the access token and a client; the failure texts
// are the session's and the client's own.
template <class Call>
auto with_access(AuthState& state, Call call) -> decltype(call(std::declval<ApiClient&>(), std::string())) {
    auto token = state.current_access_token();
    if (!token) return std::unexpected(kSessionUnavailable);
    auto http = ApiClient::create();
    if (!http) return std::unexpected(http.error().display());
    return call(*http, *token);
}

std::expected<SessionSnapshot, std::string> updated_user(AuthState& state,
                                                         const std::expected<AuthUser, ApiError>& user) {
    if (!user) return std::unexpected(user.error().display());
    return state.update_user(*user);
}

}  // namespace

void register_account_commands(Dispatcher& dispatcher) {
    add_plain(dispatcher, "auth_restore", [](AuthState& state) {
        KeyringTokenStore store;
        return answer(restore_session(state, store, ApiConfig::compiled_in()));
    });
    add_with_request<LoginRequest>(dispatcher, "auth_login", [](AuthState& state, const LoginRequest& request) {
        KeyringTokenStore store;
        return answer(sign_in(state, store, ApiConfig::compiled_in(), request));
    });
    add_plain(dispatcher, "auth_refresh_session", [](AuthState& state) {
        KeyringTokenStore store;
        return answer(refresh_session(state, store, ApiConfig::compiled_in()));
    });
    add_plain(dispatcher, "auth_logout", [](AuthState& state) {
        KeyringTokenStore store;
        return Answer::success(sign_out(state, store, ApiConfig::compiled_in()).to_json());
    });
    add_plain(dispatcher, "auth_refresh_profile", [](AuthState& state) {
        return answer(with_access(state, [&](ApiClient& http, const std::string& token) {
            return updated_user(state, http.current_user(token));
        }));
    });
    add_with_request<UpdateProfileRequest>(
        dispatcher, "auth_update_profile", [](AuthState& state, const UpdateProfileRequest& request) {
            // What the service answers is what the session shows.
            return answer(with_access(state, [&](ApiClient& http, const std::string& token) {
                return updated_user(state, http.update_profile(token, request));
            }));
        });
    add_with_request<ChangePasswordRequest>(
        dispatcher, "auth_change_password", [](AuthState& state, const ChangePasswordRequest& request) {
            auto changed = with_access(state, [&](ApiClient& http,
                                                  const std::string& token) -> std::expected<void, std::string> {
                if (auto done = http.change_password(token, request); !done)
                    return std::unexpected(done.error().display());
                return {};
            });
            return changed ? Answer::success(nullptr) : Answer::text(changed.error());
        });
}

}  // namespace morvane
