// One run of the hook: the mode word and the agent's event in, at most one delivery to the
// desktop application, at most one reply line out. The steps are separate functions so a
// test or a fuzzer can drive "input bytes to request body" without sockets; run() strings
// them together in the order the run needs.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "environment.h"
#include "json.h"
#include "message.h"

namespace ambrell {

/// Largest event accepted on standard input; one byte more and the run ends quietly.
inline constexpr std::size_t max_input = 1'048'576;
/// Receive time-outs of the exchange, in seconds.
inline constexpr int event_wait = 2;
inline constexpr int permission_wait = 115;

/// The event as one JSON document; nothing when the input is larger than max_input or is
/// not exactly one JSON value.
std::optional<json::Value> parse_event(std::string_view input);

/// What a qualified event becomes: the request kind, the receive time-out and the event
/// itself (with the Codex mark on its session_id where it applies), its body not yet made.
struct Route {
  Kind kind = Kind::event;
  int wait = event_wait;
  json::Value event;
};

/// The first check that an event failed, in the order route_for makes them; for a person
/// asking why the hook sent nothing (the hook itself never says).
enum class Refusal {
  codex_not_registered,    ///< "codex-permission" and Codex's hooks.json does not register exe
  session_missing,         ///< no session_id member (or the event is no object)
  session_not_string,      ///< session_id is no string
  session_empty,           ///< session_id is the empty string
  session_colon,           ///< session_id holds a ':'
  unknown_mode,            ///< the mode word is none of the four
  not_permission_request,  ///< "permission": hook_event_name is not "PermissionRequest"
  no_tool_name,            ///< "permission": tool_name is no string or is empty
  no_tool_input,           ///< "permission": tool_input is missing or null
};

/// Checks the event against the mode word ("event", "permission", either with the prefix
/// "codex-") and chooses the route. For "codex-permission" Codex's hook configuration must
/// register `exe` first. Nothing when the event qualifies for no route; then, when `why` is
/// given, it is set to the check that stopped the event.
std::optional<Route> route_for(std::string_view mode, json::Value event,
                               std::optional<std::string_view> exe, const Environment& env,
                               Refusal* why = nullptr);

/// The request body, compact JSON: the trimmed event for kind "event", the whole event for
/// kind "permission". Takes the event over.
std::string body_of(Route route);

/// parse_event, route_for and body_of in one call, for fuzzers.
struct Plan {
  Kind kind = Kind::event;
  int wait = event_wait;
  std::string body;
};
std::optional<Plan> plan(std::string_view mode, std::string_view input,
                         std::optional<std::string_view> exe, const Environment& env);

/// The whole process: reads standard input, delivers, writes the reply line. Returns the
/// exit status: 0, or 101 when the reply line cannot be written.
int run(int argc, char** argv);

}  // namespace ambrell
