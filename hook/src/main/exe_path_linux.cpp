#include "exe_path.h"

#include <sys/auxv.h>

namespace ambrell {

// AT_EXECFN is the path string that the exec call received. /proc/self/exe would resolve
// symbolic links, and then a hook reached through a link in ~/.ambrell/bin, or registered
// with Codex under that link, would no longer recognise where it was started from.
std::optional<std::string> exe_path() {
  const auto* path = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
  if (path == nullptr || *path == '\0') return std::nullopt;
  return std::string(path);
}

}  // namespace ambrell
