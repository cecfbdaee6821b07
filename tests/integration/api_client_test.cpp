// The API client against real HTTPS servers on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "api/api_client.hpp"
#include "support/https_server.hpp"
#include "support/loopback_socket.hpp"
#include "support/scoped_env.hpp"

namespace morvane {
namespace {

using testing::HttpsServer;
using testing::kCaFile;

// One request as the server received it. Entries are kept in order of arrival, so a test finds its
// first call at seen[0].
struct Seen {
    std::string method, target, body;
    httplib::Headers headers;
};

// Starts an HTTPS server with canned routes for each test and offers helpers that make a client
// trusting its CA. Some routes record what they receive in seen, so tests can check the request as
// well as the result.
class ApiClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& r = server.routes();
        // Handlers run on the server's threads, hence the lock. Tests look at seen after the calls
        // that fill it have returned.
        auto record = [this](const httplib::Request& req) {
            std::lock_guard guard(mutex);
            seen.push_back({req.method, req.target, req.body, req.headers});
        };
        // The id is sent in upper case without hyphens, player_id is absent and "extra" is unknown
        // to the client, so one read covers normalising, optional members and ignored members.
        r.Get("/api/v1/echo", [record](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.set_content(R"({"id":"67E5504410B1426F9247BB680E5FE0C8","email":"a@b","nickname":"nick",)"
                            R"("email_verified":true,"created_at":"2026-01-01","extra":[1,2]})",
                            "application/json");
        });
        r.Post("/api/v1/auth/logout", [record](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.status = 204;
        });
        // The path picks the status and the query the body: /status/422?body=nope answers 422 with
        // "nope".
        r.Get(R"(/api/v1/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            res.status = std::stoi(req.matches[1]);
            res.set_content(req.has_param("body") ? req.get_param_value("body") : "", "text/plain");
        });
        r.Get("/api/v1/invalid-utf8", [](const httplib::Request&, httplib::Response& res) {
            res.status = 500;
            // The byte FF never occurs in valid UTF-8, so the client has to replace it before
            // showing the body.
            res.set_content("bad \xFF byte", "text/plain");
        });
        r.Get("/api/v1/body", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.get_param_value("text"), "application/json");
        });
        // Counts down by redirects: /r/2 leads to /r/1, then to /r/0, which answers with a user.
        // /r/N therefore costs exactly N redirects.
        r.Get(R"(/r/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            int left = std::stoi(req.matches[1]);
            if (left == 0) {
                res.set_content(R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","email":"r@b","nickname":"r",)"
                                R"("email_verified":false,"created_at":"x"})",
                                "application/json");
            } else {
                res.set_redirect("/r/" + std::to_string(left - 1), 302);
            }
        });
        // The port is read when a request arrives, because the plain server is bound after SetUp
        // has run. Status 307 keeps the method and body, so a client that followed it would resend
        // a POST's content.
        auto to_plain = [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("http://127.0.0.1:" + std::to_string(plain_port.load()) + "/api/v1/echo", 307);
        };
        r.Get("/api/v1/to-plain", to_plain);
        r.Post("/api/v1/to-plain", to_plain);
        auto any = [record](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.set_content("{}", "application/json");
        };
        // These catch-all patterns must be registered last: httplib takes the first matching
        // handler, and they would otherwise hide the specific routes above. They answer "{}",
        // which suits tests that examine the request alone.
        r.Get(R"(/api/v1/.*)", any);
        r.Post(R"(/api/v1/.*)", any);
        r.Patch(R"(/api/v1/.*)", any);
        server.start();
    }

    // An empty base stands for this fixture's own server; value() makes a test fail if the client
    // cannot be created.
    ApiClient client(const std::string& base = "") {
        return ApiClient::create(ApiConfig{base.empty() ? server.url("/api/v1") : base, kCaFile}).value();
    }

    // Returns the response whatever its HTTP status; an error here means that no usable answer
    // came back.
    std::expected<ApiResponse, ApiError> get(ApiClient& http, const std::string& url) {
        return http.send(ApiRequest{HttpMethod::Get, url, std::nullopt, std::nullopt, std::nullopt});
    }

    HttpsServer server;
    // Atomic because the test thread writes it while a server thread may read it.
    std::atomic<int> plain_port{0};
    std::mutex mutex;
    std::vector<Seen> seen;
};

