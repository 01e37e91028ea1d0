// ambrell-peer: a reference desktop application for the bridge. It publishes a bridge
// file with a fresh secret, listens on 127.0.0.1, checks each request and answers it by
// the policy given on its command line. Tests, the demo and the soak run it.
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>

#include "peer_bridge_file.h"
#include "peer_io.h"
#include "peer_server.h"

namespace {

using namespace ambrell::peer;

constexpr char usage[] =
    "usage: ambrell-peer (--home DIR [--dot] | --bridge-file PATH)\n"
    "                    [--policy allow|deny|none|silent|ask|hostile] [--seed N]\n"
    "                    [--late-ms N] [--stall-ms N] [--drip-ms N] [--bodies FILE]\n";

const Stopper* stopper = nullptr;  // set once before the handlers go in

// Runs in signal context, so it does nothing beyond trigger, which is a single write to the pipe.
void on_stop(int) { stopper->trigger(); }

// Accepts the text only if from_chars uses all of it: "50" passes, while "50ms" stops at the m and
// fails. Empty text, a leading space or plus sign and values out of range for T fail too, and so
// does a minus sign when T is unsigned.
template <class T>
bool number(const char* text, T& out) {
  const std::string_view s(text);
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

struct Args {
  Options options;
  std::string home, bridge_file, bodies;
  // have_home is kept apart from home, so that an empty DIR still counts as given.
  bool dot = false, have_home = false;
};

// Returns false on the first bad flag or value, and main then prints the usage and exits with 2.
// When a flag is repeated, the last value wins.
bool parse_args(int argc, char** argv, Args& a) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (flag == "--dot") {
      a.dot = true;
      continue;
    }
    // Every flag except --dot takes a value, so one standing last on the command line is an error.
    if (i + 1 >= argc) return false;
    const char* value = argv[++i];
    bool ok = true;
    if (flag == "--home") {
      a.home = value;
      a.have_home = true;
    } else if (flag == "--bridge-file") {
      a.bridge_file = value;
    } else if (flag == "--bodies") {
      a.bodies = value;
    } else if (flag == "--policy") {
      const auto p = policy_named(value);
      ok = p.has_value();
      if (ok) a.options.policy = *p;
    } else if (flag == "--seed") {
      ok = number(value, a.options.seed);
    } else if (flag == "--late-ms") {
      ok = number(value, a.options.late_ms) && a.options.late_ms >= 0;
    } else if (flag == "--stall-ms") {
      ok = number(value, a.options.stall_ms) && a.options.stall_ms >= 0;
    } else if (flag == "--drip-ms") {
      ok = number(value, a.options.drip_ms) && a.options.drip_ms >= 0;
    } else {
      ok = false;
    }
    if (!ok) return false;
  }
  // At least one way to locate the bridge file is required. If both are given, main uses the
  // explicit path.
  return a.have_home || !a.bridge_file.empty();
}

// Returns the exit status, so main can report and leave in one statement.
int fail(const std::string& what) {
  std::fprintf(stderr, "ambrell-peer: %s\n", what.c_str());
  return 1;
}

// Owns an stdio stream.
struct File {
  std::FILE* f = nullptr;
  ~File() {
    if (f) std::fclose(f);
  }
};

}  // namespace

int main(int argc, char** argv) {
  Args a;
  if (!parse_args(argc, argv, a)) {
    std::fputs(usage, stderr);
    return 2;
  }
  const std::string path = a.bridge_file.empty() ? bridge_path(a.home, a.dot) : a.bridge_file;

  // A client that hangs up must show up as a failed write, not kill the peer.
  std::signal(SIGPIPE, SIG_IGN);
  // Static storage keeps the stopper alive beyond main's own locals, since the handlers stay
  // installed and reach it through the pointer. The pointer must be set before sigaction is
  // called.
  static const Stopper stop;
  stopper = &stop;
  // The braces leave sa_flags at 0, without SA_RESTART, so interrupted calls may return EINTR; the
  // loops in peer_io.cpp retry on it.
  struct sigaction sa {};
  sa.sa_handler = on_stop;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  // Stays empty for the other policies, which never prompt.
  Fd tty;
  if (a.options.policy == Policy::ask) {
    tty = Fd(::open("/dev/tty", O_RDWR | O_CLOEXEC));
    if (tty.get() < 0) return fail(std::string("--policy ask needs a terminal: /dev/tty: ") +
                                   std::strerror(errno));
  }
  File bodies;
  if (!a.bodies.empty() && !(bodies.f = std::fopen(a.bodies.c_str(), "a")))
    return fail(a.bodies + ": " + std::strerror(errno));

  const auto secret = fresh_secret();
  if (!secret) return fail(std::string("the system random source is unavailable: ") +
                           std::strerror(errno));
  std::uint16_t port = 0;
  std::string err;
  const Fd listener = listen_loopback(port, err);
  if (listener.get() < 0) return fail(err);
  // Published only once the socket is listening and everything else that can fail at startup has
  // succeeded. A client that finds the file can connect at once, and no earlier failure leaves a
  // file behind.
  if (!write_atomically(path, bridge_text(port, *secret), err)) return fail(err);

  // Goes to stderr because stdout carries the JSON line for each request.
  std::fprintf(stderr, "ambrell-peer: listening on 127.0.0.1:%u\n", unsigned{port});
  std::fflush(stderr);
  // Blocks until the stopper fires and joins the connection threads before it returns, so the
  // secret, terminal and bodies stream outlive their users.
  serve(a.options, *secret, listener, stop, tty, bodies.f);

  // A file that is already gone counts as removed, so ENOENT is not a failure.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return fail("remove " + path + ": " + std::strerror(errno));
  return 0;
}
