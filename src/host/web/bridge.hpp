// The backend's side of the bridge the page calls, the same in every
// window: what a message from the page asks for, and the envelope its answer
// travels in ({"ok": value} or {"err": value}), which the page's bridge
// script unwraps.
#pragma once

#include <functional>

#include "commands/dispatcher.hpp"
#include "core/json.hpp"

namespace morvane::web {

// Takes one answer envelope; it may be called on any thread, and the window
// carries the envelope to the page on its own.
using Reply = std::function<void(Json envelope)>;
// Opens the window's folder-choice dialog when the window can, and hands
// the chosen folder's path, or null, to the reply.
using ChooseFolder = std::function<void(Reply chosen)>;

Json ok_envelope(Json value);
Json err_envelope(Json value);

// One message from the page: {"kind": "invoke", "command", "args"} runs the
// command through the dispatcher, {"kind": "selectDirectory"} opens the
// dialog. Every message is answered exactly once, a malformed one with a
// text saying so.
void handle_message(const Json& message, Dispatcher& dispatcher, CommandContext context,
                    const ChooseFolder& choose_folder, Reply reply);

}  // namespace morvane::web
