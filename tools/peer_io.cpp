/*
 * Gives the peer its descriptor ownership, stop signal and socket calls. Sockets are non-blocking:
 * the read, write and drain loops try the call first and turn to wait_for only when it would
 * block. wait_for polls the stopper's pipe beside the socket, so one trigger wakes every waiting
 * thread.
 */
#include "peer_io.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace ambrell::peer {

namespace {

bool set_flags(int fd) {
  return ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0 &&
         ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) == 0;
}

using Clock = std::chrono::steady_clock;

// Rounds up, so 0.4 ms left gives 1 and not 0. A result of 0 therefore means the deadline has
// passed, and poll is not called over and over with a zero timeout just before it.
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    reset();
    // Taking the descriptor with release leaves the source at -1, so just one object closes it.
    fd_ = o.release();
  }
  return *this;
}

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Stopper::Stopper() {
  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  read_ = Fd(fds[0]);
  write_ = Fd(fds[1]);
  // Non-blocking ends matter for trigger: a write to a full pipe must fail at once and not hang a
  // signal handler.
  if (!set_flags(fds[0]) || !set_flags(fds[1])) std::abort();
}

void Stopper::trigger() const {
  // A handler can run between a failed call and the check of its errno, so the interrupted code
  // must find the value unchanged.
  const int saved = errno;
  const char b = 1;
  // One byte is enough and stays unread: the pipe remains readable for every waiter.
  [[maybe_unused]] auto n = ::write(write_.get(), &b, 1);
  errno = saved;
}

bool Stopper::stopped() const {
  pollfd p{fd(), POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

Wait wait_for(int fd, short events, int timeout_ms, const Stopper& stop) {
  // The deadline is fixed once, so retries after a signal do not lengthen the wait.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    pollfd p[2] = {{stop.fd(), POLLIN, 0}, {fd, events, 0}};
    const int n = ::poll(p, 2, timeout_ms < 0 ? -1 : remaining_ms(deadline));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Wait::failed;
    }
    // The stopper is checked first and wins when both descriptors are ready.
    if (p[0].revents) return Wait::stopped;
    if (p[1].revents) return Wait::ready;
    if (timeout_ms >= 0 && remaining_ms(deadline) == 0) return Wait::timeout;
  }
}

bool pause(int ms, const Stopper& stop) {
  // A zero or negative pause does not sleep but still reports a stop that has already fired.
  if (ms <= 0) return !stop.stopped();
  pollfd p{stop.fd(), POLLIN, 0};
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const int left = remaining_ms(deadline);
    if (left == 0) return true;
    const int n = ::poll(&p, 1, left);
    if (n > 0) return false;
    if (n < 0 && errno != EINTR) return !stop.stopped();
  }
}

Fd listen_loopback(std::uint16_t& port, std::string& err) {
  Fd s(::socket(AF_INET, SOCK_STREAM, 0));
  if (s.get() < 0 || !set_flags(s.get())) {
    err = std::string("socket: ") + std::strerror(errno);
    return {};
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(s.get(), SOMAXCONN) != 0) {
    err = std::string("listen on 127.0.0.1: ") + std::strerror(errno);
    return {};
  }
  // Port 0 let the system choose, so the real port has to be read back from the bound socket.
  socklen_t len = sizeof addr;
  if (::getsockname(s.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    err = std::string("getsockname: ") + std::strerror(errno);
    return {};
  }
  port = ntohs(addr.sin_port);
  return s;
}

Fd accept_from(int listener) {
  for (;;) {
    Fd c(::accept(listener, nullptr, nullptr));
    if (c.get() >= 0) {
      if (!set_flags(c.get())) return {};
      return c;
    }
    // The failed Fd holds -1 and closes nothing, so errno still carries accept's reason. serve
    // reads it to tell an empty queue from a real failure.
    if (errno != EINTR) return {};
  }
}

// Meant for one line per connection: bytes that arrive in the same piece after the line feed are
// dropped.
ReadEnd read_line(int fd, std::size_t limit, int timeout_ms, const Stopper& stop,
                  std::string& line) {
  line.clear();
  char buf[8192];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      const auto* end = static_cast<const char*>(std::memchr(buf, '\n', static_cast<std::size_t>(n)));
      const std::size_t take = end ? static_cast<std::size_t>(end - buf) : static_cast<std::size_t>(n);
      // The piece that would cross the limit is not appended. With a limit of 10 and 8 bytes held,
      // a piece of 3 gives too_long and line keeps the 8.
      if (line.size() + take > limit) return ReadEnd::too_long;
      line.append(buf, take);
      if (end) return ReadEnd::line;
      continue;
    }
    if (n == 0) return ReadEnd::closed;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return ReadEnd::failed;
    // The full timeout starts again for each wait, so a slow sender that keeps sending is not cut
    // off by it.
    switch (wait_for(fd, POLLIN, timeout_ms, stop)) {
      case Wait::ready: break;
      case Wait::timeout: return ReadEnd::timeout;
      case Wait::stopped: return ReadEnd::stopped;
      case Wait::failed: return ReadEnd::failed;
    }
  }
}

// Empty input returns true without touching the socket, so plans that write nothing can pass
// through here.
bool write_all(int fd, std::string_view bytes, int timeout_ms, const Stopper& stop) {
  while (!bytes.empty()) {
    // SIGPIPE is ignored for the whole peer, so a closed client shows up as EPIPE here.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), 0);
    if (n > 0) {
      // send may take only part of the bytes; the view shrinks to the rest and the loop goes on.
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (wait_for(fd, POLLOUT, timeout_ms, stop) != Wait::ready) return false;
  }
  return true;
}

void drain_until_closed(int fd, int timeout_ms, const Stopper& stop) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) continue;
    if (n == 0) return;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return;
    // Unlike read_line, the waits here share one deadline, so each gets only the time still left.
    const int left = timeout_ms < 0 ? -1 : remaining_ms(deadline);
    if (left == 0 || wait_for(fd, POLLIN, left, stop) != Wait::ready) return;
  }
}

void linger_zero(int fd) {
  linger l{};
  l.l_onoff = 1;
  // With lingering on and a time of zero, close also discards data that has not been sent yet.
  l.l_linger = 0;
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

}  // namespace ambrell::peer
