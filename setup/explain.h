// `ambrell-setup explain`: what the hook would do with one event, told without sending
// anything. The decision is the hook's own: parse_event, route_for and body_of.
#pragma once

#include <string>
#include <string_view>

#include "environment.h"

namespace ambrell {

struct Explanation {
  std::string text;
  bool sent = false;  ///< true when the hook would deliver something
};

/// `input` is standard input as the hook reads it (up to one byte past its limit), `hook`
/// the program whose path decides the bridge file and Codex's registration.
Explanation explain(std::string_view mode, std::string_view input, const std::string& hook,
                    const Environment& env);

}  // namespace ambrell
