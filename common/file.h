// Bounded reads of whole files and streams, and whole writes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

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

/// Writes all of `text` to descriptor `fd`; a write interrupted by a signal is retried.
/// 0 when all of it was written, else the error number: EIO for a write that makes no
/// progress, which would otherwise loop for ever.
int write_all(int fd, std::string_view text);

/// Why read_file gave nothing, for a caller that tells a person.
struct ReadFailure {
  enum class Kind {
    absent,       ///< nothing at the path, or a folder on the way is missing (ENOENT, ENOTDIR)
    not_regular,  ///< a directory, a FIFO, a device
    too_large,    ///< more than the limit, when looked at or while read
    error,        ///< any other failure to open, look at or read it
  };
  Kind kind = Kind::error;
  int error = 0;  ///< absent and error: the error number
};

/// Reads the regular file at `path` whole. Nothing when it cannot be opened or read, is not
/// a regular file, or holds more than `limit` bytes; then `why`, when given, says which.
std::optional<std::string> read_file(const std::string& path, std::size_t limit, ReadFailure* why = nullptr);

}  // namespace ambrell
