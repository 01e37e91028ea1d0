#include "process_test_util.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace ambrell::testing {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

struct Pipe {
  int read = -1, write = -1;
  Pipe() {
    int fds[2];
    if (::pipe(fds) != 0) fail("pipe");
    // Close-on-exec, so a child holds only the ends it is given (pipe2 is Linux only).
    for (int fd : fds) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  void close_read() {
    if (read >= 0) ::close(read);
    read = -1;
  }
  void close_write() {
    if (write >= 0) ::close(write);
    write = -1;
  }
};

std::vector<char*> pointers(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (const std::string& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// The child starts with SIGPIPE at its default, as an agent's child does, although this
// process ignores it: an ignored signal would otherwise be inherited across the exec.
struct DefaultSignals {
  posix_spawnattr_t attr;
  DefaultSignals() {
    posix_spawnattr_init(&attr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &set);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  }
  ~DefaultSignals() { posix_spawnattr_destroy(&attr); }
};

int exit_status(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) fail("waitpid");
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "ambrell-hook-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

Result run_process(const Launch& launch) {
  // Our side of a pipe to a child that has exited must fail with EPIPE, not kill the test.
  ::signal(SIGPIPE, SIG_IGN);
  // Runs may start from several threads at once. A pipe is close-on-exec only once fcntl
  // has run, and a child spawned in between would hold another run's ends: its input would
  // never reach end of file. So pipes are made and children spawned one run at a time.
  static std::mutex spawning;
  std::unique_lock lock(spawning);
  Pipe in, out, err;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.read, 0);
  if (launch.output == Output::closed)
    posix_spawn_file_actions_addclose(&actions, 1);
  else
    posix_spawn_file_actions_adddup2(&actions, out.write, 1);
  if (launch.error_closed)
    posix_spawn_file_actions_addclose(&actions, 2);
  else
    posix_spawn_file_actions_adddup2(&actions, err.write, 2);
  pid_t pid = -1;
  auto argv = pointers(launch.argv), envp = pointers(launch.env);
  DefaultSignals signals;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, &signals.attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  lock.unlock();
  if (spawned != 0) {
    errno = spawned;
    fail("posix_spawn " + launch.argv[0]);
  }
  in.close_read();
  out.close_write();
  err.close_write();
  // Closed before the child can have written anything: it is still waiting for its input.
  if (launch.output != Output::pipe) out.close_read();
  if (launch.error_closed) err.close_read();
  ::fcntl(in.write, F_SETFL, O_NONBLOCK);

  Result result;
  std::string_view pending = launch.input;
  if (pending.empty()) in.close_write();
  while (in.write >= 0 || out.read >= 0 || err.read >= 0) {
    pollfd fds[3] = {{in.write, POLLOUT, 0}, {out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      fail("poll");
    }
    if (fds[0].revents != 0) {
      const ssize_t n = ::write(in.write, pending.data(), pending.size());
      if (n > 0) {
        pending.remove_prefix(static_cast<std::size_t>(n));
        result.input_taken += static_cast<std::size_t>(n);
      }
      if (pending.empty() || (n < 0 && errno != EAGAIN && errno != EINTR)) in.close_write();
    }
    for (int i : {1, 2}) {
      if (fds[i].revents == 0) continue;
      char buf[65536];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      std::string& into = i == 1 ? result.out : result.err;
      if (n > 0) {
        into.append(buf, static_cast<std::size_t>(n));
      } else if (i == 1) {
        out.close_read();
      } else {
        err.close_read();
      }
    }
  }
  result.status = exit_status(pid);
  return result;
}

std::vector<std::string> sanitizer_env() {
  std::vector<std::string> env;
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  return env;
}

PeerProcess::PeerProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& log_path) {
  Pipe err;
  const int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (log < 0) fail("open " + log_path);
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, null, 0);
  posix_spawn_file_actions_adddup2(&actions, log, 1);
  posix_spawn_file_actions_adddup2(&actions, err.write, 2);
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  auto argv = pointers(all);
  DefaultSignals signals;
  const int spawned =
      ::posix_spawn(&pid_, program.c_str(), &actions, &signals.attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(log);
  ::close(null);
  if (spawned != 0) {
    errno = spawned;
    fail("posix_spawn " + program);
  }
  err.close_write();
  // The peer's one line on standard error says it is ready; end of input says it failed.
  std::string line;
  char c;
  while (line.find('\n') == std::string::npos) {
    const ssize_t n = ::read(err.read, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    line += c;
  }
  constexpr std::string_view ready = "ambrell-peer: listening on 127.0.0.1:";
  if (line.starts_with(ready)) port_ = static_cast<std::uint16_t>(std::atoi(line.c_str() + ready.size()));
  err_ = err.read;
  err.read = -1;
}

void PeerProcess::stop() {
  if (pid_ < 0) return;
  ::kill(pid_, SIGTERM);
  exit_status(pid_);
  pid_ = -1;
}

PeerProcess::~PeerProcess() {
  stop();
  if (err_ >= 0) ::close(err_);
}

std::string slurp(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

void write_file(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace ambrell::testing
