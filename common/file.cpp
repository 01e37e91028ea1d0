#include "file.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ambrell {

OwnedFd::~OwnedFd() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> read_fd(int fd, std::size_t limit) {
  std::string data;
  std::size_t have = 0;
  while (have < limit) {
    // Grow geometrically but never past the limit, so a 1 MiB cap costs 1 MiB.
    if (data.size() == have) data.resize(std::min(limit, std::max<std::size_t>(4096, have * 2)));
    const ssize_t n = ::read(fd, data.data() + have, data.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  data.resize(have);
  return data;
}

int write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;  // no progress would loop forever
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

std::optional<std::string> read_file(const std::string& path, std::size_t limit, ReadFailure* why) {
  // errno is taken at once: closing the descriptor on the way out may change it.
  auto failed = [why](ReadFailure::Kind kind, int error = 0) -> std::optional<std::string> {
    if (why != nullptr) *why = ReadFailure{kind, error};
    return std::nullopt;
  };
  OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0)
    return failed(errno == ENOENT || errno == ENOTDIR ? ReadFailure::Kind::absent : ReadFailure::Kind::error, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return failed(ReadFailure::Kind::error, errno);
  // A directory, a FIFO or a device is no file to read whole (a FIFO would block).
  if (!S_ISREG(st.st_mode)) return failed(ReadFailure::Kind::not_regular);
  if (limit != static_cast<std::size_t>(-1) && static_cast<unsigned long long>(st.st_size) > limit)
    return failed(ReadFailure::Kind::too_large);
  // One byte past the limit tells a file that grew while we read it from one that fits.
  auto data = read_fd(fd.get(), limit == static_cast<std::size_t>(-1) ? limit : limit + 1);
  if (!data) return failed(ReadFailure::Kind::error, errno);
  if (data->size() > limit) return failed(ReadFailure::Kind::too_large);
  return data;
}

}  // namespace ambrell
