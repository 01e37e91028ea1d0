#include "exe_path.h"

#include <mach-o/dyld.h>

#include <cstdint>
#include <cstring>

namespace ambrell {

// _NSGetExecutablePath gives the path the program was executed under, without resolving
// symbolic links; that is the text Codex's hook configuration names.
std::optional<std::string> exe_path() {
  std::uint32_t size = 0;
  ::_NSGetExecutablePath(nullptr, &size);  // fails, and says how much room it needs
  if (size == 0) return std::nullopt;
  std::string path(size, '\0');
  if (::_NSGetExecutablePath(path.data(), &size) != 0) return std::nullopt;
  path.resize(std::strlen(path.c_str()));
  if (path.empty()) return std::nullopt;
  return path;
}

}  // namespace ambrell
