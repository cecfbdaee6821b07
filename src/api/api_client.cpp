#include "api/api_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "api/trust_store.hpp"
#include "core/build_config.hpp"
#include "core/text.hpp"
#include "core/try.hpp"

namespace morvane {
namespace {

// libcurl counts 0 as "use the 300-second default"; a century is as close to
// no connect time-out as the option allows, or the largest value it takes
// where a long has 32 bits (Windows: 24 days).
constexpr long kNoConnectTimeoutMs =
    static_cast<long>(std::min<long long>(100LL * 365 * 24 * 3600 * 1000, std::numeric_limits<long>::max()));
constexpr long kMaxRedirects = 10;

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlUrl {
    CURLU* handle = curl_url();
    ~CurlUrl() { curl_url_cleanup(handle); }
    std::optional<std::string> get(CURLUPart part) const {
        char* text = nullptr;
        if (curl_url_get(handle, part, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
        std::string value(text);
        curl_free(text);
        return value;
    }
};

struct CurlList {
    curl_slist* list = nullptr;
    ~CurlList() { curl_slist_free_all(list); }
    void add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

const char* env(const char* name) {
    const char* value = std::getenv(name);
    return (value != nullptr && value[0] != '\0') ? value : nullptr;
}

// libcurl ignores upper-case HTTP_PROXY on its own (a CGI precaution); the
// launcher honours it like the other proxy variables.
void apply_http_proxy_fallback(CURL* curl, const std::string& url) {
    if (!url.starts_with("http://") || env("http_proxy") != nullptr) return;
    const char* proxy = env("HTTP_PROXY");
    if (proxy == nullptr) return;
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy);
    const char* no_proxy = env("no_proxy") ? env("no_proxy") : env("NO_PROXY");
    if (no_proxy != nullptr) curl_easy_setopt(curl, CURLOPT_NOPROXY, no_proxy);
}

std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

bool is_path_segment_safe(unsigned char c) {
    if (c <= 0x20 || c >= 0x7F) return false;
    switch (c) {
        case '"':
        case '#':
        case '<':
        case '>':
        case '?':
        case '`':
        case '{':
        case '}':
        case '/':
        case '%':
        case '\\':
            return false;
        default:
            return true;
    }
}

}  // namespace

ApiConfig ApiConfig::compiled_in() { return ApiConfig{build_config::api_base_url(), build_config::kApiCaFile}; }

std::string encode_path_segment(std::string_view segment) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : segment) {
        if (is_path_segment_safe(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kDigits[c >> 4];
            out += kDigits[c & 0x0F];
        }
    }
    return out;
}

struct ApiClient::Handle {
    CURL* curl = nullptr;
    ~Handle() {
        if (curl) curl_easy_cleanup(curl);
    }
};

ApiClient::ApiClient(std::string base, std::string ca_file, std::unique_ptr<Handle> handle)
    : base_(std::move(base)), ca_file_(std::move(ca_file)), handle_(std::move(handle)) {}
ApiClient::~ApiClient() = default;
ApiClient::ApiClient(ApiClient&&) noexcept = default;
ApiClient& ApiClient::operator=(ApiClient&&) noexcept = default;

std::expected<ApiClient, ApiError> ApiClient::create(const ApiConfig& config) {
    global_init();
    std::string text = config.base_url;
    while (!text.empty() && text.back() == '/') text.pop_back();
    text += '/';
    CurlUrl url;
    if (url.handle == nullptr || curl_url_set(url.handle, CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
        return std::unexpected(ApiError::invalid_url());
    auto normalised = url.get(CURLUPART_URL);
    if (!normalised) return std::unexpected(ApiError::invalid_url());

    auto handle = std::make_unique<Handle>();
    handle->curl = curl_easy_init();
    if (handle->curl == nullptr) return std::unexpected(ApiError::request_failed("cannot create the HTTPS client"));
    return ApiClient(std::move(*normalised), config.ca_file, std::move(handle));
}

std::expected<std::string, ApiError> ApiClient::endpoint(std::initializer_list<std::string_view> segments) const {
    return endpoint(std::vector<std::string>(segments.begin(), segments.end()));
}

std::expected<std::string, ApiError> ApiClient::endpoint(const std::vector<std::string>& segments) const {
    CurlUrl url;
    if (url.handle == nullptr || curl_url_set(url.handle, CURLUPART_URL, base_.c_str(), 0) != CURLUE_OK)
        return std::unexpected(ApiError::invalid_url());
    auto path = url.get(CURLUPART_PATH);
    if (!path || !path->starts_with("/")) return std::unexpected(ApiError::invalid_url());
    if (path->ends_with("/")) path->pop_back();
    for (const auto& segment : segments) {
        if (segment == "." || segment == "..") continue;
        *path += '/';
        *path += encode_path_segment(segment);
    }
    // Assembled by hand: curl would rewrite our percent-encodings in lower case.
    auto scheme = url.get(CURLUPART_SCHEME);
    auto host = url.get(CURLUPART_HOST);
    if (!scheme || !host) return std::unexpected(ApiError::invalid_url());
    std::string full = *scheme + "://" + *host;
    if (auto port = url.get(CURLUPART_PORT)) full += ":" + *port;
    return full + *path;
}

// Settings every request shares; one handle per command keeps connections
// alive between its requests.
void ApiClient::prepare(const std::string& url, void* error_buffer) {
    CURL* curl = handle_->curl;
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kNoConnectTimeoutMs);
    // Transfers have no time limit, but a peer that has gone away (a dropped
    // network, a sleeping laptop) is found out by the system's probes.
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPIDLE, 60L);
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPINTVL, 10L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect must not lower the transport: from an https base only https
    // (the normalised base has its scheme in lower case).
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, base_.starts_with("https:") ? "https" : "http,https");
    use_trust_store(curl, ca_file_);
    use_ssl_options(curl);
    apply_http_proxy_fallback(curl, url);
}

int ApiClient::perform() {
    CURL* curl = handle_->curl;
    if (cancellation_ == nullptr) return curl_easy_perform(curl);
    // A multi handle, since only its wait can be woken from another thread: a
    // stalled connection would otherwise hold a cancel until curl's next
    // progress call, about a second later.
    CURLM* multi = curl_multi_init();
    if (multi == nullptr) return CURLE_OUT_OF_MEMORY;
    if (curl_multi_add_handle(multi, curl) != CURLM_OK) {
        curl_multi_cleanup(multi);
        return CURLE_FAILED_INIT;
    }
    CURLcode result = CURLE_OK;
    {
        auto wake = cancellation_->on_cancel([multi] { curl_multi_wakeup(multi); });
        bool done = false;
        while (!done) {
            if (cancellation_->requested()) {
                result = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            int running = 0;
            if (curl_multi_perform(multi, &running) != CURLM_OK) {
                result = CURLE_FAILED_INIT;
                break;
            }
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
                if (message->msg == CURLMSG_DONE) {
                    result = message->data.result;
                    done = true;
                }
            }
            if (done || running == 0) break;
            if (curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) {
                result = CURLE_FAILED_INIT;
                break;
            }
        }
    }
    curl_multi_remove_handle(multi, curl);
    curl_multi_cleanup(multi);
    return result;
}

namespace {

ApiError send_error(const std::string& url) {
    return ApiError::request_failed("error sending request for url (" + url + ")");
}

// Whether a final (non-redirect) response head arrived before a failure.
bool final_head_arrived(long status) { return status >= 200 && !(status >= 300 && status < 400); }

}  // namespace

std::expected<ApiResponse, ApiError> ApiClient::send(const ApiRequest& request) {
    CURL* curl = handle_->curl;
    char error_buffer[CURL_ERROR_SIZE] = {};
    prepare(request.url, error_buffer);
    ApiResponse response;
    CurlList headers;
    headers.add("Accept: */*");
    headers.add("Expect:");
    std::string body_text;
    if (request.bearer) headers.add("Authorization: Bearer " + *request.bearer);
    if (request.body) {
        headers.add("Content-Type: application/json");
        body_text = json::to_text(*request.body);
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
    if (request.stall_limit) {
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_limit->count()));
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
    switch (request.method) {
        case HttpMethod::Get:
            curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
            break;
        case HttpMethod::Post:
        case HttpMethod::Patch:
            curl_easy_setopt(curl, CURLOPT_POST, 1L);
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body_text.c_str());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_text.size()));
            if (request.method == HttpMethod::Patch) curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PATCH");
            break;
    }

    auto result = static_cast<CURLcode>(perform());
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    if (result != CURLE_OK) {
        if (!final_head_arrived(response.status) || result == CURLE_TOO_MANY_REDIRECTS)
            return std::unexpected(send_error(request.url));
        response.body_failed = true;
    }
    return response;
}

