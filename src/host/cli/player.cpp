/*
 * Runs the launcher's actions as terminal subcommands. A name is looked up in a static table, the
 * arguments are parsed against what its row allows, and the row's handler runs with a Session
 * holding the dispatcher, the application state, the streams and the output mode. Handlers turn a
 * slug or id into a catalog product, send commands through Session::call, and finish in done (0),
 * fail (1) or a usage message (2). Handlers that use the remembered session restore it before
 * their other commands, since the dispatcher calls share one AppState. With --json the result is
 * one value on standard output, and progress events go to standard error.
 */
#include "host/cli/player.hpp"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <istream>
#include <map>
#include <optional>
#include <ostream>
#include <set>

#include "commands/command_contract.hpp"
#include "core/paths.hpp"
#include "core/uuid.hpp"
#include "host/cli/error_line.hpp"
#include "host/cli/progress.hpp"
#include "host/stdio/json_lines.hpp"
#include "platform/console.hpp"
#include "platform/files.hpp"

namespace morvane::cli {
namespace {

// Held as a view, so string concatenation wraps it in std::string, while the streams print it
// directly.
constexpr std::string_view kProgram = "morvane-launcherctl";

// Declared ahead because the handler pointer in Subcommand mentions both types. It takes them by
// reference, so incomplete types are enough until their definitions below.
class Session;
struct Parsed;

// One row of the subcommand table. Rows are filled by position, so a field added in the middle
// shifts the values of every row after it; the last two fields have defaults, which lets rows end
// at run. The views refer to string literals and own nothing.
struct Subcommand {
    std::string_view name;
    std::string_view synopsis;
    std::string_view summary;
    std::string_view details;
    std::vector<std::string_view> positionals;  // required, in order
    // parse uses only the number of entries, to set the upper limit of positionals. The wording a
    // player sees comes from synopsis and details.
    std::vector<std::string_view> optional_positionals;
    std::set<std::string_view> flags;  // besides --json and --help
    // Names with their leading dashes, such as "--dir". Each takes its value after "=" or from the
    // next argument.
    std::set<std::string_view> valued_options;
    // The return value is the exit status: 0 done, 1 the action failed or its answer is negative,
    // 2 wrong usage found only by the handler.
    int (*run)(Session&, const Parsed&);
    bool any_number_of_optional = false;  // the optional positional may repeat
    std::string_view dir_help = {};       // what --dir names, when not the folder to install into
};

// Builds the long help from the row. The lines for --password-stdin, --all, --no-remember and
// --dir are written here by hand and appear only when the row declares the option, so a new option
// needs a line here as well as an entry in its row.
std::string help_text(const Subcommand& subcommand) {
    std::string text = "usage: " + std::string(kProgram) + " " + std::string(subcommand.synopsis) + "\n\n" +
                       std::string(subcommand.details) + "\noptions:\n";
    if (subcommand.flags.contains("--password-stdin"))
        text += "  --password-stdin  read the password from the first line of standard input\n";
    if (subcommand.flags.contains("--all"))
        text += "  --all             (prune) remove every archive, also those in use\n";
    if (subcommand.flags.contains("--no-remember"))
        text += "  --no-remember     do not keep the session in the keyring\n";
    if (subcommand.valued_options.contains("--dir")) {
        text += "  --dir DIR         ";
        // relocate supplies its own text, because its --dir names a folder where the files already
        // are. Rows that leave dir_help empty get the wording for an installation target.
        text += subcommand.dir_help.empty() ? "the folder to install into (for a modification: the game's folder)"
                                            : subcommand.dir_help;
        text += "\n";
    }
    text +=
        "  --json            print the answer as one JSON value (a failure as {\"code\", "
        "\"message\",\n"
        "                    \"details\"}); progress events go to standard error as JSON lines\n"
        "  --help            show this text\n"
        "\n"
        "Exit status: 0 done, 1 the action failed, 2 wrong usage.\n";
    return text;
}

// What parse makes of the arguments. Flags and value names keep their leading dashes, so handlers
// look them up as "--all" or "--dir"; positionals keep the order in which they were typed.
struct Parsed {
    bool json = false;
    bool help = false;
    std::vector<std::string> positionals;
    std::set<std::string> flags;
    std::map<std::string, std::string> values;
};

// Sorts the arguments by what the row allows, then checks the number of positionals. For install,
// {"foo", "--dir=/games"} and {"--dir", "/games", "foo"} both give positionals {"foo"} and values
// {"--dir": "/games"}. An error is a bare phrase; run_player_command puts the program and
// subcommand names before it.
std::expected<Parsed, std::string> parse(const Subcommand& subcommand, const std::vector<std::string>& args) {
    Parsed parsed;
    bool options_ended = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" is a positional, and after "--" so is everything else: "-- --json" yields the
        // positional "--json" and leaves the JSON mode off.
        if (options_ended || !arg.starts_with("-") || arg == "-") {
            parsed.positionals.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_ended = true;
        } else if (arg == "--json") {
            parsed.json = true;
        } else if (arg == "--help" || arg == "-h") {
            parsed.help = true;
        } else if (subcommand.flags.contains(arg)) {
            parsed.flags.insert(arg);
        } else {
            // Without "=", find gives npos and substr keeps the whole argument as the name. Flags
            // were compared whole above, so "--json=1" ends up here and is reported as an unknown
            // option.
            auto equals = arg.find('=');
            std::string name = arg.substr(0, equals);
            if (!subcommand.valued_options.contains(name)) return std::unexpected("unknown option '" + arg + "'");
            if (equals != std::string::npos) {
                // "--dir=" stores an empty value and does not reach for the next argument. An
                // option given twice keeps the later value.
                parsed.values[name] = arg.substr(equals + 1);
            } else if (i + 1 < args.size()) {
                // The next argument is the value whatever it starts with. Advancing i here keeps
                // the loop from reading it again as an option or a positional.
                parsed.values[name] = args[++i];
            } else {
                return std::unexpected(name + " needs a value");
            }
        }
    }
    // Tested before the positionals are counted, so "install --help" works without a slug. The
    // loop has already run to its end, so an unknown option beside --help is still an error.
    if (parsed.help) return parsed;
    std::size_t required = subcommand.positionals.size();
    std::size_t most = required + subcommand.optional_positionals.size();
    // The number given is also the index of the first one missing: install with no arguments has 0
    // of 1, so positionals[0] gives "missing <slug>".
    if (parsed.positionals.size() < required)
        return std::unexpected("missing <" + std::string(subcommand.positionals[parsed.positionals.size()]) + ">");
    // Index most is the first argument beyond the limit. login allows 0 + 1, so with two
    // positionals the second, at index 1, is named. For verify any_number_of_optional lifts the
    // limit.
    if (parsed.positionals.size() > most && !subcommand.any_number_of_optional)
        return std::unexpected("unexpected argument '" + parsed.positionals[most] + "'");
    return parsed;
}

// The sink for commands whose events are not shown. It reports success for each event, so the
// sender sees no failed delivery.
class DiscardEvents final : public EventSink {
public:
    std::expected<void, std::string> emit(std::string_view, const Json&) override { return {}; }
};

// One run of a subcommand: the dispatcher, the streams and the output mode.
class Session {
public:
    Session(Dispatcher& dispatcher, AppState& state, Terminal& terminal, bool json)
        : dispatcher_(dispatcher), state_(state), terminal_(terminal), json_(json) {}

