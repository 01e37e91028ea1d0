#include "registration.h"

#include "file.h"
#include "utf8.h"

namespace ambrell {

namespace {

// Not the bridge file's join_path: here an empty base gets its "/" too, so an empty HOME
// names "/.codex" rather than a directory under the current one.
std::string joined(std::string base, std::string_view part) {
  if (base.empty() || base.back() != '/') base += '/';
  base += part;
  return base;
}

bool is_string(const json::Value* v, std::string_view text) {
  return v != nullptr && v->is_string() && v->as_string() == text;
}

}  // namespace

std::optional<std::string> codex_directory(const Environment& env) {
  // A relative CODEX_HOME stays relative: it names a directory under the current one.
  if (env.codex_home != nullptr && *env.codex_home != '\0') return std::string(env.codex_home);
  if (env.home == nullptr) return std::nullopt;
  return joined(env.home, ".codex");
}

std::optional<std::string> codex_file(const Environment& env, std::string_view name) {
  auto directory = codex_directory(env);
  if (!directory) return std::nullopt;
  return joined(std::move(*directory), name);
}

std::optional<std::string> codex_hooks_file(const Environment& env) { return codex_file(env, "hooks.json"); }

std::optional<std::string> shell_quoted(std::string_view path) {
  if (!utf8::valid(path)) return std::nullopt;
  std::string word = "'";
  for (char c : path) {
    if (c == '\'')
      word += "'\\''";  // close the quotes, an escaped quote, open them again
    else
      word += c;
  }
  word += '\'';
  return word;
}

std::optional<std::string> codex_command(std::string_view path) {
  auto command = shell_quoted(path);
  if (!command) return std::nullopt;
  *command += " codex-permission";
  return command;
}

bool permission_registered(const json::Value& config, std::string_view command) {
  // find() answers nullptr on anything that is no object, so a wrong type anywhere on
  // the way counts as missing.
  const json::Value* hooks = config.find("hooks");
  const json::Value* groups = hooks != nullptr ? hooks->find("PermissionRequest") : nullptr;
  if (groups == nullptr || !groups->is_array()) return false;
  for (const json::Value& group : groups->as_array()) {
    const json::Value* handlers = group.find("hooks");
    if (handlers == nullptr || !handlers->is_array()) continue;
    for (const json::Value& handler : handlers->as_array())
      if (is_string(handler.find("type"), "command") && is_string(handler.find("command"), command))
        return true;
  }
  return false;
}

bool codex_registered(const Environment& env, std::optional<std::string_view> exe) {
  const auto file = codex_hooks_file(env);
  if (!file) return false;
  const auto text = read_file(*file, codex_config_limit);
  if (!text) return false;
  const auto config = json::parse(*text);
  if (!config || !exe) return false;
  const auto command = codex_command(*exe);
  return command && permission_registered(*config, *command);
}

}  // namespace ambrell
