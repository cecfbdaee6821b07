#include "support.hpp"

#include <openssl/evp.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <regex>

#include "core/sha256.hpp"
#include "core/uuid.hpp"

namespace devservice_test {
namespace {

// A service that drops a connection mid-request (the archive faults do) must
// fail the request, not kill the test process.
const bool kIgnoreSigpipe = [] {
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}();

std::unique_ptr<httplib::SSLClient> make_client(int port) {
    auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", port);
    client->set_ca_cert_path(DEVSERVICE_CA_FILE);
    client->enable_server_certificate_verification(true);
    client->set_connection_timeout(10);
    client->set_read_timeout(30);
    client->set_keep_alive(false);
    return client;
}

Response from(const httplib::Result& result) {
    Response out;
    if (!result) {
        // Status 0 fails every status check with the reason in view; a test
        // that provokes a broken transfer checks for it.
        out.body = "request failed: " + httplib::to_string(result.error());
        return out;
    }
    out.status = result->status;
    out.body = result->body;
    for (const auto& [name, value] : result->headers) out.headers[name] = value;
    return out;
}

httplib::Headers headers_with(const std::optional<std::string>& token) {
    httplib::Headers headers;
    if (token) headers.emplace("Authorization", "Bearer " + *token);
    return headers;
}

}  // namespace

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "devservice-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

Json Response::json() const {
    auto parsed = morvane::json::parse_strict(body);
    if (!parsed) {
        ADD_FAILURE() << "body is not strict JSON (" << parsed.error() << "): " << body;
        return Json();
    }
    return *parsed;
}

Response Api::get(const std::string& path, const std::optional<std::string>& token) const {
    auto client = make_client(port_);
    return from(client->Get(("/api/v1/" + path).c_str(), headers_with(token)));
}

Response Api::post(const std::string& path, const std::string& body, const std::optional<std::string>& token) const {
    auto client = make_client(port_);
    return from(client->Post(("/api/v1/" + path).c_str(), headers_with(token), body, "application/json"));
}

Response Api::post(const std::string& path, const Json& body, const std::optional<std::string>& token) const {
    return post(path, morvane::json::to_text(body), token);
}

Response Api::patch(const std::string& path, const Json& body, const std::optional<std::string>& token) const {
    auto client = make_client(port_);
    return from(client->Patch(("/api/v1/" + path).c_str(), headers_with(token), morvane::json::to_text(body),
                              "application/json"));
}

Response Api::get_url(const std::string& url, const std::map<std::string, std::string>& headers) const {
    auto prefix = "https://127.0.0.1:" + std::to_string(port_) + "/";
    if (!url.starts_with(prefix)) {
        ADD_FAILURE() << "URL is not on this service: " << url;
        return {};
    }
    httplib::Headers h(headers.begin(), headers.end());
    auto client = make_client(port_);
    return from(client->Get(url.substr(prefix.size() - 1).c_str(), h));
}

Response Api::send(const std::string& method, const std::string& path, const std::string& body,
                   const std::map<std::string, std::string>& headers) const {
    auto client = make_client(port_);
    httplib::Headers h(headers.begin(), headers.end());
    if (method == "GET") return from(client->Get(path.c_str(), h));
    if (method == "PATCH") return from(client->Patch(path.c_str(), h, body, "application/json"));
    return from(client->Post(path.c_str(), h, body, "application/json"));
}

Json Api::login(const std::string& email, const std::string& password, bool remember_me) const {
    auto response = post("auth/login", Json{{"email", email}, {"password", password}, {"remember_me", remember_me}});
    EXPECT_EQ(response.status, 200) << response.body;
    return response.json();
}

void Api::fault(const Json& fault) const {
    auto client = make_client(port_);
    auto result = client->Post("/__test/faults", morvane::json::to_text(fault), "application/json");
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    ASSERT_EQ(result->status, 204) << result->body;
}

void Api::advance_clock(std::uint32_t seconds) const {
    auto client = make_client(port_);
    auto result =
        client->Post("/__test/clock", morvane::json::to_text(Json{{"advance_seconds", seconds}}), "application/json");
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    ASSERT_EQ(result->status, 200) << result->body;
}

std::expected<Service, std::string> Service::start(const std::filesystem::path& data, bool test_controls) {
    std::vector<std::string> argv = {DEVSERVICE_PATH, "--port", "0", "--data", data.string()};
    if (test_controls) argv.push_back("--test-controls");
    auto child = Child::spawn(argv);
    if (!child) return std::unexpected(child.error());
    static const std::regex kListening(R"(listening on https://127\.0\.0\.1:(\d+)/api/v1)");
    std::vector<std::string> banner;
    for (;;) {
        // Seeding hashes the demo passwords and the archives are built first.
        auto line = child->read_line(std::chrono::seconds(60));
        if (!line) return std::unexpected("the service ended or never said it was listening");
        std::smatch match;
        if (std::regex_match(*line, match, kListening)) {
            return Service(std::move(*child), std::stoi(match[1]), std::move(banner));
        }
        banner.push_back(*line);
    }
}

std::string Service::base_url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/api/v1"; }

void expect_failure(const Response& response, int status, const std::string& code) {
    EXPECT_EQ(response.status, status) << response.body;
    auto parsed = morvane::json::parse_strict(response.body);
    ASSERT_TRUE(parsed) << "refusal body is not JSON: " << response.body;
    auto reader = morvane::json::ObjectReader::of(*parsed);
    ASSERT_TRUE(reader) << response.body;
    auto got_code = reader->string("code");
    auto message = reader->string("message");
    ASSERT_TRUE(got_code) << got_code.error();
    ASSERT_TRUE(message) << message.error();
    EXPECT_EQ(*got_code, code) << response.body;
    EXPECT_FALSE(message->empty());
    EXPECT_EQ(response.headers.count("Content-Type") ? response.headers.at("Content-Type").rfind("application/json", 0)
                                                     : std::string::npos,
              0u);
}

std::string challenge_for(const std::string& verifier) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(verifier.data(), verifier.size(), digest, &length, EVP_sha256(), nullptr);
    std::string out(64, '\0');
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), digest, static_cast<int>(length));
    out.resize(static_cast<std::size_t>(written));
    while (!out.empty() && out.back() == '=') out.pop_back();
    for (char& c : out) {
        if (c == '+')
            c = '-';
        else if (c == '/')
            c = '_';
    }
    return out;
}

