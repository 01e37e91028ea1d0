// The two environment variables the hook reads, taken once at the start of a run so the
// run logic can be driven with any environment (tests, fuzzers).
#pragma once

#include <cstdlib>

namespace ambrell {

struct Environment {
  const char* home = nullptr;        ///< HOME; nullptr when unset
  const char* codex_home = nullptr;  ///< CODEX_HOME; nullptr when unset
};

/// The running process's own values.
inline Environment process_environment() {
  return {std::getenv("HOME"), std::getenv("CODEX_HOME")};
}

}  // namespace ambrell