    // For commands without progress display. The sink is a local of this call, so the command must
    // be finished with it when the dispatcher returns.
    Answer call(Command command, const Json& args = Json::object()) {
        DiscardEvents none;
        return call(command, args, none);
    }
    // The one way from a handler to the dispatcher. It turns the typed command into the name the
    // dispatcher looks up, and hands over the shared state together with the sink.
    Answer call(Command command, const Json& args, EventSink& events) {
        return dispatcher_.call(command_name(command), args, CommandContext{state_, events});
    }

    // In JSON mode the error goes to standard output, where the answer would have been, so a
    // script reads one stream for either outcome. The text form goes to standard error. The result
    // is always 1, which lets handlers write "return session.fail(...)".
    int fail(const CommandError& error) {
        if (json_) {
            terminal_.out << json::to_text(error.to_json()) << '\n' << std::flush;
        } else {
            terminal_.err << format_error(error) << '\n' << std::flush;
        }
        return 1;
    }
    // describe_error first takes code and message from the answer and the friendly texts; the
    // fallback is shown only when these leave the message empty.
    int fail(const Answer& answer, std::string_view fallback) { return fail(describe_error(answer, fallback)); }

    // Success: the JSON answer in --json mode, the sentence otherwise.
    int done(const Json& answer, const std::string& sentence) {
        if (json_) {
            terminal_.out << json::to_text(answer) << '\n';
        } else {
            terminal_.out << sentence << '\n';
        }
        terminal_.out.flush();
        return 0;
    }

    // The remembered session, as the window restores it on start.
    std::expected<Json, CommandError> restore() {
        // An ok answer does not by itself mean that somebody is signed in, which is why whoami
        // tests the value with signed_in. The other callers look at most at whether the restore
        // failed.
        Answer restored = call(Command::auth_restore);
        if (!restored.ok) return std::unexpected(describe_error(restored, kRestoreFallback));
        return restored.value;
    }

    Terminal& terminal() { return terminal_; }
    AppState& state() { return state_; }
    bool json() const { return json_; }

    static constexpr std::string_view kRestoreFallback = "Не удалось проверить сохранённую сессию.";

private:
    // References to the caller's objects, so the dispatcher, state and terminal must outlive the
    // session. AppState is shared by successive calls: what auth_restore leaves there is what a
    // later command in the same run finds.
    Dispatcher& dispatcher_;
    AppState& state_;
    Terminal& terminal_;
    bool json_;
};

// A product's two views from the catalog.
struct Product {
    // view is the catalog's entry for the product, installation the entry about this computer.
    // Read "version" with text() and "installedVersion" with installed(): the first is the
    // published version, the second the one recorded here, and they can differ.
    Json view;
    Json installation;

