#include "explain.h"

#include "bridge.h"
#include "registration.h"
#include "run.h"

namespace ambrell {

namespace {

std::string why_not(Refusal refusal, std::string_view mode, const Environment& env, const std::string& hook) {
  switch (refusal) {
    case Refusal::codex_not_registered:
      return "Codex's hooks.json (" + codex_hooks_file(env).value_or("no Codex folder: neither CODEX_HOME nor HOME") +
             ") does not register this command, " + codex_command(hook).value_or(hook);
    case Refusal::session_missing: return "the event has no session_id";
    case Refusal::session_not_string: return "session_id is not a string";
    case Refusal::session_empty: return "session_id is empty";
    case Refusal::session_colon: return "session_id contains ':'";
    case Refusal::unknown_mode:
      return "the mode word '" + std::string(mode) + "' is none of event, permission, codex-event, codex-permission";
    case Refusal::not_permission_request: return "hook_event_name is not \"PermissionRequest\"";
    case Refusal::no_tool_name: return "tool_name is not a string with something in it";
    case Refusal::no_tool_input: return "tool_input is missing or null";
  }
  return "?";
}

std::string seconds(int n) { return std::to_string(n) + " s"; }

}  // namespace

Explanation explain(std::string_view mode, std::string_view input, const std::string& hook,
                    const Environment& env) {
  Explanation out;
  std::string& t = out.text;
  t += "hook:        " + hook + "\n";
  t += "mode word:   " + std::string(mode) + "\n";
  const auto bridge_file = bridge_for(env.home, hook);
  auto bridge_line = [&](bool touched) {
    t += "bridge file: " + bridge_file.value_or("none: HOME is not set");
    if (bridge_file) {
      const auto bridge = read_bridge(*bridge_file);
      t += bridge ? " (port " + std::to_string(bridge->port) + ")" : " (missing or not a bridge file)";
    }
    t += touched ? "\n" : "; not read for an event that takes no route\n";
  };
  const auto nothing = [&](const std::string& why) {
    t += "route:       none: " + why + "\n";
    bridge_line(false);
    t += "The hook sends nothing, prints nothing and exits with status 0.\n";
    return out;
  };

  auto event = parse_event(input);
  if (!event)
    return nothing(input.size() > max_input ? "the input is larger than " + std::to_string(max_input) + " bytes"
                                            : "the input is not one JSON document");
  Refusal why = Refusal::unknown_mode;
  auto route = route_for(mode, std::move(*event), hook, env, &why);
  if (!route) return nothing(why_not(why, mode, env, hook));

  out.sent = true;
  if (route->kind == Kind::permission) {
    t += "route:       permission request, sent whole with kind \"permission\"; the hook waits up to " +
         seconds(route->wait) + " for the decision and prints it for the agent\n";
  } else if (mode.ends_with("permission")) {
    t += "route:       event: this tool asks in the agent's own interface, so the request is only reported, "
         "trimmed, with kind \"event\"; the hook waits up to " + seconds(route->wait) + " and ignores the answer\n";
  } else {
    t += "route:       event, trimmed to what Ambrell uses, with kind \"event\"; the hook waits up to " +
         seconds(route->wait) + " and ignores the answer\n";
  }
  bridge_line(true);
  const std::string body = body_of(std::move(*route));
  t += "body:        " + std::to_string(body.size()) + " bytes\n" + body + "\n";
  return out;
}

}  // namespace ambrell