TEST_F(ApiClientTest, EndpointsAreBuiltFromEncodedSegments) {
    const std::string root = "https://api.example:8443/api/v1";
    struct Case {
        std::vector<std::string> segments;
        std::string url;
    };
    // Segments are encoded one by one, so a slash inside "a/b" becomes %2F and cannot add a path
    // level. Segments "." and ".." are dropped without climbing: products, "..", "..", x gives
    // /products/x, not /x. Non-ASCII text is encoded per UTF-8 byte, so "к" becomes %D0%BA, while
    // "+" stays as it is.
    const Case cases[] = {
        {{"users", "me", "change-password"}, root + "/users/me/change-password"},
        {{"products", "a/b", "download"}, root + "/products/a%2Fb/download"},
        {{"products", "..", "..", "x"}, root + "/products/x"},
        {{".", "auth", "login"}, root + "/auth/login"},
        {{"products", "100% sure?#frag"}, root + "/products/100%25%20sure%3F%23frag"},
        {{"products", "ключ"}, root + "/products/%D0%BA%D0%BB%D1%8E%D1%87"},
        {{"products", "a\\b{c}<d>`e\""}, root + "/products/a%5Cb%7Bc%7D%3Cd%3E%60e%22"},
        {{"products", "v1.0.0+build-7"}, root + "/products/v1.0.0+build-7"},
        {{}, root},
    };
    // No slash, one slash or three at the end of the base must all give the same root, with a
    // single slash after it.
    for (const char* base : {"https://api.example:8443/api/v1", "https://api.example:8443/api/v1/",
                             "https://api.example:8443/api/v1///"}) {
        auto http = ApiClient::create(ApiConfig{base, ""}).value();
        EXPECT_EQ(http.base(), root + "/");
        for (const auto& c : cases) EXPECT_EQ(http.endpoint(c.segments).value(), c.url) << base;
    }
    EXPECT_EQ(ApiClient::create(ApiConfig{"not a url", ""}).error().display(), "invalid API URL");
    EXPECT_EQ(ApiClient::create(ApiConfig{"", ""}).error().display(), "invalid API URL");
}

TEST_F(ApiClientTest, SendsOnlyTheHeadersItShould) {
    auto http = client();
    auto user = ApiClient::read_json(get(http, http.endpoint({"echo"}).value()).value(), AuthUser::from_json);
    ASSERT_TRUE(user.has_value()) << user.error().display();
    // The server sent this id in upper case and without hyphens; reading it yields the hyphenated
    // lower-case form.
    EXPECT_EQ(user->id, "67e55044-10b1-426f-9247-bb680e5fe0c8");
    EXPECT_FALSE(user->player_id.has_value());

    ASSERT_TRUE(http.logout("refresh-1").has_value());
    // The catch-all route answers this call with "{}", so the result is left alone and just the
    // recorded request is checked.
    auto profile = http.current_user("access-1");
    // Stops the test before the indexing below if a request is missing or was sent twice.
    ASSERT_EQ(seen.size(), 3u);
    const auto& plain = seen[0];
    EXPECT_EQ(plain.method, "GET");
    EXPECT_EQ(plain.headers.count("User-Agent"), 0u);
    EXPECT_EQ(plain.headers.count("Authorization"), 0u);
    EXPECT_EQ(plain.headers.count("Content-Type"), 0u);
    EXPECT_EQ(plain.headers.find("Accept")->second, "*/*");

    const auto& logout = seen[1];
    EXPECT_EQ(logout.method, "POST");
    EXPECT_EQ(logout.target, "/api/v1/auth/logout");
    EXPECT_EQ(logout.body, R"({"refresh_token":"refresh-1"})");
    EXPECT_EQ(logout.headers.find("Content-Type")->second, "application/json");
    // Logging out identifies the session by the refresh token in the body, so no bearer token may
    // be sent with it.
    EXPECT_EQ(logout.headers.count("Authorization"), 0u);

    const auto& me = seen[2];
    EXPECT_EQ(me.target, "/api/v1/users/me");
    EXPECT_EQ(me.headers.find("Authorization")->second, "Bearer access-1");
}

// Compares whole body strings, so a changed member order fails too. The calls' results are
// discarded because the catch-all's "{}" is no real answer.
TEST_F(ApiClientTest, RequestBodiesKeepTheirMemberOrderAndTypes) {
    auto http = client();
    (void)http.update_profile("t", UpdateProfileRequest{"nick", ""});
    (void)http.login(LoginRequest{"a@b", "pw", false});
    (void)http.change_password("t", ChangePasswordRequest{"old", "new", "new2"});
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].method, "PATCH");
    // An empty player_id must be sent as "", not left out.
    EXPECT_EQ(seen[0].body, R"({"nickname":"nick","player_id":""})");
    EXPECT_EQ(seen[1].target, "/api/v1/auth/login");
    EXPECT_EQ(seen[1].body, R"({"email":"a@b","password":"pw","remember_me":false})");
    EXPECT_EQ(seen[2].target, "/api/v1/users/me/change-password");
    EXPECT_EQ(seen[2].body, R"({"current_password":"old","new_password":"new","new_password_confirmation":"new2"})");
}