namespace {

struct StreamState {
    CURL* curl;
    StreamSink* sink;
    long status = 0;
    bool headed = false;
    bool refused_status = false;  // stopped because the status is not a success
    bool stopped = false;         // stopped by the sink
};

bool begin_body(StreamState& state) {
    if (state.headed) return true;
    curl_easy_getinfo(state.curl, CURLINFO_RESPONSE_CODE, &state.status);
    if (state.status < 200 || state.status > 299) {
        state.refused_status = true;
        return false;
    }
    state.headed = true;
    if (!state.sink->head()) {
        state.stopped = true;
        return false;
    }
    return true;
}

std::size_t stream_chunk(char* data, std::size_t size, std::size_t count, void* user) {
    auto& state = *static_cast<StreamState*>(user);
    if (!begin_body(state)) return 0;
    if (!state.sink->chunk(std::string_view(data, size * count))) {
        state.stopped = true;
        return 0;
    }
    return size * count;
}

}  // namespace

std::expected<long, StreamError> ApiClient::stream_get(const std::string& url, const std::optional<std::string>& bearer,
                                                       StreamSink& sink) {
    CurlUrl parsed;
    if (parsed.handle == nullptr || curl_url_set(parsed.handle, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
        !parsed.get(CURLUPART_HOST))
        return std::unexpected(StreamError{StreamError::Kind::Send, "builder error for url (" + url + ")"});

    CURL* curl = handle_->curl;
    char error_buffer[CURL_ERROR_SIZE] = {};
    prepare(url, error_buffer);
    CurlList headers;
    headers.add("Accept: */*");
    if (bearer) headers.add("Authorization: Bearer " + *bearer);
    StreamState state{curl, &sink};
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, stream_chunk);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
    // Archives are large: fewer, larger reads from the connection.
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 512L * 1024);

    auto result = static_cast<CURLcode>(perform());
    if (state.refused_status) return state.status;
    if (state.stopped) return std::unexpected(StreamError{StreamError::Kind::Stopped, {}});
    if (result != CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (!state.headed && (!final_head_arrived(status) || result == CURLE_TOO_MANY_REDIRECTS))
            return std::unexpected(StreamError{StreamError::Kind::Send, send_error(url).description});
        return std::unexpected(
            StreamError{StreamError::Kind::Body, error_buffer[0] ? error_buffer : curl_easy_strerror(result)});
    }
    // An empty body never reached the write callback.
    if (!begin_body(state)) {
        if (state.refused_status) return state.status;
        return std::unexpected(StreamError{StreamError::Kind::Stopped, {}});
    }
    return state.status;
}

