#include "redeem.hpp"

#include <openssl/ssl.h>

#include <httplib.h>

#include <cstdlib>
#include <filesystem>

#include "core/build_config.hpp"
#include "core/json.hpp"
#include "core/uuid.hpp"

namespace morvane::standin {
namespace {

struct BaseUrl {
    std::string host;
    int port = 443;
    std::string path;  // without a trailing "/"
};

std::expected<BaseUrl, std::string> parse_base(std::string_view url) {
    constexpr std::string_view kScheme = "https://";
    if (!url.starts_with(kScheme)) return std::unexpected("the API base URL must start with https://");
    url.remove_prefix(kScheme.size());
    auto slash = url.find('/');
    auto authority = url.substr(0, slash);
    BaseUrl base;
    base.path = slash == std::string_view::npos ? "" : std::string(url.substr(slash));
    while (!base.path.empty() && base.path.back() == '/') base.path.pop_back();
    auto colon = authority.rfind(':');
    if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
        try {
            base.port = std::stoi(std::string(authority.substr(colon + 1)));
        } catch (const std::exception&) {
            return std::unexpected("the API base URL has a bad port");
        }
        authority = authority.substr(0, colon);
    }
    if (authority.size() >= 2 && authority.front() == '[' && authority.back() == ']')
        authority = authority.substr(1, authority.size() - 2);
    if (authority.empty()) return std::unexpected("the API base URL has no host");
    base.host = std::string(authority);
    return base;
}

std::expected<SignedIn, std::string> read_token_response(const std::string& body) {
    auto parsed = json::parse_strict(body);
    if (!parsed) return std::unexpected("the service's answer is not JSON: " + parsed.error());
    auto reader = json::ObjectReader::of(*parsed);
    if (!reader) return std::unexpected(reader.error());
    SignedIn who;
    auto access = reader->string("access_token");
    auto refresh = reader->string("refresh_token");
    auto user = reader->object("user");
    if (!access) return std::unexpected(access.error());
    if (!refresh) return std::unexpected(refresh.error());
    if (!user) return std::unexpected(user.error());
    auto user_reader = json::ObjectReader::of(user->get());
    auto id = user_reader->string("id");
    auto email = user_reader->string("email");
    auto nickname = user_reader->string("nickname");
    if (!id) return std::unexpected(id.error());
    if (!email) return std::unexpected(email.error());
    if (!nickname) return std::unexpected(nickname.error());
    auto uuid = Uuid::parse(*id);
    if (!uuid) return std::unexpected("the user id is not a UUID: " + uuid.error());
    who.user_id = uuid->to_string();
    who.email = *email;
    who.nickname = *nickname;
    who.access_token = *access;
    who.refresh_token = *refresh;
    return who;
}

}  // namespace

std::string api_base_url() {
    if (const char* override_url = std::getenv("MORVANE_STANDIN_API_BASE_URL"); override_url && *override_url)
        return override_url;
    return build_config::kApiBaseUrl;
}

std::expected<SignedIn, std::string> redeem_launch_code(const std::string& base_url, const std::string& code,
                                                        const std::string& code_verifier) {
    auto base = parse_base(base_url);
    if (!base) return std::unexpected(base.error());
    try {
        httplib::SSLClient client(base->host, base->port);
        if (!client.is_valid()) return std::unexpected("cannot set up TLS");
        client.enable_server_certificate_verification(true);
        // The extra CA is added beside the system store, which the client
        // still loads on first use.
        std::string ca_file = build_config::kApiCaFile;
        std::error_code ec;
        if (!ca_file.empty() && std::filesystem::is_regular_file(ca_file, ec)) {
            if (SSL_CTX_load_verify_locations(client.ssl_context(), ca_file.c_str(), nullptr) != 1)
                return std::unexpected("cannot load the CA file " + ca_file);
        }
        client.set_connection_timeout(10);
        client.set_read_timeout(30);

        Json body = Json::object();
        body["code"] = code;
        body["code_verifier"] = code_verifier;
        auto result = client.Post(base->path + "/auth/launch-code/redeem", json::to_text(body), "application/json");
        if (!result) return std::unexpected("the service cannot be reached: " + httplib::to_string(result.error()));
        if (result->status < 200 || result->status > 299)
            return std::unexpected("the service refused the launch code: HTTP " + std::to_string(result->status) +
                                   " " + result->body);
        return read_token_response(result->body);
    } catch (const std::exception& e) {
        return std::unexpected(std::string("the HTTPS client failed: ") + e.what());
    }
}

}  // namespace morvane::standin
