// The running program's own path, as the operating system reports it. One file per
// platform implements it; nothing else here touches the platform.
#pragma once

#include <optional>
#include <string>

namespace ambrell {

/// The path the program was started under, unresolved: symbolic links and relative parts
/// stay as they were, so it matches the command text an agent was configured with.
/// Nothing when the system cannot say.
std::optional<std::string> exe_path();

}  // namespace ambrell