bool ApiClient::same_origin(const std::string& url) const {
    CurlUrl a, b;
    if (curl_url_set(a.handle, CURLUPART_URL, base_.c_str(), 0) != CURLUE_OK ||
        curl_url_set(b.handle, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return false;
    // CURLU_DEFAULT_PORT is implied by comparing the parts curl normalised.
    for (CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST}) {
        if (a.get(part) != b.get(part)) return false;
    }
    auto port = [](const CurlUrl& u) {
        char* text = nullptr;
        std::string value;
        if (curl_url_get(u.handle, CURLUPART_PORT, &text, CURLU_DEFAULT_PORT) == CURLUE_OK && text) value = text;
        curl_free(text);
        return value;
    };
    return port(a) == port(b);
}

std::optional<ApiError> ApiClient::status_error(const ApiResponse& response) {
    if (response.success()) return std::nullopt;
    if (response.body_failed) return ApiError::http_status(response.status, "unknown API error");
    return ApiError::http_status(response.status, utf8_lossy(response.body));
}

ApiError ApiClient::decoding_error() { return ApiError::request_failed("error decoding response body"); }

std::expected<void, ApiError> ApiClient::expect_success(const ApiResponse& response) {
    if (auto failed = status_error(response)) return std::unexpected(*failed);
    return {};
}

std::expected<ApiResponse, ApiError> ApiClient::call(HttpMethod method,
                                                     std::initializer_list<std::string_view> segments,
                                                     const std::optional<std::string>& bearer,
                                                     const std::optional<Json>& body) {
    MORVANE_TRY(url, endpoint(segments));
    return send(ApiRequest{method, std::move(*url), bearer, body, std::nullopt});
}

std::expected<TokenResponse, ApiError> ApiClient::login(const LoginRequest& request) {
    MORVANE_TRY(response, call(HttpMethod::Post, {"auth", "login"}, std::nullopt, request.to_service()));
    return read_json(*response, TokenResponse::from_json);
}

namespace {
Json refresh_body(const std::string& refresh_token) {
    Json body = Json::object();
    body["refresh_token"] = refresh_token;
    return body;
}
}  // namespace

std::expected<TokenResponse, ApiError> ApiClient::refresh(const std::string& refresh_token) {
    MORVANE_TRY(response, call(HttpMethod::Post, {"auth", "refresh"}, std::nullopt, refresh_body(refresh_token)));
    return read_json(*response, TokenResponse::from_json);
}

std::expected<void, ApiError> ApiClient::logout(const std::string& refresh_token) {
    MORVANE_TRY(response, call(HttpMethod::Post, {"auth", "logout"}, std::nullopt, refresh_body(refresh_token)));
    return expect_success(*response);
}

std::expected<AuthUser, ApiError> ApiClient::current_user(const std::string& access_token) {
    MORVANE_TRY(response, call(HttpMethod::Get, {"users", "me"}, access_token, std::nullopt));
    return read_json(*response, AuthUser::from_json);
}

std::expected<AuthUser, ApiError> ApiClient::update_profile(const std::string& access_token,
                                                            const UpdateProfileRequest& request) {
    MORVANE_TRY(response, call(HttpMethod::Patch, {"users", "me"}, access_token, request.to_service()));
    return read_json(*response, AuthUser::from_json);
}

std::expected<void, ApiError> ApiClient::change_password(const std::string& access_token,
                                                         const ChangePasswordRequest& request) {
    MORVANE_TRY(response,
                call(HttpMethod::Post, {"users", "me", "change-password"}, access_token, request.to_service()));
    return expect_success(*response);
}

std::expected<ProductListResponse, ApiError> ApiClient::list_products() {
    MORVANE_TRY(response, call(HttpMethod::Get, {"products"}, std::nullopt, std::nullopt));
    return read_json(*response, ProductListResponse::from_json);
}

std::expected<VersionDetail, ApiError> ApiClient::version_detail(std::string_view slug, std::string_view version) {
    MORVANE_TRY(response, call(HttpMethod::Get, {"products", slug, "versions", version}, std::nullopt, std::nullopt));
    return read_json(*response, VersionDetail::from_json);
}

std::expected<DownloadAuthorization, ApiError> ApiClient::authorize_download(
    std::string_view product_identifier, const std::optional<std::string>& version,
    const std::optional<std::string>& access_token) {
    Json body = Json::object();
    body["version"] = version ? Json(*version) : Json(nullptr);
    body["platform"] = "windows";
    body["architecture"] = "x64";
    MORVANE_TRY(response, call(HttpMethod::Post, {"products", product_identifier, "download"}, access_token, body));
    return read_json(*response, DownloadAuthorization::from_json);
}

}  // namespace morvane
