#include "cli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "environment.h"
#include "exe_path.h"
#include "explain.h"
#include "file.h"
#include "run.h"
#include "setup_files.h"
#include "shell_words.h"
#include "utf8.h"

namespace ambrell {

namespace {

constexpr std::string_view usage =
    "usage: ambrell-setup check [--hook PATH] [--json]\n"
    "       ambrell-setup register claude|codex [--hook PATH]\n"
    "       ambrell-setup unregister claude|codex [--hook PATH]\n"
    "       ambrell-setup explain MODE [--hook PATH] < event.json\n";

struct Options {
  std::string command;
  std::vector<std::string> words;  // what follows the command that is no option
  std::optional<std::string> hook;
  bool json = false;
};

// Each step below gives false, with the message for standard error in `err`, on a usage
// error or a file that cannot be used.
bool fail(std::string* err, std::string message) {
  *err = std::move(message);
  return false;
}

bool parse(int argc, char** argv, Options* o, std::string* err) {
  if (argc < 2) return fail(err, "no command");
  o->command = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--hook") {
      if (i + 1 >= argc) return fail(err, "--hook needs a path");
      o->hook = argv[++i];
    } else if (arg == "--json" && o->command == "check") {
      o->json = true;
    } else if (arg.starts_with("-")) {
      return fail(err, "unknown option " + std::string(arg));
    } else {
      o->words.emplace_back(arg);
    }
  }
  return true;
}

bool expect_words(const Options& o, std::size_t n, const char* what, std::string* err) {
  if (o.words.size() < n) return fail(err, std::string("missing ") + what);
  if (o.words.size() > n) return fail(err, "unexpected " + o.words[n]);
  return true;
}

bool current_folder(std::string* cwd, std::string* err) {
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE || buffer.size() > (1u << 20)) return fail(err, "cannot tell the current folder");
    buffer.resize(buffer.size() * 2);
  }
  *cwd = buffer.data();
  return true;
}

// The hook program the command is about: --hook, or ambrell-hook beside this program.
bool hook_path(const Options& o, const std::string& cwd, std::string* path, std::string* err) {
  if (o.hook) {
    *path = absolute_path(*o.hook, cwd);
  } else {
    const auto self = exe_path();
    if (!self) return fail(err, "cannot tell where ambrell-setup is; name the hook with --hook PATH");
    const std::string here = absolute_path(*self, cwd);
    *path = here.substr(0, here.rfind('/') + 1) + "ambrell-hook";
  }
  if (!utf8::valid(*path)) return fail(err, "the hook's path is not UTF-8, which no agent's configuration can hold");
  struct stat st {};
  if (::stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(path->c_str(), X_OK) != 0)
    return fail(err, "no program at " + *path + (o.hook ? "" : "; name the hook with --hook PATH"));
  return true;
}

bool input_for(const Options& o, CheckInput* in, std::string* err) {
  in->env = process_environment();
  if (in->env.home == nullptr) return fail(err, "HOME is not set; the hook needs it to find its bridge file");
  if (!current_folder(&in->cwd, err) || !hook_path(o, in->cwd, &in->hook, err)) return false;
  if (o.hook) in->hook_option = " --hook " + *shell_quoted(in->hook);
  return true;
}

void print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

int run_check(const Options& o, std::string* err) {
  CheckInput in;
  if (!expect_words(o, 0, "", err) || !input_for(o, &in, err)) return 2;
  const Report report = check(in);
  print(o.json ? render_json(report)
               : render_text(report, ::isatty(STDOUT_FILENO) && std::getenv("NO_COLOR") == nullptr));
  return works(report) ? 0 : 1;
}

int run_explain(const Options& o, std::string* err) {
  CheckInput in;
  if (!expect_words(o, 1, "the mode word", err) || !input_for(o, &in, err)) return 2;
  const auto input = read_fd(STDIN_FILENO, max_input + 1);
  if (!input) {
    fail(err, "cannot read the event from standard input");
    return 2;
  }
  const Explanation e = explain(o.words[0], *input, in.hook, in.env);
  print(e.text);
  return e.sent ? 0 : 1;
}

}  // namespace

int setup_main(int argc, char** argv) {
  Options o;
  std::string err;
  int status = 2;
  if (parse(argc, argv, &o, &err)) {
    if (o.command == "check") {
      status = run_check(o, &err);
    } else if (o.command == "explain") {
      status = run_explain(o, &err);
    } else if (o.command == "help" || o.command == "--help" || o.command == "-h") {
      print(std::string(usage));
      return 0;
    } else {
      err = "unknown command " + o.command;
    }
  }
  if (status == 2) {
    std::string text = "ambrell-setup: " + err + "\n" + std::string(usage);
    std::fwrite(text.data(), 1, text.size(), stderr);
  }
  return status;
}

}  // namespace ambrell
