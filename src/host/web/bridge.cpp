#include "host/web/bridge.hpp"

#include <utility>

namespace morvane::web {

Json ok_envelope(Json value) {
    Json envelope = Json::object();
    envelope["ok"] = std::move(value);
    return envelope;
}

Json err_envelope(Json value) {
    Json envelope = Json::object();
    envelope["err"] = std::move(value);
    return envelope;
}

void handle_message(const Json& message, Dispatcher& dispatcher, CommandContext context,
                    const ChooseFolder& choose_folder, Reply reply) {
    auto reader = json::ObjectReader::of(message);
    auto kind = reader ? reader->string("kind") : std::unexpected(reader.error());
    if (!kind) {
        reply(err_envelope("invalid bridge message: " + kind.error()));
        return;
    }
    if (*kind == "selectDirectory") {
        choose_folder([reply = std::move(reply)](Json chosen) { reply(ok_envelope(std::move(chosen))); });
        return;
    }
    auto command = reader->string("command");
    if (*kind != "invoke" || !command) {
        reply(err_envelope("invalid bridge message"));
        return;
    }
    const Json* args = reader->find("args");
    dispatcher.dispatch(*command, args ? *args : Json::object(), context, [reply = std::move(reply)](Answer answer) {
        reply(answer.ok ? ok_envelope(std::move(answer.value)) : err_envelope(std::move(answer.value)));
    });
}

}  // namespace morvane::web
