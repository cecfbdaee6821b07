#include "service.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <charconv>
#include <chrono>
#include <thread>

#include "accounts.hpp"
#include "clock.hpp"
#include "core/text.hpp"
#include "core/uuid.hpp"
#include "crypto.hpp"
#include "faults.hpp"

namespace morvane::devservice {
namespace {

namespace fs = std::filesystem;
using json::ObjectReader;

constexpr std::string_view kApiPrefix = "/api/v1/";
constexpr std::int64_t kDownloadLinkSeconds = 5 * 60;
constexpr std::size_t kMaxRequestBody = 64 * 1024;
constexpr std::size_t kStreamChunk = 64 * 1024;

struct Reply {
    int status = 200;
    std::optional<Json> body;
};
using Outcome = std::expected<Reply, Failure>;

void send_json(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(json::to_text(body), "application/json");
}

void send_failure(httplib::Response& res, const Failure& failure) {
    Json body = Json::object();
    body["code"] = failure.code;
    body["message"] = failure.message;
    if (failure.status == 401) res.set_header("WWW-Authenticate", "Bearer");
    send_json(res, failure.status, body);
}

std::expected<Json, Failure> body_object(const httplib::Request& req) {
    auto parsed = json::parse_strict(req.body);
    if (!parsed) return std::unexpected(Failure{400, "INVALID_JSON", "the body is not valid JSON: " + parsed.error()});
    if (!parsed->is_object())
        return std::unexpected(bad_request("the body must be a JSON object, not " + json::describe(*parsed)));
    return std::move(*parsed);
}

template <class T>
std::expected<T, Failure> field(std::expected<T, std::string> value) {
    if (!value) return std::unexpected(bad_request(value.error()));
    return std::move(*value);
}

// "Bearer <token>"; absent is a different refusal from malformed or unknown.
std::expected<std::optional<std::string>, Failure> bearer_of(const httplib::Request& req) {
    if (!req.has_header("Authorization")) return std::optional<std::string>{};
    auto value = req.get_header_value("Authorization");
    constexpr std::string_view kScheme = "bearer ";
    if (value.size() <= kScheme.size() || !equals_ignore_ascii_case(value.substr(0, kScheme.size()), kScheme)) {
        return std::unexpected(Failure{401, "INVALID_TOKEN", "the Authorization header is not a bearer token"});
    }
    return std::optional<std::string>{value.substr(kScheme.size())};
}

bool is_loopback(const std::string& address) {
    return address == "127.0.0.1" || address == "::1" || address == "::ffff:127.0.0.1";
}

// The file stays open for as long as httplib streams from it.
struct OpenFile {
    int fd = -1;
    explicit OpenFile(int descriptor) : fd(descriptor) {}
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

struct Service::State {
    ServiceOptions options;
    Clock clock;
    std::unique_ptr<AccountStore> accounts;
    Catalog catalog;
    FaultBoard faults;
    std::string link_key;  // signs download links; new at every start
    std::unique_ptr<httplib::SSLServer> server;
    int port = 0;

    std::expected<Principal, Failure> require_user(const httplib::Request& req) {
        auto token = bearer_of(req);
        if (!token) return std::unexpected(token.error());
        if (!*token) {
            return std::unexpected(Failure{401, "AUTHENTICATION_REQUIRED", "this request needs a bearer access token"});
        }
        return accounts->authenticate(**token);
    }

    std::string link_signature(std::string_view artifact_id, std::int64_t expires) const {
        return hmac_sha256(link_key, std::string(artifact_id) + "\n" + std::to_string(expires));
    }

    // -- accounts ---------------------------------------------------------

