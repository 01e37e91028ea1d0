#include "edit.h"

#include <optional>

#include "check.h"
#include "handlers.h"
#include "json_order.h"
#include "registration.h"
#include "shell_words.h"

namespace ambrell {

namespace {

json::Value handler(const std::string& command, bool timeout) {
  json::Value h = in_order({{"type", json::Value("command")}, {"command", json::Value(command)}});
  if (timeout) h.as_object().push_back(json::Member{"timeout", json::Value(proposed_timeout)});
  return h;
}

Wanted wanted(const std::string& event, const std::string& command, bool permission) {
  json::Value hooks(json::Array{handler(command, permission)});
  json::Value group = permission ? in_order({{"matcher", json::Value("*")}, {"hooks", std::move(hooks)}})
                                 : in_order({{"hooks", std::move(hooks)}});
  return Wanted{event, std::move(group), command};
}

const json::Array* handlers_of(const json::Value& group) {
  const json::Value* hooks = group.is_object() ? group.find_last("hooks") : nullptr;
  return hooks != nullptr && hooks->is_array() ? &hooks->as_array() : nullptr;
}

std::string command_of(const json::Value& handler) { return handler.find_last("command")->as_string(); }

// A group that holds this program's handlers and nothing else besides a matcher: one this
// program wrote, or could have.
bool own_group(const json::Value& group, const std::string& hook, const char* home) {
  const json::Array* handlers = handlers_of(group);
  if (handlers == nullptr || handlers->empty()) return false;
  for (const json::Member& m : group.as_object())
    if (m.key != "hooks" && m.key != "matcher") return false;
  for (const json::Value& h : *handlers)
    if (!runs_program(h, hook, home)) return false;
  return true;
}

// Takes this program's handlers out of every group but the one at `keep`, drops the groups
// that this empties, and gives the commands taken out.
std::vector<std::string> strip(json::Array& groups, const std::string& hook, const char* home,
                               std::optional<std::size_t> keep) {
  std::vector<std::string> removed;
  json::Array kept;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    json::Value& group = groups[i];
    json::Value* handlers = group.is_object() ? group.find_last("hooks") : nullptr;
    if (i != keep && handlers != nullptr && handlers->is_array()) {
      json::Array& list = handlers->as_array();
      const std::size_t before = list.size();
      std::erase_if(list, [&](const json::Value& h) {
        if (!runs_program(h, hook, home)) return false;
        removed.push_back(command_of(h));
        return true;
      });
      if (before != list.size() && list.empty()) continue;
    }
    kept.push_back(std::move(group));
  }
  groups = std::move(kept);
  return removed;
}

std::string listed(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

bool fail(std::string* err, std::string message) {
  *err = std::move(message);
  return false;
}

}  // namespace

std::vector<Wanted> wanted_handlers(Agent agent, const std::string& hook) {
  if (agent == Agent::claude) {
    const std::string event = *quoted_command(hook, "event");
    return {wanted("PermissionRequest", *quoted_command(hook, "permission"), true), wanted("Notification", event, false),
            wanted("UserPromptSubmit", event, false), wanted("Stop", event, false)};
  }
  // Codex has no Notification event. Its permission handler carries no matcher and no
  // time-out: its own default is well above the hook's wait.
  const std::string event = *quoted_command(hook, "codex-event");
  return {wanted("PermissionRequest", *codex_command(hook), false), wanted("UserPromptSubmit", event, false),
          wanted("Stop", event, false)};
}

bool add_handlers(json::Value& config, Agent agent, const std::string& hook, const char* home,
                  std::vector<std::string>* changes, std::string* err) {
  const std::vector<Wanted> all = wanted_handlers(agent, hook);
  // Nothing changes unless everything can.
  if (const json::Value* hooks = config.find_last("hooks"); hooks != nullptr) {
    if (!hooks->is_object()) return fail(err, "\"hooks\" is not an object");
    for (const Wanted& w : all)
      if (const json::Value* groups = hooks->find_last(w.event); groups != nullptr && !groups->is_array())
        return fail(err, "hooks." + w.event + " is not a list");
  } else {
    config.as_object().push_back(json::Member{"hooks", json::Value::object()});
  }
  json::Value& hooks = *config.find_last("hooks");
  for (const Wanted& w : all) {
    json::Object& events = hooks.as_object();
    json::Value* last = hooks.find_last(w.event);  // the member the agents read
    std::vector<json::Value> before;
    for (const json::Member& m : events)
      if (m.key == w.event) before.push_back(m.value);

    std::vector<std::string> removed;
    if (last == nullptr) {
      events.push_back(json::Member{w.event, json::Value(json::Array{w.group})});
      last = &events.back().value;
    } else {
      json::Array& groups = last->as_array();
      std::optional<std::size_t> own;
      for (std::size_t i = 0; i < groups.size() && !own; ++i)
        if (own_group(groups[i], hook, home)) own = i;
      if (own) {
        for (const json::Value& h : *handlers_of(groups[*own])) removed.push_back(command_of(h));
        groups[*own] = w.group;
      }
      for (const std::string& c : strip(groups, hook, home, own)) removed.push_back(c);
      if (!own) groups.push_back(w.group);
    }
    // Earlier members of the same key, which the agents pass over, lose this program's
    // handlers too, so that no stale copy is left behind.
    for (json::Member& m : events)
      if (m.key == w.event && &m.value != last && m.value.is_array())
        for (const std::string& c : strip(m.value.as_array(), hook, home, std::nullopt)) removed.push_back(c);

    std::vector<json::Value> after;
    for (const json::Member& m : hooks.as_object())
      if (m.key == w.event) after.push_back(m.value);
    if (after == before) continue;
    const std::string what = w.command + (agent == Agent::claude && w.event == "PermissionRequest"
                                              ? " (time-out " + std::to_string(proposed_timeout) + " s)"
                                              : "");
    changes->push_back(w.event + ": " + (removed.empty() ? "added " + what : "replaced " + listed(removed) + " with " + what));
  }
  return true;
}

void remove_handlers(json::Value& config, const std::string& hook, const char* home,
                     std::vector<std::string>* changes) {
  json::Value* hooks = config.find_last("hooks");
  if (hooks == nullptr || !hooks->is_object()) return;
  json::Object& events = hooks->as_object();
  bool any = false;
  for (auto it = events.begin(); it != events.end();) {
    const std::vector<std::string> removed =
        it->value.is_array() ? strip(it->value.as_array(), hook, home, std::nullopt) : std::vector<std::string>{};
    if (!removed.empty()) {
      changes->push_back(it->key + ": removed " + listed(removed));
      any = true;
      if (it->value.as_array().empty()) {
        it = events.erase(it);
        continue;
      }
    }
    ++it;
  }
  if (any && events.empty())
    std::erase_if(config.as_object(), [&](const json::Member& m) { return &m.value == hooks; });
}

std::vector<std::string> moved_handlers(const json::Value& before, const json::Value& after, const std::string& hook,
                                        const char* home) {
  // Other handlers keep their order under each event: the n-th one before is the n-th after.
  auto others = [&](const json::Value& config) {
    std::vector<Handler> out;
    for (Handler& h : json_handlers(config, home))
      // The words are already split; with `hook` never empty, a handler without them is
      // another program's, as runs_program would say.
      if (program_of(h) != hook) out.push_back(std::move(h));
    return out;
  };
  const std::vector<Handler> was = others(before), is = others(after);
  std::vector<std::string> moved;
  for (const Handler& h : is) {
    std::size_t n = 0;  // how many of this event's other handlers come before it
    for (const Handler& e : is) {
      if (&e == &h) break;
      if (e.event == h.event) ++n;
    }
    for (const Handler& w : was)
      if (w.event == h.event && n-- == 0) {
        if (w.group != h.group || w.handler != h.handler) moved.push_back(h.event + ": " + h.command);
        break;
      }
  }
  return moved;
}

}  // namespace ambrell
