// A desktop side of our own for tests that want to see or spoil one exchange on the wire:
// a loopback listener on an ephemeral port whose thread takes one connection and hands it
// to the test. The bridge library's tests and the black-box runs of the program share it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>

namespace ambrell::loopback {

// Owns one descriptor.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// A loopback socket bound to an ephemeral port; `backlog` < 0: bound but not listening.
inline Fd bound_socket(int backlog, std::uint16_t* port) {
  Fd fd(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  if (backlog >= 0) {
    EXPECT_EQ(::listen(fd.get(), backlog), 0);
  }
  socklen_t len = sizeof addr;
  EXPECT_EQ(::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
  *port = ntohs(addr.sin_port);
  return fd;
}

// The request line (through its line feed) or whatever arrived before the end.
inline std::string read_request(int fd) {
  std::string got;
  char block[4096];
  while (got.find('\n') == std::string::npos) {
    const ssize_t n = ::recv(fd, block, sizeof block, 0);
    if (n <= 0) break;
    got.append(block, static_cast<std::size_t>(n));
  }
  return got;
}

// The desktop application's side of one exchange, as the tests want it to behave. It
// listens before the constructor returns, so the hook's connect succeeds at once (the
// backlog holds the connection); its thread accepts one connection and runs `behave`.
// The destructor waits for `behave` to finish, so what it recorded is complete after.
class Peer {
 public:
  using Behaviour = std::function<void(int fd)>;
  explicit Peer(Behaviour behave) {
    listener_ = bound_socket(1, &port_);
    int p[2];
    EXPECT_EQ(::pipe(p), 0);
    stop_read_ = Fd(p[0]);
    stop_write_ = Fd(p[1]);
    thread_ = std::thread([this, behave] {
      pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {stop_read_.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) <= 0 || !(fds[0].revents & POLLIN)) return;
      Fd conn(::accept(listener_.get(), nullptr, nullptr));
      if (conn.get() >= 0) behave(conn.get());
    });
  }
  ~Peer() {
    // Wakes the thread if the hook never connected.
    EXPECT_EQ(::write(stop_write_.get(), "x", 1), 1);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  Fd listener_, stop_read_, stop_write_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace ambrell::loopback
