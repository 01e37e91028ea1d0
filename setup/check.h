// `ambrell-setup check`: whether a hook program reaches the desktop application from the
// coding agents. Every verdict about what the hook itself does is made by the hook's own
// code (bridge_for, read_bridge, permission_registered, the connect of its exchange); the rest
// is what the agents were found to do with their configuration.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "environment.h"
#include "findings.h"
#include "handlers.h"
#include "run.h"
#include "setup_files.h"

namespace ambrell {

/// The event under which both agents ask for permission.
inline constexpr std::string_view permission_event = "PermissionRequest";

/// The time-out this program writes and proposes; an agent's time-out must exceed the
/// hook's longest wait, permission_wait.
inline constexpr int proposed_timeout = 120;

struct CheckInput {
  std::string hook;         ///< the program checked, an absolute path
  Environment env;          ///< HOME (set) and CODEX_HOME
  std::string cwd;          ///< the folder whose .claude settings Claude Code reads too
  std::string hook_option;  ///< " --hook 'PATH'" when the hook is not the default one, for fixes
};

/// The bridge file at `path` (the one the hook reads), its owner and mode, and its port.
Section bridge_section(const std::string& path, const CheckInput& in);

/// Claude Code's settings files, read, in the order Claude Code's scopes go.
Section claude_section(const std::vector<JsonFile>& settings, const CheckInput& in);

struct CodexFiles {
  JsonFile hooks;   ///< hooks.json, read as the hook reads it
  TextFile config;  ///< config.toml
  bool registered = false;  ///< the hook's own check, permission_registered on `hooks`
  /// Ways of writing hooks.json's absolute path that a trust key may use.
  std::vector<std::string> hooks_spellings;
};
Section codex_section(const CodexFiles& files, const CheckInput& in);

/// Reads every file, asks the hook's check, probes the port.
Report check(const CheckInput& in);

/// The finding `id` on the time-out that the permission handler at `where` sets: the
/// agent (`agent`, as a person names it) stops the hook when it runs out.
Finding timeout_finding(const char* id, const std::string& agent, const std::string& where,
                        const json::Value& timeout, const std::string& register_fix);

/// The finding `id` on the handler at `where` that runs `program`, another program of the
/// hook's name: this program's path written another way ("//", "/./"), which `respelled`
/// (the command as it should be written) puts right; another copy, to check on its own;
/// or, when nothing is left at that absolute path, a registration of a hook that was moved
/// or removed, which `agent` still tries to run and `removal` (the command or step) takes out.
Finding other_copy_finding(const char* id, const std::string& agent, const std::string& where,
                           const std::string& program, const std::string& removal, const std::string& respelled,
                           const CheckInput& in);

/// Where the handler `h` of `file` is, for a person looking for it there: its line in
/// config.toml, or its event, group and place in the group in a JSON file.
std::string handler_place(const std::string& file, const Handler& h);

/// "command": and `command` as a JSON string, the member a fix proposes writing.
std::string command_member(const std::string& command);

/// The JSON text of a handler, as the fixes propose writing it.
std::string handler_line(const std::string& command, bool with_timeout);
/// The JSON text of a group holding that handler, for a fix that adds it to an event's
/// list (the agents read handlers only inside a group); Claude Code's permission group
/// (`with_timeout`) has the matcher "*", as `register` writes it.
std::string group_line(const std::string& command, bool with_timeout);

}  // namespace ambrell