    Outcome login(const httplib::Request& req) {
        auto body = body_object(req);
        if (!body) return std::unexpected(body.error());
        auto reader = *ObjectReader::of(*body);
        auto email = field(reader.string("email"));
        if (!email) return std::unexpected(email.error());
        auto password = field(reader.string("password"));
        if (!password) return std::unexpected(password.error());
        bool remember_me = false;
        if (reader.find("remember_me") != nullptr) {
            auto remember = field(reader.boolean("remember_me"));
            if (!remember) return std::unexpected(remember.error());
            remember_me = *remember;
        }
        auto grant = accounts->login(*email, *password, remember_me);
        if (!grant) return std::unexpected(grant.error());
        return Reply{200, grant->to_json()};
    }

    std::expected<std::string, Failure> refresh_token_of(const httplib::Request& req) {
        auto body = body_object(req);
        if (!body) return std::unexpected(body.error());
        return field(ObjectReader::of(*body)->string("refresh_token"));
    }

    Outcome refresh(const httplib::Request& req) {
        auto token = refresh_token_of(req);
        if (!token) return std::unexpected(token.error());
        auto grant = accounts->refresh(*token);
        if (!grant) return std::unexpected(grant.error());
        return Reply{200, grant->to_json()};
    }

    Outcome logout(const httplib::Request& req) {
        auto token = refresh_token_of(req);
        if (!token) return std::unexpected(token.error());
        if (auto done = accounts->logout(*token); !done) return std::unexpected(done.error());
        return Reply{204, std::nullopt};
    }

    Outcome current_user(const httplib::Request& req) {
        auto principal = require_user(req);
        if (!principal) return std::unexpected(principal.error());
        auto user = accounts->user(principal->user_id);
        if (!user) return std::unexpected(user.error());
        return Reply{200, user->to_json()};
    }

    Outcome update_profile(const httplib::Request& req) {
        auto principal = require_user(req);
        if (!principal) return std::unexpected(principal.error());
        auto body = body_object(req);
        if (!body) return std::unexpected(body.error());
        auto reader = *ObjectReader::of(*body);
        ProfileChange change;
        if (reader.find("nickname") != nullptr) {
            auto nickname = field(reader.string("nickname"));
            if (!nickname) return std::unexpected(nickname.error());
            change.nickname = *nickname;
        }
        if (const Json* player_id = reader.find("player_id"); player_id != nullptr) {
            // null unlinks just like the empty text does
            auto text = field(reader.optional_string("player_id"));
            if (!text) return std::unexpected(text.error());
            change.player_id = text->value_or("");
        }
        if (!change.nickname && !change.player_id)
            return std::unexpected(bad_request("give `nickname`, `player_id` or both"));
        auto user = accounts->update_profile(principal->user_id, change);
        if (!user) return std::unexpected(user.error());
        return Reply{200, user->to_json()};
    }

    Outcome change_password(const httplib::Request& req) {
        auto principal = require_user(req);
        if (!principal) return std::unexpected(principal.error());
        auto body = body_object(req);
        if (!body) return std::unexpected(body.error());
        auto reader = *ObjectReader::of(*body);
        auto current = field(reader.string("current_password"));
        if (!current) return std::unexpected(current.error());
        auto next = field(reader.string("new_password"));
        if (!next) return std::unexpected(next.error());
        auto confirmation = field(reader.string("new_password_confirmation"));
        if (!confirmation) return std::unexpected(confirmation.error());
        if (auto done = accounts->change_password(*principal, *current, *next, *confirmation); !done)
            return std::unexpected(done.error());
        return Reply{204, std::nullopt};
    }

    // -- catalog and downloads -------------------------------------------

    const CatalogProduct* product_or(const std::string& slug, Failure& failure) const {
        const auto* product = catalog.product(slug);
        if (product == nullptr) failure = Failure{404, "PRODUCT_NOT_FOUND", "there is no product " + slug};
        return product;
    }

    Outcome products(const httplib::Request&) { return Reply{200, catalog.product_list()}; }

    Outcome version_detail(const httplib::Request& req) {
        Failure failure;
        const auto* product = product_or(req.matches[1], failure);
        if (product == nullptr) return std::unexpected(failure);
        std::string version = req.matches[2];
        const auto* published = product->published(version);
        if (published == nullptr) {
            return std::unexpected(
                Failure{404, "VERSION_NOT_FOUND", product->slug + " has no published version " + version});
        }
        return Reply{200, catalog.version_detail(*product, *published)};
    }