TEST_F(ApiClientTest, StatusFailuresCarryTheBodyAsReceived) {
    auto http = client();
    const std::string invalid = R"({"code":"INVALID_CREDENTIALS","message":"x"})";
    struct Case {
        std::string path;
        std::string text;
    };
    // The JSON text is encoded for the query so that its quotes and braces arrive unchanged. 599
    // has no standard reason phrase and gets the placeholder, and the invalid byte FF comes back
    // as EF BF BD, the UTF-8 form of U+FFFD.
    const Case cases[] = {
        {"/status/401?body=" + httplib::detail::encode_query_param(invalid),
         "API returned HTTP 401 Unauthorized: " + invalid},
        {"/status/422?body=nope", "API returned HTTP 422 Unprocessable Entity: nope"},
        {"/status/599?body=", "API returned HTTP 599 <unknown status code>: "},
        {"/invalid-utf8", "API returned HTTP 500 Internal Server Error: bad \xEF\xBF\xBD byte"},
    };
    for (const auto& c : cases) {
        auto response = get(http, server.url("/api/v1" + c.path));
        // An HTTP failure status is still a delivered response; it becomes an error in the two
        // calls below.
        ASSERT_TRUE(response.has_value());
        EXPECT_EQ(ApiClient::expect_success(*response).error().display(), c.text);
        // read_json has to report the status before it tries to decode, or these bodies would give
        // a decoding error instead.
        EXPECT_EQ(ApiClient::read_json(*response, AuthUser::from_json).error().display(), c.text);
    }
}

TEST_F(ApiClientTest, SuccessBodiesAreReadStrictly) {
    auto http = client();
    // The server returns the given text as its body with status 200, so what is tested here is the
    // decoding.
    auto read = [&](const std::string& body) {
        auto url = server.url("/api/v1/body?text=" + httplib::detail::encode_query_param(body));
        return ApiClient::read_json(get(http, url).value(), AuthUser::from_json);
    };
    // The closing brace is left off so that each case can add members or an ending of its own.
    const std::string user = R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","email":"e","nickname":"n",)"
                             R"("email_verified":true,"created_at":"c")";
    // Unknown members, nested ones included, and white space after the object are accepted.
    EXPECT_TRUE(read(user + R"(,"unknown":{"deep":[1]}} )").has_value());
    EXPECT_TRUE(read(user + R"(,"player_id":null})").has_value());
    const std::string decode_error = "API request failed: error decoding response body";
    // In turn: text after the object, a repeated email, a missing closing brace, an id that is no
    // UUID, and a second email_verified holding a string. They all give the same message, without
    // details of the body.
    for (const std::string& bad : {user + "} trailing", user + R"(,"email":"again"})", user + "",
                                   std::string(R"({"id":"not-a-uuid","email":"e","nickname":"n",)"
                                               R"("email_verified":true,"created_at":"c"})"),
                                   user + R"(,"email_verified":"yes"})"}) {
        EXPECT_EQ(read(bad).error().display(), decode_error) << bad;
    }
    // 204 with no body: a success for expect_success, nothing to decode for read_json.
    auto no_content = get(http, server.url("/api/v1/status/204")).value();
    EXPECT_TRUE(ApiClient::expect_success(no_content).has_value());
    EXPECT_EQ(ApiClient::read_json(no_content, AuthUser::from_json).error().display(), decode_error);
}

TEST_F(ApiClientTest, FollowsTenRedirectsButNotEleven) {
    auto http = client();
    // /r/10 reaches /r/0 on its tenth redirect, the last one allowed; /r/11 would need one more.
    auto ten = get(http, server.url("/r/10"));
    ASSERT_TRUE(ten.has_value()) << ten.error().display();
    EXPECT_EQ(ten->status, 200);
    auto eleven = get(http, server.url("/r/11"));
    ASSERT_FALSE(eleven.has_value());
    // The message names the URL first asked for, not the hop at which the client gave up.
    EXPECT_EQ(eleven.error().display(),
              "API request failed: error sending request for url (" + server.url("/r/11") + ")");
}

