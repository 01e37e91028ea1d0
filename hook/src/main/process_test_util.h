// Test helpers for black-box runs: a scoped temporary directory, one run of a program with
// given arguments, environment and standard input, and the reference desktop peer as a
// child process that says when it listens.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ambrell::testing {

/// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

/// What is on the other end of the program's standard output.
enum class Output {
  pipe,         ///< a pipe we read
  closed_pipe,  ///< a pipe whose reading end is already closed (writes fail with EPIPE)
  closed,       ///< no descriptor 1 at all (writes fail with EBADF)
};

struct Launch {
  std::vector<std::string> argv;  ///< argv[0] is the path executed, exactly as given
  std::vector<std::string> env;   ///< NAME=value, the whole environment
  std::string input;              ///< standard input, then end of input
  Output output = Output::pipe;
  bool error_closed = false;      ///< start with no descriptor 2 at all
};

struct Result {
  int status = -1;  ///< exit status, or 128 plus the signal that ended it
  std::string out, err;
  /// Input bytes that went into the pipe before the program exited: short of the whole
  /// input (by at least the pipe's capacity less what it read) when it stopped reading.
  std::size_t input_taken = 0;
};

/// Runs the program to its end, feeding its input while collecting both outputs. Several
/// threads may run programs at once.
Result run_process(const Launch& launch);

/// The sanitizer settings of the test's own environment, to pass on to a child.
std::vector<std::string> sanitizer_env();

/// The reference desktop peer, started with `args` and its log (standard output) in
/// `log_path`; the constructor returns once the peer listens.
class PeerProcess {
 public:
  PeerProcess(const std::string& program, const std::vector<std::string>& args,
              const std::string& log_path);
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  std::uint16_t port() const { return port_; }
  bool listening() const { return port_ != 0; }
  /// Stops the peer (SIGTERM) and waits for it; afterwards its files are complete.
  void stop();

 private:
  pid_t pid_ = -1;
  int err_ = -1;  // the peer's standard error, kept open so it never writes into a closed pipe
  std::uint16_t port_ = 0;
};

/// The whole file, or an empty string when there is none.
std::string slurp(const std::string& path);
void write_file(const std::string& path, const std::string& text);

}  // namespace ambrell::testing
