// Claude Code: which of its settings files run the hook, with which words, and whether its
// time-out lets a permission request wait for the desktop application's decision.
#include <algorithm>

#include "bridge.h"
#include "check.h"
#include "handlers.h"
#include "shell_words.h"

namespace ambrell {

namespace {

std::string quoted_word(std::string_view word) { return "'" + std::string(word) + "'"; }

std::string listed(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += i + 1 == items.size() ? " and " : ", ";
    out += items[i];
  }
  return out;
}

}  // namespace

std::string handler_place(const std::string& file, const Handler& h) {
  if (h.line != 0)
    return file + " line " + std::to_string(h.line) + ": a [[hooks." + h.event + "]] handler";
  return file + ": " + h.event + " (group " + std::to_string(h.group + 1) + ", handler " +
         std::to_string(h.handler + 1) + ")";
}

Finding timeout_finding(const char* id, const std::string& agent, const std::string& where,
                        const json::Value& timeout, const std::string& register_fix) {
  const std::string fix = "\"timeout\": " + std::to_string(proposed_timeout) + "   (or: " + register_fix + ")";
  const std::string wait = std::to_string(permission_wait) + " s wait";
  double seconds = 0;
  switch (timeout.type()) {
    case json::Type::dbl: seconds = timeout.as_double(); break;
    case json::Type::int64: seconds = static_cast<double>(timeout.as_int64()); break;
    case json::Type::uint64: seconds = static_cast<double>(timeout.as_uint64()); break;
    default: return {id, Status::fail, where + " has a time-out that is not a number", fix};
  }
  std::string shown;
  json::write(shown, timeout);
  if (seconds > permission_wait)
    return {id, Status::ok, where + " has the time-out " + shown + " s, above the hook's " + wait, ""};
  return {id, Status::fail,
          where + " has the time-out " + shown + " s, not above the hook's " + wait + ": " + agent +
              " stops the hook before Ambrell decides, and asks you itself",
          fix};
}

Finding other_copy_finding(const char* id, const std::string& agent, const std::string& where,
                           const std::string& program, const std::string& removal, const std::string& respelled,
                           const CheckInput& in) {
  // A HOME that ends in "/" makes "~/..." such a spelling.
  if (absolute_path(program, "/") == in.hook)
    return {id, Status::warn,
            where + " runs it as " + program + ", this program's path written another way: the hook tells which " +
                "bridge file to read by the path it is started under, and reads " +
                bridge_for(in.env.home, program).value_or("none"),
            respelled};
  if (program.starts_with("/") && !is_program(program))
    return {id, Status::warn,
            where + " runs " + program + ", but there is no program there: a registration left from a hook that " +
                "was moved or removed, which " + agent + " still tries to run",
            removal};
  return {id, Status::warn, where + " runs another copy, " + program + "; this check is about " + in.hook,
          "ambrell-setup check --hook " + quoted_or_as_is(program)};
}

std::string command_member(const std::string& command) {
  std::string line = R"("command": )";
  json::write_string(line, command);
  return line;
}

std::string handler_line(const std::string& command, bool with_timeout) {
  std::string line = R"({"type": "command", "command": )";
  json::write_string(line, command);
  if (with_timeout) line += R"(, "timeout": )" + std::to_string(proposed_timeout);
  line += "}";
  return line;
}

std::string group_line(const std::string& command, bool with_timeout) {
  return std::string(with_timeout ? R"({"matcher": "*", "hooks": [)" : R"({"hooks": [)") +
         handler_line(command, with_timeout) + "]}";
}

