// Bounded reads of whole files and streams.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace ambrell {

/// Owns one file descriptor (or none, -1) and closes it when it goes.
class OwnedFd {
 public:
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd();
  int get() const { return fd_; }

 private:
  int fd_;
};

/// Reads descriptor `fd` until end of input or until `limit` bytes have arrived, whichever
/// comes first; a read interrupted by a signal is retried. Nothing on a read error.
std::optional<std::string> read_fd(int fd, std::size_t limit);

/// Reads the regular file at `path` whole. Nothing when it cannot be opened or read, is not
/// a regular file, or holds more than `limit` bytes.
std::optional<std::string> read_file(const std::string& path, std::size_t limit);

}  // namespace ambrell