    std::string text(const char* key) const { return json::text_member(view, key); }
    std::string installed(const char* key) const { return json::text_member(installation, key); }
    std::string id() const { return text("id"); }
    std::string name() const { return text("name"); }
    std::string state() const { return installed("state"); }
};

// Shown when a failed catalog answer brings no message of its own and its code has no friendly
// text.
constexpr std::string_view kCatalogFallback = "Не удалось загрузить каталог.";

// Fetches the catalog and joins its two arrays into one list. When record is given it receives the
// whole answer, which the catalog subcommand prints as its JSON form.
std::expected<std::vector<Product>, CommandError> load_catalog(Session& session, Json* record = nullptr) {
    Answer catalog = session.call(Command::get_catalog);
    if (!catalog.ok) return std::unexpected(describe_error(catalog, kCatalogFallback));
    const Json& products = catalog.value["products"];
    const Json& installations = catalog.value["installations"];
    std::vector<Product> list;
    // Entries are joined by position, so both arrays must list the products in the same order. The
    // loop ends with the shorter one: 3 products and 2 installations give 2 entries.
    for (std::size_t i = 0; i < products.size() && i < installations.size(); ++i)
        list.push_back({products[i], installations[i]});
    // Must come after the loop, because products and installations are references into
    // catalog.value. The list holds copies and is not affected by the move.
    if (record != nullptr) *record = std::move(catalog.value);
    return list;
}

// A slug as the catalog shows it, or a product id as scripts may keep it.
// With the service out of reach, an id still names an installed product, so
// that it can be stopped or removed offline.
std::expected<Product, CommandError> find_product(Session& session, const std::string& name) {
    auto products = load_catalog(session);
    if (!products) {
        // Only a name that parses as an id gets past a failed catalog. For a slug there is nothing
        // to map it to an id with, so the catalog's own error is returned.
        auto id = Uuid::parse(name);
        if (!id) return std::unexpected(products.error());
        Json view = {{"id", id->to_string()}, {"slug", name}, {"name", id->to_string()}};
        Json installation = {{"productId", id->to_string()}, {"state", "installed"}};
        return Product{std::move(view), std::move(installation)};
    }
    for (auto& product : *products) {
        // The list is local, so the match can be moved out of it. The id is compared as text and
        // has to be spelled as the catalog spells it, whereas the branch above accepts whatever
        // Uuid::parse does.
        if (product.text("slug") == name || product.id() == name) return std::move(product);
    }
    return std::unexpected(
        CommandError{"PRODUCT_NOT_FOUND", "Продукт не найден в каталоге.",
                     "no product '" + name + "' in the catalog; see " + std::string(kProgram) + " catalog"});
}

// Builds an error found in a handler itself: the message comes from the code, and details adds the
// concrete reason. It goes straight to Session::fail, without passing through describe_error.
CommandError code_error(std::string_view code, std::string details = {}) {
    return CommandError{std::string(code), std::string(message_for_code(code)), std::move(details)};
}

// Display width of UTF-8 text: one column per character.
std::size_t columns(std::string_view text) {
    // Counts the bytes that start a character. UTF-8 continuation bytes have the top bits 10, so
    // the mask 0xC0 leaves 0x80 for them and they are skipped: "—" is the three bytes E2 80 94 and
    // counts as 1.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Rows in columns two spaces apart, the first row being the heading.
void print_table(std::ostream& out, const std::vector<std::vector<std::string>>& rows) {
    // Two passes: the first finds the widest cell of each column over all rows, heading included,
    // and the second prints with these widths.
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        // Grows the list when a row has more cells than those before it; the new widths start at
        // 0. Rows may therefore differ in length.
        widths.resize(std::max(widths.size(), row.size()));
        for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], columns(row[c]));
    }
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            // Padding is worked out in columns, not bytes, so that "—" lines up. In a column 4
            // wide, "—" gets 4 - 1 + 2 = 5 spaces and "SIZE" gets 2. The last cell gets none, so
            // lines carry no trailing padding.
            if (c + 1 < row.size()) line += std::string(widths[c] - columns(row[c]) + 2, ' ');
        }
        out << line << '\n';
    }
    out.flush();
}

// The STATE cell and the state in the status sentence. With state "installed" but an installed
// version 1.2 beside a published 1.3, it gives "installed (1.2)". A state without a phrase here,
// such as "unavailable", is shown as it is.
std::string state_text(const Product& product) {
    std::string state = product.state();
    std::string installed = product.installed("installedVersion");
    if (state == "not_installed") return "not installed";
    if (state == "update_available") return "update available (installed " + installed + ")";
    if (state == "installed")
        return installed == product.text("version") ? "installed" : "installed (" + installed + ")";
    return state;
}

// Gives "—" when the size is missing, zero, or not an unsigned integer. The tests rely on their
// order: the iterator is compared with end() before it is read, and the type is checked before
// get.
std::string size_text(const Json& view) {
    auto size = view.find("sizeBytes");
    if (size == view.end() || !size->is_number_unsigned() || size->get<std::uint64_t>() == 0) return "—";
    return format_bytes(size->get<std::uint64_t>());
}

// -- the subcommands ---------------------------------------------------------

std::optional<std::string> read_password(Terminal& terminal, bool from_stdin) {
    // An empty result means that the input ended before a line could be read. A line that is
    // merely empty is an empty password and is passed on as such.
    std::string password;
    if (from_stdin) {
        if (!std::getline(terminal.in, password)) return std::nullopt;
        // getline removes only the "\n", so a line ending in CRLF would otherwise leave "\r" as
        // the last character of the password and sign-in would be tried with the wrong text.
        if (password.ends_with('\r')) password.pop_back();
        return password;
    }
    // The prompt goes to standard error, which keeps standard output for the answer alone. The
    // flush shows it before the read blocks, as no newline follows it.
    terminal.err << "Password: " << std::flush;
    bool read = false;
    {
        // The block limits the hidden input to this one read. Its destructor runs at the closing
        // brace, also when getline fails, before anything more is printed.
        platform::HiddenInput hidden;
        read = static_cast<bool>(std::getline(terminal.in, password));
    }
    if (password.ends_with('\r')) password.pop_back();
    // The Enter key was not echoed either, so the line is ended here; otherwise the next output
    // would continue after the prompt.
    terminal.err << '\n' << std::flush;
    if (!read) return std::nullopt;
    return password;
}

// Gives "Name <e-mail>", with ", player id ..." added when the id is a string. The snapshot is
// const, and indexing a const Json requires the key to exist, so this is for signed-in snapshots:
// login calls it after an ok answer, whoami after signed_in.
std::string describe_user(const Json& snapshot) {
    const Json& user = snapshot["user"];
    std::string text = user.value("displayName", std::string()) + " <" + user.value("email", std::string()) + ">";
    if (user.contains("playerId") && user["playerId"].is_string())
        text += ", player id " + user["playerId"].get<std::string>();
    return text;
}

// The object test comes first because value() throws on any other type. A missing status reads as
// an empty string and counts as not signed in.
bool signed_in(const Json& snapshot) {
    return snapshot.is_object() && snapshot.value("status", std::string()) == "authenticated";
}

