#include "peer_bridge_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bridge.h"
#include "json.h"
#include "mac.h"
#include "peer_io.h"

namespace ambrell::peer {

namespace {

std::string parent_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool fail(std::string& err, const std::string& what) {
  err = what + ": " + std::strerror(errno);
  return false;
}

// mkdir -p, owner-only for every directory it creates; existing ones are left as they are.
bool make_dirs(const std::string& dir, std::string& err) {
  for (std::size_t at = 1; at <= dir.size(); ++at) {
    if (at != dir.size() && dir[at] != '/') continue;
    const std::string prefix = dir.substr(0, at);
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return fail(err, "mkdir " + prefix);
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return fail(err, "stat " + dir);
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return fail(err, dir);
  }
  return true;
}

}  // namespace

std::string bridge_path(std::string_view home, bool dot) {
  return dot ? join_path(join_path(home, ".ambrell"), "bridge.json")
             : join_path(join_path(home, "Library/Application Support/Ambrell"), "bridge.json");
}

std::optional<std::string> fresh_secret() {
  unsigned char bytes[32];
  if (::getentropy(bytes, sizeof bytes) != 0) return std::nullopt;
  return hex(bytes);
}

std::string bridge_text(std::uint16_t port, std::string_view secret) {
  auto doc = json::Value::object();
  doc.set("port", json::Value(std::int64_t{port}));
  doc.set("secret", json::Value(secret));
  return json::write(doc) + "\n";
}

bool write_atomically(const std::string& path, std::string_view text, std::string& err) {
  const std::string dir = parent_of(path);
  if (!make_dirs(dir, err)) return false;
  std::string temp = path + ".XXXXXX";
  Fd fd(::mkstemp(temp.data()));
  if (fd.get() < 0) return fail(err, "create " + temp);
  bool ok = ::fchmod(fd.get(), 0600) == 0;
  for (std::string_view rest = text; ok && !rest.empty();) {
    const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // The data must be on disk before the name points at it, or a crash could publish an
  // empty file.
  ok = ok && ::fsync(fd.get()) == 0;
  int e = errno;
  fd.reset();
  if (ok && ::rename(temp.c_str(), path.c_str()) == 0) {
    // Make the rename itself durable.
    Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.get() >= 0) ::fsync(d.get());
    return true;
  }
  if (ok) e = errno;
  ::unlink(temp.c_str());
  errno = e;
  return fail(err, "write " + path);
}

}  // namespace ambrell::peer