Section claude_section(const std::vector<JsonFile>& settings, const CheckInput& in) {
  Section section{"claude", "Claude Code", true, {}};
  auto add = [&](const char* id, Status status, std::string text, std::string fix = {}) {
    section.findings.push_back(Finding{id, status, std::move(text), std::move(fix)});
  };
  const std::string register_fix = "ambrell-setup register claude" + in.hook_option;
  const std::string event_command = *quoted_command(in.hook, "event");
  const std::string permission_command = *quoted_command(in.hook, "permission");
  const std::string user_settings = claude_user_settings(in.env.home);

  std::vector<std::string> looked_at;
  std::vector<std::pair<const std::string*, Handler>> ours;  // file, handler
  for (const JsonFile& file : settings) {
    looked_at.push_back(file.file.path);
    if (const std::string problem = file_problem(file); !problem.empty()) {
      add("claude.settings", Status::fail, "cannot use " + problem + ", so its hooks are not checked",
          "correct " + file.file.path);
      continue;
    }
    if (!file.doc) continue;
    std::vector<std::string> uses;
    for (Handler& h : json_handlers(*file.doc, in.env.home)) {
      if (program_of(h) == in.hook) {
        const std::string use = h.event + " (" + (mode_of(h).empty() ? "no mode word" : std::string(mode_of(h))) + ")";
        if (std::find(uses.begin(), uses.end(), use) == uses.end()) uses.push_back(use);
        ours.emplace_back(&file.file.path, std::move(h));
      } else if (!program_of(h).empty() && file_name(program_of(h)) == file_name(in.hook)) {
        // Only the user's own settings file is the one `unregister` changes.
        const std::string program(program_of(h));
        const std::string removal = file.file.path == user_settings
                                        ? "ambrell-setup unregister claude --hook " + quoted_or_as_is(program)
                                        : "remove this handler from " + file.file.path;
        section.findings.push_back(other_copy_finding(
            "claude.other", "Claude Code", handler_place(file.file.path, h), program, removal,
            command_member(*quoted_command(in.hook, mode_of(h).empty() ? "event" : mode_of(h))), in));
      }
    }
    if (!uses.empty())
      add("claude.registered", Status::ok, file.file.path + " runs this program for " + listed(uses));
  }
  if (ours.empty()) {
    // A settings file that Claude Code cannot use may be the one meant to register the
    // hook: that is a broken set-up, as a broken hooks.json is for Codex, not a missing one.
    section.set_up = worst(section.findings) == Status::fail;
    add("claude.registered", Status::warn, "no hook in " + listed(looked_at) + " runs " + in.hook,
        register_fix);
    return section;
  }

  std::vector<const std::pair<const std::string*, Handler>*> permission;
  for (const auto& entry : ours) {
    const auto& [file, h] = entry;
    const std::string_view word = mode_of(h);
    const bool on_permission = h.event == permission_event;
    const std::string right = on_permission ? handler_line(permission_command, true) : handler_line(event_command, false);
    if (on_permission && word == "permission") {
      permission.push_back(&entry);
    } else if (word.starts_with("codex-")) {
      add("claude.mode", Status::fail,
          handler_place(*file, h) + " runs it with " + quoted_word(word) +
              ", a word for Codex: the hook marks the session as a Codex one, or waits for Codex's registration",
          right);
    } else if (word != "event" && word != "permission") {
      add("claude.mode", Status::fail,
          handler_place(*file, h) + " runs it with " + (word.empty() ? "no mode word" : quoted_word(word)) +
              ", which the hook does not know: it sends nothing",
          right);
    } else if (word == "permission") {
      add("claude.mode", Status::warn,
          handler_place(*file, h) + " runs it with 'permission', which the hook acts on only for PermissionRequest events: it sends nothing",
          right);
    } else if (on_permission) {
      add("claude.mode", Status::warn,
          handler_place(*file, h) + " runs it with 'event': permission requests are only reported, Ambrell cannot decide them",
          right);
    }
  }

  // Claude Code runs every handler that matches, once for each command text: the same
  // mode word under the same event, written two ways, starts the hook twice.
  for (std::size_t i = 0; i < ours.size(); ++i) {
    const auto& [file, h] = ours[i];
    const std::pair<const std::string*, Handler>* first = nullptr;
    bool repeated_text = false;
    for (std::size_t j = 0; j < i && !repeated_text; ++j) {
      const Handler& other = ours[j].second;
      if (other.event != h.event || mode_of(other) != mode_of(h) || !may_both_match(other, h)) continue;
      repeated_text = other.command == h.command;
      if (first == nullptr) first = &ours[j];
    }
    if (first == nullptr || repeated_text) continue;
    const bool asks = h.event == permission_event && mode_of(h) == "permission";
    add("claude.twice", Status::warn,
        handler_place(*file, h) + " runs it for " + h.event + " a second time, as " + h.command + " (" +
            handler_place(*first->first, first->second) + " does too): Claude Code runs both" +
            (asks ? ", so Ambrell is asked twice for each permission request"
                  : ", so Ambrell hears of each " + h.event + " twice"),
        "remove this handler");
  }

  if (permission.empty()) {
    add("claude.permission", Status::fail,
        "no PermissionRequest hook runs it with 'permission', so Claude Code never asks Ambrell",
        register_fix + "   (or add to the list under \"PermissionRequest\": " + group_line(permission_command, true) + ")");
  } else {
    add("claude.permission", Status::ok,
        "permission requests go to Ambrell (" + handler_place(*permission.front()->first, permission.front()->second) + ")");
    for (const auto* entry : permission) {
      const auto& [file, h] = *entry;
      const json::Value* timeout = h.value->find("timeout");
      const std::string where = handler_place(*file, h);
      if (timeout == nullptr) {
        add("claude.timeout", Status::ok, where + " sets no time-out: Claude Code lets the hook wait its full " +
                                              std::to_string(permission_wait) + " s");
      } else {
        section.findings.push_back(timeout_finding("claude.timeout", "Claude Code", where, *timeout, register_fix));
      }
    }
    add("claude.auto-mode", Status::warn,
        "Claude Code's default auto mode raises no permission requests, so none reach Ambrell; "
        "manual mode and claude -p do",
        "claude --permission-mode manual   (or: claude -p)");
  }
  return section;
}

}  // namespace ambrell
