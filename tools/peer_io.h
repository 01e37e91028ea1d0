// Descriptors, loopback sockets and waits for the peer. Every wait also watches the
// stop signal, so a SIGINT or SIGTERM ends each connection's wait at once and the peer
// can join its threads and remove its bridge file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ambrell::peer {

/// Owns one descriptor; closes it when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() { int f = fd_; fd_ = -1; return f; }
  void reset();

 private:
  int fd_ = -1;
};

/// A pipe that becomes readable, for good, once triggered. trigger() is safe in a
/// signal handler.
class Stopper {
 public:
  Stopper();  // aborts when no pipe can be had: nothing works without it
  void trigger() const;
  bool stopped() const;
  int fd() const { return read_.get(); }

 private:
  Fd read_, write_;
};

enum class Wait { ready, timeout, stopped, failed };

/// Waits until `fd` reports one of `events` (POLLIN, POLLOUT), the stopper fires or
/// `timeout_ms` passes (negative: no time limit). Hang-up and error count as ready, so
/// the next read or write sees them.
Wait wait_for(int fd, short events, int timeout_ms, const Stopper& stop);
/// Sleeps `ms`; false when the stopper fired first.
bool pause(int ms, const Stopper& stop);

/// A listening socket on 127.0.0.1 with an ephemeral port (close-on-exec, non-blocking).
/// Nothing (an empty Fd) on failure, with the reason in `err`.
Fd listen_loopback(std::uint16_t& port, std::string& err);
/// The next connection, close-on-exec and non-blocking; an empty Fd when none is waiting.
Fd accept_from(int listener);

enum class ReadEnd { line, closed, too_long, timeout, stopped, failed };

/// Reads up to and including the first line feed, at most `limit` bytes, waiting at most
/// `timeout_ms` for each piece. `line` keeps what arrived (its line feed removed).
ReadEnd read_line(int fd, std::size_t limit, int timeout_ms, const Stopper& stop,
                  std::string& line);
/// Writes all of `bytes`, waiting at most `timeout_ms` each time the socket is full.
bool write_all(int fd, std::string_view bytes, int timeout_ms, const Stopper& stop);
/// Reads and drops whatever arrives until the other side closes, `timeout_ms` passes
/// (negative: no limit) or the stopper fires.
void drain_until_closed(int fd, int timeout_ms, const Stopper& stop);
/// Makes the next close send a reset instead of an orderly end.
void linger_zero(int fd);

}  // namespace ambrell::peer