    Outcome authorize_download(const httplib::Request& req) {
        // Signed-in players send their token; a token that is sent must be good.
        auto token = bearer_of(req);
        if (!token) return std::unexpected(token.error());
        if (*token) {
            auto principal = accounts->authenticate(**token);
            if (!principal) return std::unexpected(principal.error());
        }
        Failure failure;
        const auto* product = product_or(req.matches[1], failure);
        if (product == nullptr) return std::unexpected(failure);
        auto body = body_object(req);
        if (!body) return std::unexpected(body.error());
        auto reader = *ObjectReader::of(*body);
        auto requested = field(reader.optional_string("version"));
        if (!requested) return std::unexpected(requested.error());
        auto platform = field(reader.string("platform"));
        if (!platform) return std::unexpected(platform.error());
        auto architecture = field(reader.string("architecture"));
        if (!architecture) return std::unexpected(architecture.error());

        const CatalogVersion* version = *requested ? product->published(**requested) : product->latest();
        if (version == nullptr) {
            return std::unexpected(Failure{404, "VERSION_NOT_FOUND",
                                           *requested ? product->slug + " has no published version " + **requested
                                                      : product->slug + " has no published version"});
        }
        const CatalogArtifact* artifact = nullptr;
        for (const auto& candidate : version->artifacts) {
            if (candidate.platform == *platform && candidate.architecture == *architecture) {
                artifact = &candidate;
                break;
            }
        }
        if (artifact == nullptr) {
            return std::unexpected(Failure{
                404, "ARTIFACT_NOT_FOUND",
                product->slug + " " + version->version + " has no build for " + *platform + "/" + *architecture});
        }
        if (!artifact->available) {
            return std::unexpected(Failure{409, "ARTIFACT_UNAVAILABLE", "this build is not available for download"});
        }
        auto expires = clock.now() + kDownloadLinkSeconds;
        Json out = Json::object();
        out["product_id"] = product->id;
        out["artifact_id"] = artifact->id;
        out["version"] = version->version;
        // The link names the loopback as the client reached the service:
        // Windows programs under Wine come by name, since their TLS check
        // does not match an address against the certificate.
        std::string host = req.get_header_value("Host").starts_with("localhost:") ? "localhost" : "127.0.0.1";
        out["url"] = "https://" + host + ":" + std::to_string(port) + std::string(kApiPrefix) + "downloads/" +
                     artifact->id + "?expires=" + std::to_string(expires) +
                     "&signature=" + link_signature(artifact->id, expires);
        out["size"] = artifact->size;
        out["sha256"] = artifact->sha256;
        out["expires_in"] = kDownloadLinkSeconds;
        return Reply{200, std::move(out)};
    }