// Settles the e-mail, then where the password comes from, then the password itself. Each of these
// problems returns 2 before a command is sent, so status 1 means that the sign-in was tried and
// failed.
int login(Session& session, const Parsed& parsed) {
    Terminal& terminal = session.terminal();
    std::string email;
    bool from_stdin = parsed.flags.contains("--password-stdin");
    if (!parsed.positionals.empty()) {
        email = parsed.positionals[0];
    } else if (terminal.in_is_terminal && !from_stdin) {
        // Asked only on a terminal and without --password-stdin: with that flag the first line of
        // the input is the password, and reading an e-mail here would swallow it.
        terminal.err << "Email: " << std::flush;
        std::getline(terminal.in, email);
    }
    // Covers an omitted argument where no question could be asked, an empty argument, and an empty
    // or ended line at the prompt.
    if (email.empty()) {
        terminal.err << kProgram << " login: no e-mail given\n";
        return 2;
    }
    // Piped input is read as a password only when --password-stdin says so. Without the flag, the
    // hidden prompt needs a real terminal.
    if (!from_stdin && !terminal.in_is_terminal) {
        terminal.err << kProgram
                     << " login: standard input is not a terminal; pass the password with "
                        "--password-stdin\n";
        return 2;
    }
    auto password = read_password(terminal, from_stdin);
    if (!password) {
        terminal.err << kProgram << " login: no password given\n";
        return 2;
    }
    bool remember = !parsed.flags.contains("--no-remember");
    // The fields are nested under the argument command_arg::request, the same shape that
    // run_install uses for install_product.
    Json request = {{"email", email}, {"password", *password}, {"rememberMe", remember}};
    Answer answer = session.call(Command::auth_login, Json{{command_arg::request, request}});
    if (!answer.ok) return session.fail(answer, "Не удалось выполнить запрос. Попробуйте ещё раз.");
    std::string sentence = "Signed in as " + describe_user(answer.value) + ".";
    if (!remember) sentence += " The session is not remembered and ends with this command.";
    return session.done(answer.value, sentence);
}

int logout(Session& session, const Parsed&) {
    // Without a restored session there is nothing to end at the service, but
    // the keyring is cleared either way.
    (void)session.restore();
    Answer answer = session.call(Command::auth_logout);
    if (!answer.ok) return session.fail(answer, kDefaultFallback);
    return session.done(answer.value, "Signed out.");
}

int whoami(Session& session, const Parsed&) {
    auto snapshot = session.restore();
    if (!snapshot) return session.fail(snapshot.error());
    if (!signed_in(*snapshot)) {
        // With --json the snapshot itself is the answer even when nobody is signed in. The 0 from
        // done is dropped and 1 returned, so a script gets both the data and the status. The empty
        // sentence is not printed in this mode.
        if (session.json()) {
            session.done(*snapshot, "");
            return 1;
        }
        return session.fail(code_error("AUTHENTICATION_REQUIRED",
                                       "nobody is signed in; see " + std::string(kProgram) + " login --help"));
    }
    return session.done(*snapshot, "Signed in as " + describe_user(*snapshot) + ".");
}

int catalog(Session& session, const Parsed&) {
    Json record;
    auto products = load_catalog(session, &record);
    if (!products) return session.fail(products.error());
    // Prints the service's whole answer, not the joined list, so entries that the pairing leaves
    // out still appear.
    if (session.json()) return session.done(record, "");

    // The heading is an ordinary first row, so it takes part in the column widths.
    std::vector<std::vector<std::string>> rows = {{"SLUG", "NAME", "VERSION", "SIZE", "STATE"}};
    for (const auto& product : *products)
        rows.push_back({product.text("slug"), product.name(), product.text("version"), size_text(product.view),
                        state_text(product)});
    print_table(session.terminal().out, rows);
    return 0;
}

// Runs a command that reports progress: a bar, or lines when standard output
// is not a terminal; with --json the events go to standard error as
// `invoke` writes them.
Answer call_with_progress(Session& session, Command command, const Json& args) {
    Terminal& terminal = session.terminal();
    // Built in JSON mode too, where it receives no events because the sink chosen below is the
    // other one.
    InstallProgress progress(terminal.out, terminal.out_is_terminal);
    // Declared before the sink that writes through it, so it is destroyed after it.
    stdio::LineWriter event_lines(terminal.err);
    stdio::LineEventSink json_events(event_lines);
    // The two sinks are unrelated types; the cast gives the conditional a common one, and progress
    // then converts to its EventSink base.
    EventSink& events = session.json() ? static_cast<EventSink&>(json_events) : progress;
    Answer answer = session.call(command, args, events);
    // Ends the progress display before the answer is returned, so that the caller's sentence or
    // error is printed after it.
    progress.finish();
    return answer;
}

// Runs install_product for the product's published version, showing progress.
int run_install(Session& session, const Product& product, const Parsed& parsed, std::string_view fallback,
                std::string_view verb) {
    // The version is the one the catalog gave a moment ago, so the request names an exact version
    // and not just the newest. Install and update send the same request and differ only in their
    // texts.
    Json request = {
        {"productId", product.id()}, {"productIdentifier", product.text("slug")}, {"version", product.text("version")}};
    if (auto dir = parsed.values.find("--dir"); dir != parsed.values.end()) {
        // A relative folder is made absolute before it is sent. If that fails, the text goes out
        // as it was typed and the command decides about it. Without --dir the key
        // selectedDirectory is left out altogether.
        auto absolute = platform::absolute(path_from_text(dir->second));
        request["selectedDirectory"] = absolute ? path_text(*absolute) : dir->second;
    }
    // Ctrl-C cancels the installation as the window's cancel does: the
    // command then fails with its own code and the usual line.
    Answer answer = [&] {
        // The watch lasts only as long as this lambda, so it is gone before the result is printed.
        // It keeps its own copy of the product id; the session is captured by reference and
        // outlives it.
        platform::InterruptWatch interrupt([&session, id = product.id()] { session.state().installations.cancel(id); });
        return call_with_progress(session, Command::install_product, Json{{command_arg::request, request}});
    }();
    if (!answer.ok) return session.fail(answer, fallback);
    // The verb starts the sentence: "Installed Name 1.3 in ..." or "Updated to Name 1.3 in ...".
    std::string sentence = std::string(verb) + " " + product.name() + " " + product.text("version") + " in " +
                           answer.value.value("installationPath", std::string()) + ".";
    if (auto kept = answer.value.find("backupPath"); kept != answer.value.end() && kept->is_string())
        sentence += " The folder that was there is kept in " + kept->get<std::string>() + ".";
    return session.done(answer.value, sentence);
}

