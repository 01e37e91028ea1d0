// What `register` and `unregister` do to an agent's hook configuration, read as written:
// this program's handlers go in, or out, and every other member stays where it was.
#pragma once

#include <string>
#include <vector>

#include "json.h"

namespace ambrell {

enum class Agent { claude, codex };

/// The handlers the README gives for the agent, in the order written: for Claude Code
/// PermissionRequest ("permission", time-out 120) and Notification, UserPromptSubmit and
/// Stop ("event"); for Codex PermissionRequest (the hook's own codex_command text) and the
/// events of that set that Codex sends, UserPromptSubmit and Stop ("codex-event").
struct Wanted {
  std::string event;
  json::Value group;  ///< the whole group: {"matcher": "*", "hooks": [handler]} or {"hooks": [handler]}
  std::string command;
};
std::vector<Wanted> wanted_handlers(Agent agent, const std::string& hook);

/// Puts the wanted handlers into `config` (an object read with Order::as_written). Under
/// each of their events, a group of this program's handlers alone is replaced in place,
/// and every other handler that runs this program is removed (with a group or an event
/// it leaves empty); without such a group, the new one comes last. `changes` gets one line
/// per event changed. False, with `err` and `config` unchanged, when the configuration's
/// shape leaves no place for them (a "hooks" that is no object, an event that is no list).
bool add_handlers(json::Value& config, Agent agent, const std::string& hook, const char* home,
                  std::vector<std::string>* changes, std::string* err);

/// Removes every handler that runs `hook`, under any event, and the groups, events and
/// "hooks" member that this leaves empty. `changes` gets one line per event changed.
void remove_handlers(json::Value& config, const std::string& hook, const char* home,
                     std::vector<std::string>* changes);

/// The handlers of other programs whose place (event, group, handler) in `after` is not
/// their place in `before`, as "EVENT: command": Codex keys its trust on the place, so it
/// asks again for each of them. `hook`: an absolute path, so never empty.
std::vector<std::string> moved_handlers(const json::Value& before, const json::Value& after, const std::string& hook,
                                        const char* home);

}  // namespace ambrell