    void archive(const httplib::Request& req, httplib::Response& res) {
        std::string artifact_id = req.matches[1];
        auto refuse_link = [&] {
            send_failure(res, {403, "DOWNLOAD_LINK_INVALID", "the download link is invalid or has expired"});
        };
        auto expires_text = req.get_param_value("expires");
        auto signature = req.get_param_value("signature");
        std::int64_t expires = 0;
        auto [end, ec] = std::from_chars(expires_text.data(), expires_text.data() + expires_text.size(), expires);
        if (ec != std::errc{} || end != expires_text.data() + expires_text.size() || expires <= clock.now() ||
            !constant_time_equal(signature, link_signature(artifact_id, expires))) {
            return refuse_link();
        }
        const auto* artifact = catalog.artifact(artifact_id);
        if (artifact == nullptr) return refuse_link();

        auto file = std::make_shared<OpenFile>(::open(artifact->archive.c_str(), O_RDONLY | O_CLOEXEC));
        if (file->fd < 0)
            return send_failure(res, internal_failure("the archive cannot be read: " + os_error_text(errno)));

        auto api_path = req.path.substr(kApiPrefix.size());
        auto fault = faults.take(
            {FaultKind::CutArchive, FaultKind::CorruptArchive, FaultKind::OversizeArchive, FaultKind::StallArchive},
            api_path);
        std::uint64_t real_size = artifact->size;
        std::uint64_t served_size = real_size;
        std::optional<std::uint64_t> cut_at;
        std::optional<std::uint64_t> stall_at;
        std::chrono::milliseconds stall_for{0};
        bool corrupt = false;
        if (fault) {
            if (fault->kind == FaultKind::CutArchive) cut_at = fault->bytes;
            if (fault->kind == FaultKind::StallArchive) {
                stall_at = fault->bytes;
                stall_for = std::chrono::milliseconds(fault->delay_ms);
            }
            if (fault->kind == FaultKind::CorruptArchive) corrupt = true;
            if (fault->kind == FaultKind::OversizeArchive) served_size = saturating_add(real_size, fault->bytes);
        }
        res.status = 200;
        res.set_content_provider(
            static_cast<std::size_t>(served_size), "application/zip",
            [file, real_size, cut_at, stall_at, stall_for, corrupt](std::size_t offset, std::size_t length,
                                                                    httplib::DataSink& sink) {
                if (cut_at && offset >= *cut_at) return false;  // drops the connection mid-body
                if (stall_at && offset >= *stall_at) {
                    // The connection stays open with nothing on it, as a
                    // network that hangs leaves it.
                    std::this_thread::sleep_for(stall_for);
                    return false;
                }
                std::size_t want = std::min(length, kStreamChunk);
                if (cut_at) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, *cut_at - offset));
                if (stall_at) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, *stall_at - offset));
                std::vector<char> chunk(want, '\0');  // bytes past the real end stay zero
                if (offset < real_size) {
                    auto from_file = static_cast<std::size_t>(std::min<std::uint64_t>(want, real_size - offset));
                    std::size_t done = 0;
                    while (done < from_file) {
                        auto got =
                            ::pread(file->fd, chunk.data() + done, from_file - done, static_cast<off_t>(offset + done));
                        if (got < 0 && errno == EINTR) continue;
                        if (got <= 0) return false;
                        done += static_cast<std::size_t>(got);
                    }
                }
                if (corrupt) {
                    auto middle = real_size / 2;
                    if (middle >= offset && middle < offset + want) chunk[middle - offset] ^= 0x5A;
                }
                return sink.write(chunk.data(), chunk.size());
            });
    }

    // -- launch codes -----------------------------------------------------

    Outcome launch_code(const httplib::Request& req) {
        auto principal = require_user(req);
        if (!principal) return std::unexpected(principal.error());
        auto body = body_object(req);
        if (!body) return std::unexpected(body.error());
        auto reader = *ObjectReader::of(*body);
        auto product_code = field(reader.string("product_code"));
        if (!product_code) return std::unexpected(product_code.error());
        auto challenge = field(reader.string("code_challenge"));
        if (!challenge) return std::unexpected(challenge.error());
        auto code = accounts->issue_launch_code(*principal, *product_code, *challenge);
        if (!code) return std::unexpected(code.error());
        std::string answered_product = *product_code;
        if (auto fault = faults.take({FaultKind::WrongProductCode}, req.path.substr(kApiPrefix.size())))
            answered_product = fault->product_code;
        Json out = Json::object();
        out["code"] = code->code;
        out["expires_in"] = code->expires_in;
        out["product_code"] = answered_product;
        return Reply{200, std::move(out)};
    }

    Outcome redeem_launch_code(const httplib::Request& req) {
        auto body = body_object(req);
        if (!body) return std::unexpected(body.error());
        auto reader = *ObjectReader::of(*body);
        auto code = field(reader.string("code"));
        if (!code) return std::unexpected(code.error());
        auto verifier = field(reader.string("code_verifier"));
        if (!verifier) return std::unexpected(verifier.error());
        auto grant = accounts->redeem_launch_code(*code, *verifier);
        if (!grant) return std::unexpected(grant.error());
        return Reply{200, grant->to_json()};
    }

    // -- test controls ----------------------------------------------------

    Outcome add_fault(const httplib::Request& req) {
        auto body = body_object(req);
        if (!body) return std::unexpected(body.error());
        auto fault = parse_fault(*body);
        if (!fault) return std::unexpected(bad_request(fault.error()));
        faults.add(std::move(*fault));
        return Reply{204, std::nullopt};
    }

    Outcome reset_controls(const httplib::Request&) {
        faults.clear();
        clock.reset();
        return Reply{204, std::nullopt};
    }

    Outcome advance_clock(const httplib::Request& req) {
        auto body = body_object(req);
        if (!body) return std::unexpected(body.error());
        auto seconds = field(ObjectReader::of(*body)->u32("advance_seconds"));
        if (!seconds) return std::unexpected(seconds.error());
        clock.advance(*seconds);
        Json out = Json::object();
        out["now"] = clock.now();
        return Reply{200, std::move(out)};
    }

    // -- wiring -----------------------------------------------------------

    using Route = Outcome (State::*)(const httplib::Request&);

    // Delay and status faults act once the request has been read whole, so
    // a client still sending its body never meets a closed connection.
    bool serve_fault(const httplib::Request& req, httplib::Response& res) {
        if (!options.test_controls || !req.path.starts_with(kApiPrefix)) return false;
        auto api_path = std::string_view(req.path).substr(kApiPrefix.size());
        if (auto delay = faults.take({FaultKind::Delay}, api_path))
            std::this_thread::sleep_for(std::chrono::milliseconds(delay->delay_ms));
        auto status = faults.take({FaultKind::Status}, api_path);
        if (!status) return false;
        res.status = status->status;
        if (!status->body.empty()) res.set_content(status->body, status->content_type);
        return true;
    }

    httplib::Server::Handler wrap(Route route) {
        return [this, route](const httplib::Request& req, httplib::Response& res) {
            if (serve_fault(req, res)) return;
            auto outcome = (this->*route)(req);
            if (!outcome) return send_failure(res, outcome.error());
            if (outcome->body)
                send_json(res, outcome->status, *outcome->body);
            else
                res.status = outcome->status;
        };
    }

    httplib::Server::Handler loopback_only(Route route) {
        auto handler = wrap(route);
        return [handler](const httplib::Request& req, httplib::Response& res) {
            if (!is_loopback(req.remote_addr))
                return send_failure(res, {403, "FORBIDDEN", "test controls answer loopback clients only"});
            handler(req, res);
        };
    }

    void install_routes() {
        auto& s = *server;
        // The library's default also sets SO_REUSEPORT, which lets a second
        // service share a port that is taken and answer half its requests
        // with another certificate. A taken port must fail to bind.
        s.set_socket_options([](socket_t sock) {
            int yes = 1;
            ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        s.set_payload_max_length(kMaxRequestBody);
        s.Post("/api/v1/auth/login", wrap(&State::login));
        s.Post("/api/v1/auth/refresh", wrap(&State::refresh));
        s.Post("/api/v1/auth/logout", wrap(&State::logout));
        s.Post("/api/v1/auth/launch-code", wrap(&State::launch_code));
        s.Post("/api/v1/auth/launch-code/redeem", wrap(&State::redeem_launch_code));
        s.Get("/api/v1/users/me", wrap(&State::current_user));
        s.Patch("/api/v1/users/me", wrap(&State::update_profile));
        s.Post("/api/v1/users/me/change-password", wrap(&State::change_password));
        s.Get("/api/v1/products", wrap(&State::products));
        s.Get("/api/v1/products/([^/]+)/versions/([^/]+)", wrap(&State::version_detail));
        s.Post("/api/v1/products/([^/]+)/download", wrap(&State::authorize_download));
        s.Get("/api/v1/downloads/([^/]+)", [this](const httplib::Request& req, httplib::Response& res) {
            if (!serve_fault(req, res)) archive(req, res);
        });
        if (options.test_controls) {
            s.Post("/__test/faults", loopback_only(&State::add_fault));
            s.Post("/__test/reset", loopback_only(&State::reset_controls));
            s.Post("/__test/clock", loopback_only(&State::advance_clock));
        }

        // Every refusal the library makes itself (no route, body too large)
        // still answers the {"code", "message"} body.
        s.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
            if (!res.body.empty() || res.content_provider_) return httplib::Server::HandlerResponse::Unhandled;
            switch (res.status) {
                case 404:
                    send_failure(res, {404, "NOT_FOUND", "there is no such route"});
                    break;
                case 413:
                    send_failure(res, {413, "PAYLOAD_TOO_LARGE", "the request body is too large"});
                    break;
                case 400:
                    send_failure(res, bad_request("the request is malformed"));
                    break;
                default:
                    if (res.status >= 400)
                        send_failure(res, {res.status, "HTTP_" + std::to_string(res.status), "request refused"});
                    break;
            }
            return httplib::Server::HandlerResponse::Handled;
        }));
        s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr failure) {
            std::string what = "unexpected failure";
            try {
                if (failure) std::rethrow_exception(failure);
            } catch (const std::exception& e) {
                what = e.what();
            } catch (...) {
            }
            send_failure(res, internal_failure(what));
        });
    }
};