// Restores the session, finds the product, then chooses by its state. A failed restore ends the
// command before the catalog is read.
int install(Session& session, const Parsed& parsed) {
    if (auto restored = session.restore(); !restored) return session.fail(restored.error());
    auto product = find_product(session, parsed.positionals[0]);
    if (!product) return session.fail(product.error());
    std::string state = product->state();
    // An installed product is a success here, with status 0 and nothing downloaded. The JSON
    // answer is then the catalog's installation entry, not an answer from install_product. An
    // available update is only mentioned, with the command that installs it.
    if (state == "installed" || state == "update_available") {
        std::string sentence = product->name() + " " + product->installed("installedVersion") +
                               " is already installed in " + product->installed("installationPath") + ".";
        if (state == "update_available")
            sentence += " Version " + product->text("version") + " is available: " + std::string(kProgram) +
                        " update " + product->text("slug");
        return session.done(product->installation, sentence);
    }
    // A missing "available" counts as false, so a product is installed only when the catalog says
    // outright that it can be.
    if (state == "unavailable" || !product->view.value("available", false))
        return session.fail(CommandError{"PRODUCT_UNAVAILABLE", "Продукт сейчас недоступен для установки.",
                                         "no installable version of '" + product->text("slug") + "' is published"});
    return run_install(session, *product, parsed, "Не удалось установить продукт.", "Installed");
}

// Follows the order of install, but only the state "update_available" leads to an installation.
// "installed" is already the wanted result and returns 0; the remaining states, "unavailable"
// among them, end as PRODUCT_NOT_INSTALLED.
int update(Session& session, const Parsed& parsed) {
    if (auto restored = session.restore(); !restored) return session.fail(restored.error());
    auto product = find_product(session, parsed.positionals[0]);
    if (!product) return session.fail(product.error());
    std::string state = product->state();
    if (state == "installed")
        return session.done(product->installation,
                            product->name() + " " + product->installed("installedVersion") + " is up to date.");
    if (state != "update_available")
        return session.fail(code_error("PRODUCT_NOT_INSTALLED", "product is not installed"));
    return run_install(session, *product, parsed, "Не удалось установить обновление.", "Updated to");
}

// One backend command on the named product, its answer as it stands.
int on_product(Session& session, const Parsed& parsed, Command command, const char* failure, const std::string& done) {
    // Finding the product first means that the command gets an id whether a slug or an id was
    // typed. No session is restored here: launch does so before calling, while stop and uninstall
    // go without.
    auto product = find_product(session, parsed.positionals[0]);
    if (!product) return session.fail(product.error());
    Answer answer = session.call(command, Json{{command_arg::productId, product->id()}});
    if (!answer.ok) return session.fail(answer, failure);
    return session.done(answer.value, done + " " + product->name() + ".");
}

// The session has to be restored before the product starts, because the launched program may be
// handed it. A failed restore therefore ends the command, unlike in repair.
int launch(Session& session, const Parsed& parsed) {
    if (auto restored = session.restore(); !restored) return session.fail(restored.error());
    return on_product(session, parsed, Command::launch_product, "Не удалось запустить продукт.", "Started");
}

// Answers from the catalog alone when the product is not installed, and asks for the runtime only
// otherwise. The exit status is 0 whether or not the product runs; scripts read "running" from the
// JSON.
int status(Session& session, const Parsed& parsed) {
    auto product = find_product(session, parsed.positionals[0]);
    if (!product) return session.fail(product.error());
    std::string state = product->state();
    // Filled in completely before the first return, so the JSON has the same keys on both paths. A
    // version or path that the catalog lacks becomes null, and "running" stays false until the
    // runtime answer replaces it.
    Json record = {{"productId", product->id()},
                   {"slug", product->text("slug")},
                   {"state", state},
                   {"installedVersion", product->installation.value("installedVersion", Json())},
                   {"installationPath", product->installation.value("installationPath", Json())},
                   {"running", false}};
    if (state == "not_installed" || state == "unavailable")
        return session.done(record, product->name() + ": not installed.");
    Answer runtime = session.call(Command::product_runtime, Json{{command_arg::productId, product->id()}});
    if (!runtime.ok) return session.fail(runtime, "Не удалось проверить состояние запуска.");
    bool running = runtime.value.value("running", false);
    record["running"] = running;
    // Left out of the sentence when empty. With a version the line reads "Name 1.2: installed,
    // running."
    std::string version = product->installed("installedVersion");
    return session.done(record, product->name() + (version.empty() ? "" : " " + version) + ": " + state_text(*product) +
                                    ", " + (running ? "running" : "not running") + ".");
}

int stop(Session& session, const Parsed& parsed) {
    return on_product(session, parsed, Command::stop_product, "Не удалось остановить продукт.", "Stopped");
}

int uninstall(Session& session, const Parsed& parsed) {
    return on_product(session, parsed, Command::uninstall_product, "Не удалось удалить продукт.", "Removed");
}

