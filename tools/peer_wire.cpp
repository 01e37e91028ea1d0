#include "peer_wire.h"

#include <algorithm>

#include "json.h"

namespace ambrell::peer {

namespace {

bool lower_hex(std::string_view s, std::size_t digits) {
  return s.size() == digits && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

std::optional<Inbound> parse_request(std::string_view line) {
  // as_written, so a repeated member is seen and refused instead of silently winning.
  const auto doc = json::parse(line, json::Order::as_written);
  if (!doc || !doc->is_object()) return std::nullopt;
  const auto& members = doc->as_object();
  if (members.size() != 4) return std::nullopt;
  const std::string* fields[4] = {};
  constexpr std::string_view names[4] = {"nonce", "kind", "body", "mac"};
  for (const auto& m : members) {
    const auto at = std::find(std::begin(names), std::end(names), m.key);
    if (at == std::end(names) || !m.value.is_string()) return std::nullopt;
    auto& slot = fields[at - std::begin(names)];
    if (slot) return std::nullopt;
    slot = &m.value.as_string();
  }
  Inbound in;
  if (*fields[1] == word(Kind::event)) {
    in.kind = Kind::event;
  } else if (*fields[1] == word(Kind::permission)) {
    in.kind = Kind::permission;
  } else {
    return std::nullopt;
  }
  in.nonce = *fields[0];
  in.body = *fields[2];
  in.mac = *fields[3];
  return in;
}

bool verifies(std::string_view secret, const Inbound& request) {
  // The hook writes lower case only; anything else means a hook that breaks the format.
  if (!lower_hex(request.nonce, 32) || !lower_hex(request.mac, 64)) return false;
  const auto sent = tag_of_hex(request.mac);
  return sent && same_tag(*sent, request_tag(secret, request.nonce, request.kind, request.body));
}

std::string response_line(std::string_view secret, std::string_view request_mac,
                          Decision decision) {
  auto doc = json::Value::object();
  doc.set("decision", json::Value(word(decision)));
  doc.set("mac", json::Value(hex(response_tag(secret, request_mac, decision))));
  auto line = json::write(doc);
  line += '\n';
  return line;
}

}  // namespace ambrell::peer