// A redirect from https to plain http would carry the request, a password
// included, in the clear, and its answer would be trusted.
TEST_F(ApiClientTest, RedirectsNeverLeaveHttps) {
    httplib::Server plain;
    // Counts requests that arrive over plain HTTP, from the server's threads.
    std::atomic<int> reached{0};
    auto count = [&](const httplib::Request&, httplib::Response& res) {
        ++reached;
        res.set_content("{}", "application/json");
    };
    plain.Get(R"(/.*)", count);
    plain.Post(R"(/.*)", count);
    // Binding before the listening thread starts makes the port known here, in time for the
    // redirect handler to use it.
    plain_port = plain.bind_to_any_port("127.0.0.1");
    std::thread listening([&] { plain.listen_after_bind(); });
    while (!plain.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    auto http = client();
    auto url = server.url("/api/v1/to-plain");
    auto fetched = get(http, url);
    ASSERT_FALSE(fetched.has_value());
    EXPECT_EQ(fetched.error().display(), "API request failed: error sending request for url (" + url + ")");
    // Sent as a POST because a 307 would carry the password along to the plain server.
    auto posted =
        http.send(ApiRequest{HttpMethod::Post, url, std::nullopt, Json{{"password", "secret"}}, std::nullopt});
    ASSERT_FALSE(posted.has_value());
    // The errors alone would not show whether the plain server had been contacted first; the count
    // of zero does.
    EXPECT_EQ(reached.load(), 0);

    // listen_after_bind() returns once the server is stopped, so stopping has to come before the
    // join.
    plain.stop();
    listening.join();
}

TEST_F(ApiClientTest, UntrustedOrUnreachableServersFailToSend) {
    // This CA did not issue the server's certificate, so the TLS handshake must fail although the
    // server is running.
    std::vector<std::string> untrusting_ca_files{testing::kOtherCaFile};
#ifndef _WIN32
    // Without a CA file only the system store is trusted, which does not know
    // the test CA. (Wine's Schannel does not check a certificate against the
    // system store when the program leaves that check to it.)
    untrusting_ca_files.push_back("");
#endif
    for (const auto& ca_file : untrusting_ca_files) {
        auto untrusted = ApiClient::create(ApiConfig{server.url("/api/v1"), ca_file}).value();
        auto url = untrusted.endpoint({"echo"}).value();
        auto response = get(untrusted, url);
        ASSERT_FALSE(response.has_value()) << ca_file;
        // Failed certificate checks and refused connections give the same text, with just the URL
        // in it.
        EXPECT_EQ(response.error().display(), "API request failed: error sending request for url (" + url + ")");
    }

    // Starting and then stopping a server yields a URL whose port was just in use and now has no
    // listener.
    HttpsServer closed;
    closed.start();
    auto dead_url = closed.url("/api/v1/echo");
    closed.stop();
    auto http = client();
    EXPECT_EQ(get(http, dead_url).error().display(),
              "API request failed: error sending request for url (" + dead_url + ")");
}

// A proxy that tunnels CONNECT requests and answers plain requests itself.
class TinyProxy {
public:
    // listener_ is declared before port_, so it already exists when listen() is called here. The
    // thread starts in the constructor's body, after all members it uses have been built.
    TinyProxy() : port_(listener_.listen()) {
        thread_ = std::thread([this] { serve(); });
    }
    ~TinyProxy() {
        // Closing the listener ends the accept loop in serve(); joining first would wait forever.
        listener_.close();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<std::string> request_lines() {
        std::lock_guard guard(mutex_);
        return lines_;
    }

private:
    void serve() {
        while (auto client = listener_.accept()) {
            // Each connection gets its own thread, so an open tunnel does not hold up the next
            // accept. The socket is moved into the lambda, which keeps it alive for as long as
            // handle() runs.
            std::thread([this, client = std::move(*client)]() mutable { handle(client); }).detach();
        }
    }
    void handle(testing::LoopbackSocket& client) {
        // The head is read byte by byte up to its blank line. A larger read could swallow the
        // first TLS bytes behind it, which belong to the tunnel.
        std::string head;
        char c;
        while (head.find("\r\n\r\n") == std::string::npos && client.read(&c, 1) == 1) head += c;
        std::string line = head.substr(0, head.find("\r\n"));
        {
            // Recorded before any reply is sent, so a test that has its response also finds the
            // request line.
            std::lock_guard guard(mutex_);
            lines_.push_back(line);
        }
        if (line.starts_with("CONNECT ")) {
            // Eight is the length of "CONNECT ". In "CONNECT localhost:8443 HTTP/1.1" the next
            // space is at 22, so 14 characters are taken, "localhost:8443", and the port is 8443.
            auto target = line.substr(8, line.find(' ', 8) - 8);
            int port = std::stoi(target.substr(target.find(':') + 1));
            // Only the port is used: the tunnel ends on loopback whatever host was named.
            auto upstream = testing::LoopbackSocket::connect(port);
            const char ok[] = "HTTP/1.1 200 Connection established\r\n\r\n";
            // The size less one leaves out the literal's terminating zero, which would otherwise
            // corrupt the start of the TLS stream.
            client.write_all(ok, sizeof ok - 1);
            // Both directions must run at once, as a TLS handshake alternates between the two
            // sides. The thread refers to local sockets, so it is joined before they go out of
            // scope.
            std::thread back([&] { pump(upstream, client); });
            pump(client, upstream);
            back.join();
        } else {
            // The proxy answers by itself and contacts no server; Content-Length 2 is the size of
            // "{}".
            const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
            client.write_all(reply, sizeof reply - 1);
        }
    }
    static void pump(testing::LoopbackSocket& from, testing::LoopbackSocket& to) {
        char buffer[16384];
        long n;
        while ((n = from.read(buffer, sizeof buffer)) > 0) {
            if (!to.write_all(buffer, static_cast<std::size_t>(n))) break;
        }
        // Passes the end of the stream on, so the other side's reads can finish while the opposite
        // direction stays open.
        to.end_writing();
    }

    testing::LoopbackSocket listener_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Only the given proxy variables are set; every other one is cleared.
class ProxyEnv {
public:
    ProxyEnv(std::initializer_list<std::pair<const char*, const char*>> values) {
        for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy",
                                 "NO_PROXY", "no_proxy"})
            env_.set(name, nullptr);
        // Set after the clearing loop. On Windows, where variable names ignore case, clearing
        // http_proxy later would also remove HTTP_PROXY.
        for (auto [name, value] : values) env_.set(name, value);
    }

private:
    testing::ScopedEnv env_;
};

TEST_F(ApiClientTest, ProxyVariablesRouteRequests) {
    for (const char* variable : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
        TinyProxy proxy;
        ProxyEnv env{{variable, proxy.url().c_str()}};
        // Created while the proxy variable is already set, so the client can see it from the
        // start.
        auto http = client();
        auto response = get(http, http.endpoint({"echo"}).value());
        ASSERT_TRUE(response.has_value()) << variable << ": " << response.error().display();
        EXPECT_EQ(response->status, 200);
        auto lines = proxy.request_lines();
        // Exactly one line shows that the request went through the proxy and was not repeated.
        ASSERT_EQ(lines.size(), 1u) << variable;
        // For an https URL the proxy sees just the host and port; the path stays inside the
        // encrypted tunnel.
        EXPECT_EQ(lines[0], "CONNECT " + testing::kLoopbackHost + ":" + std::to_string(server.port()) + " HTTP/1.1");
    }
    // NO_PROXY wins over the proxy variables.
    for (const char* no_proxy : {"NO_PROXY", "no_proxy"}) {
        TinyProxy proxy;
        ProxyEnv env{{"HTTPS_PROXY", proxy.url().c_str()}, {no_proxy, testing::kLoopbackHost.c_str()}};
        auto http = client();
        ASSERT_TRUE(get(http, http.endpoint({"echo"}).value()).has_value());
        // The request succeeded, yet the proxy saw nothing, so it went directly to the server.
        EXPECT_TRUE(proxy.request_lines().empty()) << no_proxy;
    }
    // Plain-HTTP URLs go through HTTP_PROXY in either case.
    for (const char* variable : {"HTTP_PROXY", "http_proxy"}) {
        TinyProxy proxy;
        ProxyEnv env{{variable, proxy.url().c_str()}};
        // The .invalid domain is reserved and never resolves, so an answer can come only from the
        // proxy.
        auto http = client("http://service.invalid/api/v1");
        auto response = get(http, http.endpoint({"echo"}).value());
        ASSERT_TRUE(response.has_value()) << variable << ": " << response.error().display();
        auto lines = proxy.request_lines();
        ASSERT_EQ(lines.size(), 1u) << variable;
        // Without a tunnel the proxy receives the full URL in the request line, as it needs the
        // host to forward to.
        EXPECT_EQ(lines[0], "GET http://service.invalid/api/v1/echo HTTP/1.1");
    }
}

}  // namespace
}  // namespace morvane
