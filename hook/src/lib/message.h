// The two bridge messages: the request line the hook writes and the response line the
// desktop application answers with, each authenticated with the bridge secret.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "mac.h"

namespace ambrell {

enum class Kind { permission, event };
enum class Decision { allow, deny, none };

/// The wire and MAC words: "permission", "event"; "allow", "deny", "none".
std::string_view word(Kind kind);
std::string_view word(Decision decision);

struct Request {
  std::string nonce;  ///< 32 lower-case hex digits
  Kind kind = Kind::event;
  std::string body;   ///< compact JSON, carried unchanged
  std::string mac;    ///< 64 lower-case hex digits
};

/// The request tag: over the request label, the nonce text, the kind word and the body.
Tag request_tag(std::string_view secret, std::string_view nonce, Kind kind,
                std::string_view body);
/// The response tag: over the response label, the request's tag text as sent and the
/// decision word.
Tag response_tag(std::string_view secret, std::string_view request_mac, Decision decision);

/// Builds a request around 16 fresh bytes from the system's random source. A failing
/// source ends the process with status 101 and a diagnostic on standard error.
Request make_request(std::string_view secret, Kind kind, std::string body);
/// The random source's shape, that of getentropy: fills `size` bytes (at most 256) and
/// gives 0, or gives -1 with errno set.
using Entropy = int (*)(void* buffer, std::size_t size);
/// The same drawing the nonce from `entropy`, so that a failing source can be exercised.
Request make_request(std::string_view secret, Kind kind, std::string body, Entropy entropy);
/// The same with a given nonce, for tests and the documented example.
Request make_request(std::string_view secret, Kind kind, std::string body,
                     std::span<const unsigned char, 16> nonce);

/// {"nonce":..,"kind":..,"body":..,"mac":..} and a line feed.
std::string request_line(const Request& request);

struct Response {
  Decision decision = Decision::none;
  std::string mac;  ///< as received

  /// True when `mac` is the authentic tag over this decision for the request whose tag
  /// text is `request_mac`. Compares all 32 bytes in constant time.
  bool answers(std::string_view secret, std::string_view request_mac) const;
};

/// Reads one response line's text; nothing when it is not a valid response record.
std::optional<Response> read_response(std::string_view line);

}  // namespace ambrell
