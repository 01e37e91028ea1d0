// The bridge file the hook reads, its owner and mode, and whether its port answers; and
// the whole check, which reads everything the sections judge.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bridge.h"
#include "check.h"
#include "exchange.h"
#include "registration.h"
#include "shell_words.h"

namespace ambrell {

namespace {

std::string octal_mode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The two places a bridge file can be, in the hook's own spelling of them.
std::string dot_bridge(const char* home) {
  return *bridge_for(home, join_path(join_path(join_path(home, ".ambrell"), "bin"), "ambrell-hook"));
}
std::string support_bridge(const char* home) { return *bridge_for(home, std::nullopt); }

}  // namespace

Section bridge_section(const std::string& path, const CheckInput& in) {
  Section section{"bridge", "Bridge to Ambrell", true, {}};
  auto add = [&](const char* id, Status status, std::string text, std::string fix = {}) {
    section.findings.push_back(Finding{id, status, std::move(text), std::move(fix)});
  };
  const std::string restart = "quit and restart Ambrell, so that it writes the file anew";

  struct stat link {};
  if (::lstat(path.c_str(), &link) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) {
      add("bridge.file", Status::fail, "cannot look at " + path + ", the bridge file this hook reads: " + std::strerror(errno));
      return section;
    }
    // Where the hook is installed decides which file it reads; a file in the other place
    // is a sign of the hook being registered from another folder than intended.
    std::string other;
    const std::string dot = dot_bridge(in.env.home), support = support_bridge(in.env.home);
    if (path != dot && exists(dot))
      other = "; " + dot + " is there, but only a hook directly in " + join_path(join_path(in.env.home, ".ambrell"), "bin") +
              " reads that one";
    else if (path != support && exists(support))
      other = "; " + support + " is there, but a hook in " + join_path(join_path(in.env.home, ".ambrell"), "bin") +
              " reads " + dot;
    add("bridge.file", Status::fail, "no bridge file at " + path + ", the one this hook reads" + other,
        "start Ambrell; it writes this file when it starts");
    return section;
  }

  const auto bridge = read_bridge(path);
  if (bridge) {
    add("bridge.file", Status::ok, "the hook reads " + path + ": port " + std::to_string(bridge->port));
  } else {
    struct stat target {};
    const bool regular = ::stat(path.c_str(), &target) == 0 && S_ISREG(target.st_mode);
    add("bridge.file", Status::fail,
        path + (regular ? " is not a bridge file the hook can read: it expects {\"port\": N, \"secret\": \"...\"}"
                        : " is not a regular file"),
        restart);
  }

  if (S_ISLNK(link.st_mode)) {
    char target[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    const std::string to = n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "?";
    add("bridge.owner", Status::warn,
        path + " is a symbolic link to " + to + "; the hook follows it, so whoever can change the link chooses the bridge",
        "rm " + quoted_or_as_is(path) + " and " + restart);
  } else if (S_ISREG(link.st_mode)) {
    if (link.st_uid != ::getuid()) {
      add("bridge.owner", Status::warn,
          path + " belongs to user " + std::to_string(link.st_uid) + ", not to you (" + std::to_string(::getuid()) + ")",
          "chown \"$(id -u)\" " + quoted_or_as_is(path));
    } else if ((link.st_mode & 077) != 0) {
      add("bridge.owner", Status::warn,
          path + " is open to others (mode " + octal_mode(link.st_mode) +
              "): whoever reads its secret can answer permission requests",
          "chmod 600 " + quoted_or_as_is(path));
    } else {
      add("bridge.owner", Status::ok, path + " is yours and only yours (mode " + octal_mode(link.st_mode) + ")");
    }
  }

  if (bridge) {
    const std::string address = "127.0.0.1:" + std::to_string(bridge->port);
    if (bridge->port == 0)
      add("bridge.port", Status::fail, "the bridge file gives port 0, on which nothing can listen", restart);
    else if (accepts_connection(bridge->port))
      add("bridge.port", Status::ok, address + " accepts a connection (only connected; nothing was sent)");
    else
      add("bridge.port", Status::fail,
          "nothing accepts a connection on " + address +
              " within 300 ms: Ambrell is not running, or the file is left from an earlier run",
          "start Ambrell; if it is running, " + restart);
  }
  return section;
}

Report check(const CheckInput& in) {
  Report report;
  report.hook = in.hook;
  report.bridge_file = bridge_for(in.env.home, in.hook);
  report.sections.push_back(bridge_section(*report.bridge_file, in));

  // Claude Code reads the user's settings and the project's two, the shared one and the
  // local one; a project that is the home folder has its shared file counted once.
  std::vector<JsonFile> settings;
  const std::string user = claude_user_settings(in.env.home);
  settings.push_back(read_json(user, json::Order::canonical));
  for (const char* name : {"settings.json", "settings.local.json"}) {
    const std::string project = join_path(join_path(in.cwd, ".claude"), name);
    struct stat a {}, b {};
    const bool same = project == user || (::stat(project.c_str(), &a) == 0 && ::stat(user.c_str(), &b) == 0 &&
                                          a.st_dev == b.st_dev && a.st_ino == b.st_ino);
    if (!same) settings.push_back(read_json(project, json::Order::canonical));
  }
  report.sections.push_back(claude_section(settings, in));

  CodexFiles codex;
  const std::string hooks = *codex_hooks_file(in.env);
  codex.hooks = read_json(hooks, json::Order::canonical);
  codex.config = read_text(*codex_file(in.env, "config.toml"));
  // The hook's own matcher on the document just read, as codex_registered reads it: the
  // same cap, the same canonical parse, the same command text.
  const auto command = codex_command(in.hook);
  codex.registered = codex.hooks.doc && command && permission_registered(*codex.hooks.doc, *command);
  codex.hooks_spellings.push_back(absolute_path(hooks, in.cwd));
  if (char* real = ::realpath(hooks.c_str(), nullptr)) {
    if (codex.hooks_spellings.front() != real) codex.hooks_spellings.push_back(real);
    std::free(real);
  }
  report.sections.push_back(codex_section(codex, in));
  return report;
}

}  // namespace ambrell
