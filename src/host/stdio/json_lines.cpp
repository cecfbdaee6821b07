#include "host/stdio/json_lines.hpp"

#include <istream>
#include <ostream>
#include <string>

namespace morvane::stdio {
namespace {

struct Request {
    Json id;
    std::string command;
    Json args;
};

std::expected<Request, std::string> read_request(std::string_view line) {
    auto parsed = json::parse_strict(line);
    if (!parsed) return std::unexpected(parsed.error());
    auto reader = json::ObjectReader::of(*parsed);
    if (!reader) return std::unexpected(reader.error());
    Request request;
    const Json* id = reader->find("id");
    if (id == nullptr) return std::unexpected(json::missing_field("id"));
    if (!id->is_number() && !id->is_string())
        return std::unexpected("`id` must be a number or a string, found " + json::describe(*id));
    request.id = *id;
    auto command = reader->string("command");
    if (!command) return std::unexpected(command.error());
    request.command = std::move(*command);
    const Json* args = reader->find("args");
    if (args != nullptr && !args->is_object())
        return std::unexpected("`args` must be an object, found " + json::describe(*args));
    request.args = args != nullptr ? *args : Json::object();
    return request;
}

bool is_blank(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

}  // namespace

void LineWriter::write(const Json& object) {
    auto line = json::to_text(object);
    std::lock_guard guard(mutex_);
    out_ << line << '\n';
    out_.flush();
}

std::expected<void, std::string> LineEventSink::emit(std::string_view event, const Json& payload) {
    Json line = Json::object();
    line["event"] = event;
    line["payload"] = payload;
    writer_.write(line);
    return {};
}

int run_serve(Dispatcher& dispatcher, AppState& state, std::istream& in, std::ostream& out) {
    LineWriter writer(out);
    LineEventSink events(writer);
    // A tied input stream flushes the output before every read, from this
    // thread and outside the writer's lock, racing with the commands' own
    // writes (a line's newline could go out twice). Each line is flushed by
    // the writer already.
    in.tie(nullptr);
    std::string line;
    while (std::getline(in, line)) {
        if (is_blank(line)) continue;
        auto request = read_request(line);
        if (!request) {
            Json answer = Json::object();
            answer["id"] = nullptr;
            answer["error"] = "invalid request: " + request.error();
            writer.write(answer);
            continue;
        }
        dispatcher.dispatch(request->command, request->args, CommandContext{state, events},
                            [&writer, id = request->id](Answer answer) {
                                Json reply = Json::object();
                                reply["id"] = id;
                                reply[answer.ok ? "ok" : "error"] = std::move(answer.value);
                                writer.write(reply);
                            });
    }
    dispatcher.wait_idle();
    return 0;
}

int run_invoke(Dispatcher& dispatcher, AppState& state, std::string_view command,
               std::optional<std::string_view> args_text, std::ostream& out, std::ostream& err) {
    Json args = Json::object();
    if (args_text) {
        auto parsed = json::parse_strict(*args_text);
        if (!parsed || !parsed->is_object()) {
            err << "morvane-launcherctl: the arguments must be one JSON object"
                << (parsed ? std::string() : ": " + parsed.error()) << '\n';
            return 2;
        }
        args = std::move(*parsed);
    }
    LineWriter event_writer(err);
    LineEventSink events(event_writer);
    Answer answer = dispatcher.call(command, args, CommandContext{state, events});
    out << json::to_text(answer.value) << '\n';
    out.flush();
    return answer.ok ? 0 : 1;
}

}  // namespace morvane::stdio
