// The one way to the service: URLs built from path segments below a fixed
// base, requests with an optional bearer token and JSON body, and answers
// read strictly into records or turned into an ApiError.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/account_records.hpp"
#include "api/api_error.hpp"
#include "api/catalog_records.hpp"
#include "api/download_records.hpp"
#include "core/cancellation.hpp"
#include "core/json.hpp"

namespace morvane {

struct ApiConfig {
    std::string base_url;
    std::string ca_file;  // extra trusted CAs (PEM) on top of the system store; empty for none

    // The build-time settings (a test build's address may come from its test).
    static ApiConfig compiled_in();
};

enum class HttpMethod { Get, Post, Patch };

struct ApiRequest {
    HttpMethod method = HttpMethod::Get;
    std::string url;
    std::optional<std::string> bearer;
    std::optional<Json> body;
    // Gives up once no byte has moved for this long. Without it a request
    // waits for as long as the peer keeps the connection.
    std::optional<std::chrono::seconds> stall_limit;
};

// A response whose head arrived. The body was read whole; `body_error` is
// set when reading it failed part-way.
struct ApiResponse {
    long status = 0;
    std::string body;
    bool body_failed = false;
    bool success() const { return status >= 200 && status <= 299; }
};

// How a streamed GET ended when it did not deliver its body.
struct StreamError {
    enum class Kind {
        Send,     // no response head arrived
        Body,     // the body broke off part-way
        Stopped,  // the caller's handler asked to stop
    };
    Kind kind;
    std::string description;
};

// Receives a streamed body: `head` once the response is a success and before
// any chunk, then each chunk as it arrives. Returning false stops the transfer.
struct StreamSink {
    std::function<bool()> head;
    std::function<bool(std::string_view chunk)> chunk;
};

// Percent-encodes text as exactly one URL path segment ("/" included).
std::string encode_path_segment(std::string_view segment);

class ApiClient {
public:
    static std::expected<ApiClient, ApiError> create(const ApiConfig& config = ApiConfig::compiled_in());
    ~ApiClient();
    ApiClient(ApiClient&&) noexcept;
    ApiClient& operator=(ApiClient&&) noexcept;

    // The normalised base, always ending in "/".
    const std::string& base() const { return base_; }
    std::expected<std::string, ApiError> endpoint(std::initializer_list<std::string_view> segments) const;
    std::expected<std::string, ApiError> endpoint(const std::vector<std::string>& segments) const;

    std::expected<ApiResponse, ApiError> send(const ApiRequest& request);
    // GET whose body goes to `sink` chunk by chunk, never held whole. Answers
    // the final status; a status outside 200..299 stops before the body.
    std::expected<long, StreamError> stream_get(const std::string& url, const std::optional<std::string>& bearer,
                                                StreamSink& sink);
    // From now on a cancel stops this client's request under way at once,
    // even one that waits for a byte; the request then fails as a broken
    // transfer. The cancellation must outlive the client's requests.
    void stop_on(const Cancellation* cancellation) { cancellation_ = cancellation; }
    // Whether a URL is on the service's own scheme, host and port: only
    // there may the player's token go.
    bool same_origin(const std::string& url) const;

    template <class Decode>
    static auto read_json(const ApiResponse& response, Decode decode)
        -> std::expected<typename decltype(decode(std::declval<const Json&>()))::value_type, ApiError> {
        if (auto failed = status_error(response)) return std::unexpected(*failed);
        if (response.body_failed) return std::unexpected(decoding_error());
        auto parsed = json::parse_strict(response.body);
        if (!parsed) return std::unexpected(decoding_error());
        auto record = decode(*parsed);
        if (!record) return std::unexpected(decoding_error());
        return std::move(*record);
    }
    static std::expected<void, ApiError> expect_success(const ApiResponse& response);

    // Account calls.
    std::expected<TokenResponse, ApiError> login(const LoginRequest& request);
    std::expected<TokenResponse, ApiError> refresh(const std::string& refresh_token);
    std::expected<void, ApiError> logout(const std::string& refresh_token);
    std::expected<AuthUser, ApiError> current_user(const std::string& access_token);
    std::expected<AuthUser, ApiError> update_profile(const std::string& access_token,
                                                     const UpdateProfileRequest& request);
    std::expected<void, ApiError> change_password(const std::string& access_token,
                                                  const ChangePasswordRequest& request);

    // Catalog calls.
    std::expected<ProductListResponse, ApiError> list_products();
    std::expected<VersionDetail, ApiError> version_detail(std::string_view slug, std::string_view version);

    // Download authorisation.
    std::expected<DownloadAuthorization, ApiError> authorize_download(std::string_view product_identifier,
                                                                      const std::optional<std::string>& version,
                                                                      const std::optional<std::string>& access_token);

private:
    struct Handle;
    void prepare(const std::string& url, void* error_buffer);
    // Runs the prepared request to its end, or until a cancel.
    int perform();
    ApiClient(std::string base, std::string ca_file, std::unique_ptr<Handle> handle);
    static std::optional<ApiError> status_error(const ApiResponse& response);
    static ApiError decoding_error();
    std::expected<ApiResponse, ApiError> call(HttpMethod method, std::initializer_list<std::string_view> segments,
                                              const std::optional<std::string>& bearer,
                                              const std::optional<Json>& body);

    std::string base_;
    std::string ca_file_;
    std::unique_ptr<Handle> handle_;
    const Cancellation* cancellation_ = nullptr;
};

}  // namespace morvane
