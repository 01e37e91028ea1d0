// The desktop side of the bridge messages: reading the hook's request line, checking its
// tag, and writing the authenticated response line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mac.h"
#include "message.h"

namespace ambrell::peer {

/// A request line as received, before its tag is checked.
struct Inbound {
  std::string nonce;
  Kind kind = Kind::event;
  std::string body;
  std::string mac;
};

/// Reads one request line (its line feed, if any, already removed): a JSON object with
/// exactly the string members "nonce", "kind", "body" and "mac", each once, and the kind
/// "event" or "permission". Nothing for any other form.
std::optional<Inbound> parse_request(std::string_view line);

/// True when the request's tag is request_tag(secret, nonce, kind, body),
/// written as the 64 lower-case hex digits the hook sends, and the nonce is 32 lower-case
/// hex digits. The tag is compared in constant time.
bool verifies(std::string_view secret, const Inbound& request);

/// {"decision":"<word>","mac":"<hex tag>"} and a line feed.
std::string response_line(std::string_view secret, std::string_view request_mac,
                          Decision decision);

}  // namespace ambrell::peer