// One report as lines: a sentence when all matches, else each finding.
void print_report(std::ostream& out, const std::string& name, const Json& report) {
    // The version and the verdict share one line. A report without "ok" counts as not matching.
    out << name << " " << report.value("version", std::string()) << ": ";
    if (report.value("ok", false)) {
        out << "every file matches.\n";
        return;
    }
    out << "does not match.\n";
    // The array fixes the order of the groups and holds the report's own keys, which also serve as
    // labels. The report is const, so one that is not ok must contain all four lists, even if
    // empty.
    for (const char* finding : {"missing", "changed", "unreadable", "extra"}) {
        for (const auto& path : report[finding]) {
            std::string label = finding;
            // Pads the label to 12 columns so that the paths line up: "missing" gets 5 spaces,
            // "unreadable" 2. A longer label would be cut.
            label.resize(12, ' ');
            out << "  " << label << path.get<std::string>() << '\n';
        }
    }
}

// Turns all the names into ids, checks them in one command, and returns 1 if any report is not ok.
int verify(Session& session, const Parsed& parsed) {
    // Names as the player gave them, for the text form.
    std::map<std::string, std::string> names;
    // Stays an empty array when nothing is named, which asks for all installed products.
    Json ids = Json::array();
    for (const auto& given : parsed.positionals) {
        auto product = find_product(session, given);
        // One name that cannot be resolved ends the command before any file is read, so no partial
        // result is printed.
        if (!product) return session.fail(product.error());
        names[product->id()] = given;
        ids.push_back(product->id());
    }
    Answer answer = call_with_progress(session, Command::verify_installations, Json{{command_arg::productIds, ids}});
    if (!answer.ok) return session.fail(answer, "Не удалось проверить файлы продукта.");
    // all_of is true for an empty array, so with nothing installed the status is 0 and the text
    // form says that no product is installed.
    bool all_ok = std::all_of(answer.value.begin(), answer.value.end(),
                              [](const Json& report) { return report.value("ok", false); });
    if (session.json()) {
        // The 0 returned by done is ignored; the status follows from all_ok below in both output
        // modes.
        session.done(answer.value, "");
    } else {
        std::ostream& out = session.terminal().out;
        if (answer.value.empty()) out << "No product is installed.\n";
        for (const auto& report : answer.value) {
            std::string id = report.value("productId", std::string());
            // A product that was not named on the command line has no entry in names and is shown
            // by its id.
            print_report(out, names.contains(id) ? names[id] : id, report);
        }
        out.flush();
    }
    return all_ok ? 0 : 1;
}

int repair(Session& session, const Parsed& parsed) {
    // Signed in when the session allows, for an archive that must be fetched
    // again; a repair from the cache needs neither the session nor the service.
    (void)session.restore();
    auto product = find_product(session, parsed.positionals[0]);
    if (!product) return session.fail(product.error());
    Answer answer = call_with_progress(session, Command::repair_product, Json{{command_arg::productId, product->id()}});
    if (!answer.ok) return session.fail(answer, "Не удалось восстановить файлы продукта.");
    const Json& outcome = answer.value;
    std::string name = parsed.positionals[0] + " " + outcome.value("version", std::string());
    std::string source = outcome.value("source", std::string());
    // Both conditions are needed. Source "none" means that no file had to be put back, yet extra
    // files may still have been removed; the sentence is then "Repaired ...: 0 file(s) put back, 2
    // file(s) not installed by the launcher removed."
    if (source == "none" && outcome["removed"].empty())
        return session.done(outcome, name + ": every file matches; nothing to repair.");
    std::string sentence = "Repaired " + name + ": " + std::to_string(outcome["restored"].size()) + " file(s) put back";
    if (source == "cache") sentence += " from the cached archive";
    if (source == "download") sentence += " from the archive downloaded again";
    sentence += ", " + std::to_string(outcome["removed"].size()) + " file(s) not installed by the launcher removed.";
    return session.done(outcome, sentence);
}

int relocate(Session& session, const Parsed& parsed) {
    // parse knows which options are allowed, not which are required, so a missing --dir is caught
    // here. It is wrong usage, hence 2, and is reported before the catalog is asked for.
    auto dir = parsed.values.find("--dir");
    if (dir == parsed.values.end()) {
        session.terminal().err << kProgram << " relocate: missing --dir, the folder the installation is in now\n";
        return 2;
    }
    auto product = find_product(session, parsed.positionals[0]);
    if (!product) return session.fail(product.error());
    // Made absolute as in run_install, with the typed text as the substitute when that fails.
    auto absolute = platform::absolute(path_from_text(dir->second));
    Json args = {{command_arg::productId, product->id()},
                 {command_arg::directory, absolute ? path_text(*absolute) : dir->second}};
    Answer answer = call_with_progress(session, Command::relocate_installation, args);
    if (!answer.ok) return session.fail(answer, "Не удалось перенести установку продукта.");
    const Json& outcome = answer.value;
    std::string name = parsed.positionals[0] + " " + outcome.value("version", std::string());
    std::string folder = outcome.value("installationPath", std::string());
    // A folder that was already recorded is a success too, only with a different sentence. A
    // missing "relocated" is read the same way.
    if (!outcome.value("relocated", false))
        return session.done(outcome, name + " is already recorded in " + folder + "; nothing changed.");
    return session.done(outcome, "Relocated " + name + " to " + folder + ".");
}

// For members that may be null, such as the product and version of an archive whose download
// record is gone.
std::string text_or_dash(const Json& value) { return value.is_string() ? value.get<std::string>() : "—"; }