std::string sha256_hex_of_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    morvane::Sha256 hasher;
    char chunk[65536];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) hasher.update(chunk, static_cast<std::size_t>(in.gcount()));
    return hasher.finish_hex();
}

UserRecord read_user(const Json& value) {
    UserRecord user;
    auto reader = morvane::json::ObjectReader::of(value);
    if (!reader) {
        ADD_FAILURE() << reader.error();
        return user;
    }
    auto id = reader->string("id");
    auto email = reader->string("email");
    auto nickname = reader->string("nickname");
    auto player_id = reader->optional_string("player_id");
    auto verified = reader->boolean("email_verified");
    auto created_at = reader->string("created_at");
    EXPECT_TRUE(id) << id.error();
    EXPECT_TRUE(email) << email.error();
    EXPECT_TRUE(nickname) << nickname.error();
    EXPECT_TRUE(player_id) << player_id.error();
    EXPECT_TRUE(verified) << verified.error();
    EXPECT_TRUE(created_at) << created_at.error();
    if (!id || !email || !nickname || !player_id || !verified || !created_at) return user;
    auto uuid = morvane::Uuid::parse(*id);
    EXPECT_TRUE(uuid) << "user id is not a UUID: " << *id;
    if (uuid) {
        EXPECT_EQ(uuid->to_string(), *id) << "ids are written lower-case hyphenated";
    }
    return UserRecord{*id, *email, *nickname, *player_id, *verified, *created_at};
}

TokenRecord read_tokens(const Json& value) {
    TokenRecord tokens;
    auto reader = morvane::json::ObjectReader::of(value);
    if (!reader) {
        ADD_FAILURE() << reader.error();
        return tokens;
    }
    auto access = reader->string("access_token");
    auto refresh = reader->string("refresh_token");
    auto user = reader->object("user");
    EXPECT_TRUE(access) << access.error();
    EXPECT_TRUE(refresh) << refresh.error();
    EXPECT_TRUE(user) << user.error();
    if (!access || !refresh || !user) return tokens;
    EXPECT_GE(access->size(), 32u);
    EXPECT_GE(refresh->size(), 32u);
    EXPECT_NE(*access, *refresh);
    return TokenRecord{*access, *refresh, read_user(user->get())};
}

}  // namespace devservice_test
