// The hostile peer's repertoire: for each connection one misbehaviour, chosen at random,
// and the exact bytes it answers with. Building the answer is pure, so tests can hold
// every variant against the hook's own response reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>

#include "message.h"
#include "peer_wire.h"

namespace ambrell::peer {

enum class Misbehaviour {
  stall,         ///< read the request, never answer; close when the client does
  drip,          ///< the correct answer, one byte per drip interval
  close,         ///< close right after reading the request
  reset,         ///< SO_LINGER 0 and close: the client sees a reset
  garbage,       ///< a malformed response line
  oversized,     ///< an authentic answer whose line feed lies past the client's cut-off
  invalid_utf8,  ///< an authentic answer carrying bytes that are not UTF-8
  wrong_tag,     ///< a well-formed answer whose tag is for another request or decision
  late,          ///< the correct answer, after the late delay
  correct,       ///< the correct answer, in one of the forms a client must accept
};
inline constexpr int misbehaviour_count = 10;

std::string_view name(Misbehaviour m);
/// How many forms a misbehaviour comes in (1 for those with a single form).
int variant_count(Misbehaviour m);

/// The client's cut-off for a response stream: 6 MiB and 4 KiB.
inline constexpr std::size_t response_cutoff = 6'295'552;

/// What the peer does on one connection.
struct Plan {
  Misbehaviour what = Misbehaviour::correct;
  std::string variant;               ///< the form's name, for the log
  std::optional<Decision> decision;  ///< the decision word the answer carries, if any
  /// True when `bytes` is an answer that a conforming client must accept for this request
  /// with `decision`, provided it arrives within the client's wait.
  bool authentic = false;
  std::string bytes;  ///< what to write; empty when nothing is written
};

/// The plan for misbehaviour `m` in form `variant` (0 <= variant < variant_count(m)) with
/// `decision`; `rng` feeds the forms that need random bytes.
Plan build_plan(Misbehaviour m, int variant, Decision decision, std::string_view secret,
                const Inbound& request, std::mt19937_64& rng);

/// A misbehaviour, a form and a decision, each uniformly at random.
Plan random_plan(std::string_view secret, const Inbound& request, std::mt19937_64& rng);

}  // namespace ambrell::peer