// The action is a plain positional, so its value is checked here and not in parse. "list" without
// --all and "prune" return from their branches; anything else falls through to the usage message.
int cache(Session& session, const Parsed& parsed) {
    const std::string& action = parsed.positionals[0];
    const bool all = parsed.flags.contains("--all");
    Terminal& terminal = session.terminal();
    if (action == "list" && !all) {
        Answer answer = session.call(Command::list_cache);
        if (!answer.ok) return session.fail(answer, "Не удалось прочитать кэш загрузок.");
        if (session.json()) return session.done(answer.value, "");
        std::vector<std::vector<std::string>> rows = {{"ARCHIVE", "SIZE", "PRODUCT", "VERSION", "IN USE"}};
        for (const auto& archive : answer.value["archives"]) {
            // Read with get, which throws on a wrong type, so id, size and inUse must be present
            // in each archive. Only the product and version may be null.
            rows.push_back({archive["artifactId"].get<std::string>() + ".zip",
                            format_bytes(archive["size"].get<std::uint64_t>()), text_or_dash(archive["productId"]),
                            text_or_dash(archive["version"]), archive["inUse"].get<bool>() ? "yes" : "no"});
        }
        print_table(terminal.out, rows);
        // Printed after the table rather than as a row, so that it does not affect the column
        // widths. The JSON form has already returned above.
        terminal.out << "total: " << answer.value["archives"].size() << " archive(s), "
                     << format_bytes(answer.value["totalBytes"].get<std::uint64_t>()) << '\n'
                     << std::flush;
        return 0;
    }
    if (action == "prune") {
        // The argument is sent either way, as true or false, so a prune without --all states that
        // archives in use are to stay.
        Answer answer = session.call(Command::prune_cache, Json{{command_arg::all, all}});
        if (!answer.ok) return session.fail(answer, "Не удалось очистить кэш загрузок.");
        const Json& pruned = answer.value;
        // The counts are the lengths of the lists in the answer; only the freed size comes as a
        // number. The JSON form prints the lists themselves.
        return session.done(pruned, "Removed " + std::to_string(pruned["removed"].size()) + " archive(s) (" +
                                        format_bytes(pruned["freedBytes"].get<std::uint64_t>()) + "), " +
                                        std::to_string(pruned["partials"].size()) + " unfinished download(s) and " +
                                        std::to_string(pruned["records"].size()) + " download record(s).");
    }
    // "list" gets this far only together with --all, so the action alone tells which of the two
    // messages applies.
    terminal.err << kProgram << " cache: "
                 << (action == "list" ? std::string("--all goes with prune only")
                                      : "unknown action '" + action + "'; use list or prune")
                 << '\n';
    return 2;
}

// Every subcommand with its texts and the handler above that runs it.
const std::vector<Subcommand>& subcommands() {
    // Built on the first call and not changed afterwards, so pointers to its rows stay valid.
    // Columns are matched by position: four texts, required positionals, optional ones, flags,
    // options with a value, then the handler. The empty braces hold places and cannot be dropped.
    static const std::vector<Subcommand> table = {
        {"login",
         "login [<email>] [--password-stdin] [--no-remember] [--json]",
         "sign in (the password is asked without echo)",
         "Signs in to the Morvane account. Without <email> it is asked for on the terminal.\n"
         "The password is read from the terminal without echo, or as the first line of\n"
         "standard input with --password-stdin. The session is remembered in the desktop\n"
         "keyring, as the window does, unless --no-remember is given: then it ends with\n"
         "this command.\n",
         {},
         {"email"},
         {"--password-stdin", "--no-remember"},
         {},
         login},
        {"logout",
         "logout [--json]",
         "sign out and forget the remembered session",
         "Signs out, ends the session at the service and removes it from the keyring.\n",
         {},
         {},
         {},
         {},
         logout},
        {"whoami",
         "whoami [--json]",
         "show the signed-in account",
         "Shows the account of the remembered session; exits 1 when nobody is signed in.\n",
         {},
         {},
         {},
         {},
         whoami},
        {"catalog",
         "catalog [--json]",
         "list the products: name, version, size, state",
         "Lists every product the service publishes with its version, download size and\n"
         "state on this computer. The slug in the first column names the product in the\n"
         "other subcommands.\n",
         {},
         {},
         {},
         {},
         catalog},
        {"install",
         "install <slug> [--dir DIR] [--json]",
         "install a product, with a progress bar",
         "Downloads, checks and installs the product's published version. Products that\n"
         "go into a folder of your choice (a modification goes into the game's folder)\n"
         "need --dir; the others are installed into the launcher's own folder.\n"
         "Ctrl-C cancels it until its files are in place; nothing of it is kept.\n",
         {"slug"},
         {},
         {},
         {"--dir"},
         install},
        {"update",
         "update <slug> [--dir DIR] [--json]",
         "install the newer published version",
         "Installs the newer published version of an installed product. Products that\n"
         "live in a folder of your choice need that folder again as --dir.\n"
         "Ctrl-C cancels it until its files are in place; the installed version stays.\n",
         {"slug"},
         {},
         {},
         {"--dir"},
         update},
        {"launch",
         "launch <slug> [--json]",
         "start an installed product",
         "Starts an installed product. Morvane is handed the signed-in session, so sign\n"
         "in first.\n",
         {"slug"},
         {},
         {},
         {},
         launch},
        {"status",
         "status <slug> [--json]",
         "show whether a product is installed and running",
         "Shows the product's installed version and whether it is running.\n",
         {"slug"},
         {},
         {},
         {},
         status},
        {"stop",
         "stop <slug> [--json]",
         "stop a running product",
         "Stops the running product (Morvane is asked to end, then ended).\n",
         {"slug"},
         {},
         {},
         {},
         stop},
        {"uninstall",
         "uninstall <slug> [--json]",
         "remove an installed product",
         "Removes the product's files and its record; Morvane must not be running.\n",
         {"slug"},
         {},
         {},
         {},
         uninstall},
        {"verify",
         "verify [<slug>...] [--json]",
         "check installed files against their record",
         "Reads every file the launcher installed for the named products (all installed\n"
         "products when none is named) and compares its size and SHA-256 with what was\n"
         "recorded at installation. Reports, per product, the files missing, changed and\n"
         "unreadable, and in the launcher's own folder also files present but not\n"
         "installed. Nothing is written. A product can be named by its id, which also\n"
         "works while the service is out of reach. Shows a progress bar by bytes on a\n"
         "terminal, progress lines otherwise. With --json the answer is\n"
         "an array with one object per product: productId, version, ok, missing, changed,\n"
         "unreadable, extra (paths relative to the installation folder, with \"/\").\n"
         "Exit status 1 also when any file does not match.\n",
         {},
         {"slug"},
         {},
         {},
         verify,
         true},
        {"repair",
         "repair <slug> [--json]",
         "put back installed files that are missing or changed",
         "Checks the product's files as verify does and puts back, in place, each one\n"
         "that is missing, changed or unreadable, from the archive kept in the download\n"
         "cache, or, when that archive is gone or is not the installed one, from the\n"
         "installed version downloaded again (signed in with the remembered session). A\n"
         "file is put in place only once it matches what was recorded at installation.\n"
         "In the launcher's own folder, files it did not install are removed; in a folder\n"
         "of your choice nothing else is touched. A product can be named by its id. With\n"
         "--json the answer is {productId, version, source, restored, removed, found},\n"
         "where source is \"none\", \"cache\" or \"download\" and found is what the check\n"
         "before the repair found (as verify --json gives it).\n",
         {"slug"},
         {},
         {},
         {},
         repair},
        {"relocate",
         "relocate <slug> --dir DIR [--json]",
         "record the folder an installation's files were moved to",
         "For a product installed into a folder of your choice whose files were moved\n"
         "elsewhere (for instance to another disk, with a link left in the old place):\n"
         "records DIR, the installation's own folder in its new place, as where the\n"
         "product is. The launcher never follows a link to recorded files, so until then\n"
         "verify, repair and uninstall refuse, saying where the old folder now resolves\n"
         "to. Every recorded file must be in DIR with the size and SHA-256 recorded at\n"
         "installation (checked as verify does); otherwise nothing is changed. DIR must\n"
         "be named as it is, not through a link, and lie outside the launcher's own\n"
         "folder, whose installations cannot be relocated. The launch executable's path\n"
         "moves with it. DIR already recorded changes nothing. A product can be named by\n"
         "its id. With --json the answer is {productId, version, installationPath,\n"
         "launchPath, relocated}: launchPath only for a product with a launch\n"
         "executable, relocated false when nothing changed.\n",
         {"slug"},
         {},
         {},
         {"--dir"},
         relocate,
         false,
         "the installation's folder in its new place (required)"},
        {"cache",
         "cache list [--json] | cache prune [--all] [--json]",
         "list or prune the downloaded archives",
         "cache list shows each archive kept in the download cache with its size, the\n"
         "product and version it was downloaded for (\"—\" when its download record went\n"
         "with an uninstallation), whether an installed version uses it, and the total.\n"
         "cache prune removes the archives no installed version uses, with --all every\n"
         "archive, together with their download records, and the partial files of\n"
         "downloads that no longer run. An installation or repair under way is waited\n"
         "for. A removed archive is downloaded again when it is needed.\n",
         {"action"},
         {},
         {"--all"},
         {},
         cache},
    };
    return table;
}

