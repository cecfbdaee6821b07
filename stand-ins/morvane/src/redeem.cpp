#include "redeem.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "api/trust_store.hpp"
#include "core/build_config.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"
#include "core/uuid.hpp"

namespace morvane::standin {
namespace {

std::size_t collect(char* data, std::size_t size, std::size_t count, void* sink) {
    static_cast<std::string*>(sink)->append(data, size * count);
    return size * count;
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
    return build_config::api_base_url();
}

std::expected<SignedIn, std::string> redeem_launch_code(const std::string& base_url, const std::string& code,
                                                        const std::string& code_verifier) {
    if (!base_url.starts_with("https://")) return std::unexpected("the API base URL must start with https://");
    std::string url = base_url;
    while (url.ends_with('/')) url.pop_back();
    url += "/auth/launch-code/redeem";

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
        curl_slist_append(nullptr, "Content-Type: application/json"), curl_slist_free_all);
    if (!curl || !headers) return std::unexpected("the HTTPS client cannot be set up");
    Json body = Json::object();
    body["code"] = code;
    body["code_verifier"] = code_verifier;
    const std::string request = json::to_text(body);
    std::string answer;
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.size()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 40L);
    // The build's CA file, when it names one, is the CA trusted.
    std::string ca_file = build_config::kApiCaFile;
    std::error_code ec;
    if (!ca_file.empty() && std::filesystem::is_regular_file(path_from_text(ca_file), ec))
        curl_easy_setopt(c, CURLOPT_CAINFO, ca_file.c_str());
    use_ssl_options(c);

    if (CURLcode result = curl_easy_perform(c); result != CURLE_OK)
        return std::unexpected(std::string("the service cannot be reached: ") + curl_easy_strerror(result));
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299)
        return std::unexpected("the service refused the launch code: HTTP " + std::to_string(status) + " " + answer);
    return read_token_response(answer);
}

}  // namespace morvane::standin
