// The reference desktop peer's server: accepts bridge connections on its loopback
// listener, one thread each, checks every request and answers it by the chosen policy,
// and logs one JSON line per request on standard output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "peer_io.h"

namespace ambrell::peer {

enum class Policy { allow, deny, none, silent, ask, hostile };
std::optional<Policy> policy_named(std::string_view word);

struct Options {
  Policy policy = Policy::allow;
  std::uint64_t seed = 1;  ///< hostile: connection n's choice depends on (seed, n) only
  /// Hostile "late": how long before the correct answer goes out. The default lies past
  /// an event's 2 s wait and well inside a permission request's 115 s.
  int late_ms = 2500;
  /// Hostile "stall" and policy silent: close the connection after this long; 0 keeps it
  /// open until the client closes it.
  int stall_ms = 0;
  int drip_ms = 50;  ///< hostile "drip": pause between two bytes
};

/// Serves until `stop` fires, then ends every connection's wait and joins them all.
/// `tty` (policy ask) is where permission prompts go; `bodies`, if given, receives each
/// verified request's body as one line.
void serve(const Options& options, std::string_view secret, const Fd& listener,
           const Stopper& stop, const Fd& tty, std::FILE* bodies);

}  // namespace ambrell::peer