// Compares the whole name, case included, and gives null when no row matches. The pointer refers
// into the static table, so callers may keep it.
const Subcommand* find_subcommand(std::string_view name) {
    for (const auto& subcommand : subcommands()) {
        if (subcommand.name == name) return &subcommand;
    }
    return nullptr;
}

}  // namespace

// Binds the process's standard streams. Whether the input is a terminal decides if login may
// prompt; whether the output is one decides between a progress bar and plain lines. Tests of the
// error stream are not needed for either.
Terminal Terminal::standard() {
    return Terminal{std::cin, std::cout, std::cerr, platform::is_terminal(platform::StandardStream::Input),
                    platform::is_terminal(platform::StandardStream::Output)};
}

bool is_player_command(std::string_view name) { return find_subcommand(name) != nullptr; }

// The command list with one line per row of the table. The text is a static string built once, so
// the returned view stays valid after the call.
std::string_view player_commands_summary() {
    static const std::string summary = [] {
        std::string text;
        for (const auto& subcommand : subcommands()) {
            std::string left = "  " + std::string(subcommand.name);
            for (const auto& positional : subcommand.positionals) left += " <" + std::string(positional) + ">";
            // Pads the left part to 33 columns, or to one space past its end when it is longer, so
            // resize never cuts it. "  install <slug>" has 16 characters and gets 17 spaces; a
            // part of 40 would become 41. Optional positionals are not shown here.
            left.resize(std::max<std::size_t>(left.size() + 1, 33), ' ');
            text += left + std::string(subcommand.summary) + "\n";
        }
        return text;
    }();
    return summary;
}

// Looks up the row, parses, answers --help, and only then makes a session and runs the handler.
// Wrong usage and help therefore never reach the dispatcher.
int run_player_command(Dispatcher& dispatcher, AppState& state, std::string_view name,
                       const std::vector<std::string>& args, Terminal& terminal) {
    const Subcommand* subcommand = find_subcommand(name);
    if (subcommand == nullptr) {
        terminal.err << kProgram << ": unknown command '" << name << "'\n";
        return 2;
    }
    auto parsed = parse(*subcommand, args);
    if (!parsed) {
        // The reason comes first, then the full help of this subcommand, all on standard error.
        // This holds with --json too, since the output mode is not known when parsing fails.
        terminal.err << kProgram << " " << name << ": " << parsed.error() << "\n\n" << help_text(*subcommand);
        return 2;
    }
    // Requested help is a normal result, so it goes to standard output with status 0.
    if (parsed->help) {
        terminal.out << help_text(*subcommand);
        return 0;
    }
    Session session(dispatcher, state, terminal, parsed->json);
    return subcommand->run(session, *parsed);
}

}  // namespace morvane::cli
