#include "setup_files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file.h"

namespace ambrell {

TextFile read_text(const std::string& path, std::size_t limit) {
  TextFile out{path, FileState::unreadable, {}, {}};
  const OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) out.state = FileState::absent;
    out.problem = std::strerror(errno);
    return out;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    out.problem = std::strerror(errno);
    return out;
  }
  if (!S_ISREG(st.st_mode)) {
    out.problem = "not a regular file";
    return out;
  }
  const std::string too_large = "larger than " + std::to_string(limit) + " bytes";
  if (static_cast<unsigned long long>(st.st_size) > limit) {
    out.problem = too_large;
    return out;
  }
  // One byte past the limit tells a file that grew while it was read.
  auto text = read_fd(fd.get(), limit + 1);
  if (!text || text->size() > limit) {
    out.problem = text ? too_large : std::strerror(errno);
    return out;
  }
  out.state = FileState::present;
  out.text = std::move(*text);
  return out;
}

JsonFile read_json(const std::string& path, json::Order order) {
  JsonFile out{read_text(path), std::nullopt, {}};
  if (out.file.state != FileState::present) return out;
  out.doc = json::parse(out.file.text, order);
  if (!out.doc) out.problem = "not valid JSON";
  return out;
}

std::string file_problem(const JsonFile& file) {
  if (file.file.state == FileState::unreadable) return file.file.path + ": " + file.file.problem;
  if (file.file.state == FileState::present && !file.doc) return file.file.path + ": " + file.problem;
  return {};
}

std::string absolute_path(const std::string& path, const std::string& cwd) {
  const std::string joined = !path.empty() && path.front() == '/' ? path : cwd + "/" + path;
  std::string out;
  std::size_t at = 0;
  while (at < joined.size()) {
    const std::size_t slash = joined.find('/', at);
    const std::size_t end = slash == std::string::npos ? joined.size() : slash;
    const std::string_view part = std::string_view(joined).substr(at, end - at);
    if (!part.empty() && part != ".") {
      out += '/';
      out += part;
    }
    at = end + 1;
  }
  return out.empty() ? "/" : out;
}

}  // namespace ambrell