Service::Service(std::unique_ptr<State> state) : state_(std::move(state)) {}
Service::~Service() = default;

std::expected<std::unique_ptr<Service>, std::string> Service::start(const ServiceOptions& options) {
    auto state = std::make_unique<State>();
    state->options = options;

    std::error_code ec;
    fs::create_directories(options.data_folder, ec);
    if (ec) return std::unexpected("creating " + options.data_folder.string() + ": " + ec.message());

    auto accounts = AccountStore::open(options.data_folder / "devservice.sqlite3", state->clock);
    if (!accounts) return std::unexpected(accounts.error());
    state->accounts = std::move(*accounts);

    auto catalog = Catalog::load(options.catalog, options.data_folder / "archives");
    if (!catalog) return std::unexpected("catalog: " + catalog.error());
    state->catalog = std::move(*catalog);

    auto key = random_bytes(32);
    if (!key) return std::unexpected(key.error());
    state->link_key = std::move(*key);

    for (const auto& file : {options.certificate, options.private_key}) {
        if (!fs::is_regular_file(file, ec)) return std::unexpected("missing TLS file " + file.string());
    }
    state->server = std::make_unique<httplib::SSLServer>(options.certificate.c_str(), options.private_key.c_str());
    if (!state->server->is_valid())
        return std::unexpected("cannot load the certificate " + options.certificate.string() + " and its key");
    // As a production front end would: a client keeps one connection for a
    // whole catalog (the library's default closes it after 5 requests), and
    // small answers are not held back by Nagle's algorithm.
    state->server->set_keep_alive_max_count(1000);
    state->server->set_tcp_nodelay(true);
    state->install_routes();

    if (options.port == 0) {
        state->port = state->server->bind_to_any_port("127.0.0.1");
        if (state->port <= 0) return std::unexpected("cannot bind a port on 127.0.0.1");
    } else {
        if (!state->server->bind_to_port("127.0.0.1", options.port))
            return std::unexpected("cannot bind 127.0.0.1:" + std::to_string(options.port));
        state->port = options.port;
    }
    return std::unique_ptr<Service>(new Service(std::move(state)));
}

int Service::port() const { return state_->port; }

bool Service::seeded_on_start() const { return state_->accounts->seeded_on_open(); }

std::expected<void, std::string> Service::run() {
    if (!state_->server->listen_after_bind()) return std::unexpected("the server stopped unexpectedly");
    return {};
}

void Service::stop() { state_->server->stop(); }

}  // namespace morvane::devservice
