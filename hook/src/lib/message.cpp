#include "message.h"

#include <sys/types.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "json.h"
#include "mac.h"
#include "record.h"

namespace ambrell {

std::string_view word(Kind kind) {
  switch (kind) {
    case Kind::permission: return "permission";
    case Kind::event: return "event";
  }
  return "event";
}

std::string_view word(Decision decision) {
  switch (decision) {
    case Decision::allow: return "allow";
    case Decision::deny: return "deny";
    case Decision::none: return "none";
  }
  return "none";
}

namespace {

// Without fresh random bytes there is no request worth sending, and the run must say why.
[[noreturn]] void random_source_failed(int err) {
  std::string message = "the system random source is unavailable: ";
  message += std::strerror(err);
  message += '\n';
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fflush(stderr);
  // _Exit: nothing buffered for standard output may reach the agent on this path.
  std::_Exit(101);
}

std::optional<Decision> decision_named(std::string_view w) {
  if (w == "allow") return Decision::allow;
  if (w == "deny") return Decision::deny;
  if (w == "none") return Decision::none;
  return std::nullopt;
}

// "allow", or the same word as the single member of an object whose value is null.
std::optional<Decision> decision_of(const json::Value& v) {
  if (v.is_string()) return decision_named(v.as_string());
  if (v.is_object()) {
    const json::Object& members = v.as_object();
    if (members.size() == 1 && members[0].value.is_null()) return decision_named(members[0].key);
  }
  return std::nullopt;
}

int system_entropy(void* buffer, std::size_t size) { return ::getentropy(buffer, size); }

}  // namespace

Tag request_tag(std::string_view secret, std::string_view nonce, Kind kind,
                std::string_view body) {
  return hmac_of(secret, {request_label, nonce, word(kind), body});
}

Tag response_tag(std::string_view secret, std::string_view request_mac, Decision decision) {
  return hmac_of(secret, {response_label, request_mac, word(decision)});
}

Request make_request(std::string_view secret, Kind kind, std::string body) {
  return make_request(secret, kind, std::move(body), system_entropy);
}

Request make_request(std::string_view secret, Kind kind, std::string body, Entropy entropy) {
  std::array<unsigned char, 16> nonce;
  // The source hands out at most 256 bytes a call.
  for (std::size_t at = 0; at < nonce.size();) {
    const std::size_t n = std::min<std::size_t>(256, nonce.size() - at);
    errno = 0;
    if (entropy(nonce.data() + at, n) != 0) random_source_failed(errno);
    at += n;
  }
  return make_request(secret, kind, std::move(body), nonce);
}

Request make_request(std::string_view secret, Kind kind, std::string body,
                     std::span<const unsigned char, 16> nonce) {
  Request request;
  request.nonce = hex(nonce);
  request.kind = kind;
  request.body = std::move(body);
  request.mac = hex(request_tag(secret, request.nonce, kind, request.body));
  return request;
}

std::string request_line(const Request& request) {
  std::string line;
  line.reserve(request.body.size() + 160);
  line += "{\"nonce\":";
  json::write_string(line, request.nonce);
  line += ",\"kind\":";
  json::write_string(line, word(request.kind));
  line += ",\"body\":";
  json::write_string(line, request.body);
  line += ",\"mac\":";
  json::write_string(line, request.mac);
  line += "}\n";
  return line;
}

bool Response::answers(std::string_view secret, std::string_view request_mac) const {
  // Odd length, a non-digit or another length than a tag's: no tag at all.
  const auto received = tag_of_hex(mac);
  return received && same_tag(*received, response_tag(secret, request_mac, decision));
}

std::optional<Response> read_response(std::string_view line) {
  const auto doc = json::parse(line, json::Order::as_written);
  if (!doc) return std::nullopt;
  const auto fields = record_fields(*doc, "decision", "mac");
  if (!fields) return std::nullopt;
  const auto decision = decision_of(*(*fields)[0]);
  const json::Value& mac = *(*fields)[1];
  if (!decision || !mac.is_string()) return std::nullopt;
  return Response{*decision, mac.as_string()};
}

}  // namespace ambrell
