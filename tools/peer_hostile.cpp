#include "peer_hostile.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "json.h"
#include "mac.h"

namespace ambrell::peer {

namespace {

using Names = std::span<const std::string_view>;

constexpr std::string_view single[] = {"plain"};
constexpr std::string_view correct_forms[] = {
    "plain", "upper_hex", "crlf", "spaced", "reordered_extra", "array", "decision_object",
    "two_lines"};
constexpr std::string_view garbage_forms[] = {
    "random_text",  "empty_line",  "no_line_feed", "repeated_mac",   "repeated_decision",
    "capital_word", "trailing_text", "missing_mac", "number_mac",     "nul_after",
    "byte_order_mark", "too_deep"};
constexpr std::string_view utf8_forms[] = {"overlong", "surrogate", "above_max",
                                           "stray_continuation", "truncated", "ff_byte"};
constexpr std::string_view tag_forms[] = {
    "other_decision", "over_nonce", "other_request", "request_label", "other_secret",
    "short_62",       "long_66",    "odd_63",        "non_hex",       "over_raw_bytes",
    "empty_mac"};
constexpr std::string_view oversized_forms[] = {"line_feed_past_cutoff", "no_line_feed"};

Names forms(Misbehaviour m) {
  switch (m) {
    case Misbehaviour::correct: return correct_forms;
    case Misbehaviour::garbage: return garbage_forms;
    case Misbehaviour::invalid_utf8: return utf8_forms;
    case Misbehaviour::wrong_tag: return tag_forms;
    case Misbehaviour::oversized: return oversized_forms;
    default: return single;
  }
}

std::string quoted(std::string_view s) {
  std::string out;
  json::write_string(out, s);
  return out;
}

// {"decision":<decision>,"mac":<mac>} from already-encoded JSON values, so forms that
// break the record can still be spelled out member by member.
std::string record(std::string_view decision, std::string_view mac, std::string_view extra = {}) {
  std::string out = "{\"decision\":";
  out += decision;
  out += ",\"mac\":";
  out += mac;
  out += extra;
  out += '}';
  return out;
}

std::string random_hex(std::mt19937_64& rng, std::size_t bytes) {
  std::string raw(bytes, '\0');
  for (auto& c : raw) c = static_cast<char>(rng());
  return hex({reinterpret_cast<const unsigned char*>(raw.data()), raw.size()});
}

Decision other_than(Decision d, std::mt19937_64& rng) {
  constexpr Decision all[] = {Decision::allow, Decision::deny, Decision::none};
  Decision o = d;
  while (o == d) o = all[rng() % 3];
  return o;
}

std::string tagged(std::string_view decision_word, const Tag& tag) {
  return record(quoted(decision_word), quoted(hex(tag)));
}

std::string correct_form(int v, std::string_view word_text, const std::string& mac) {
  const std::string plain = record(quoted(word_text), quoted(mac));
  switch (v) {
    case 0: return plain + "\n";
    case 1: {
      std::string upper = mac;
      for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return record(quoted(word_text), quoted(upper)) + "\n";
    }
    case 2: return plain + "\r\n";
    case 3: return " \t" + plain + " \r\n";
    case 4:
      return "{\"zz\":[1,{\"y\":null}],\"mac\":" + quoted(mac) + ",\"decision\":" +
             quoted(word_text) + ",\"a\":\"\\u00e9\"}\n";
    case 5: return "[" + quoted(word_text) + "," + quoted(mac) + "]\n";
    case 6: return record("{" + quoted(word_text) + ":null}", quoted(mac)) + "\n";
    default: return plain + "\n" + record(quoted("allow"), quoted(std::string(64, '0'))) + "\n";
  }
}

std::string garbage_form(int v, std::string_view word_text, const std::string& mac,
                         std::mt19937_64& rng) {
  const std::string plain = record(quoted(word_text), quoted(mac));
  switch (v) {
    case 0: {
      std::string text(1 + rng() % 200, ' ');
      for (auto& c : text) c = static_cast<char>(0x20 + rng() % 0x5f);
      return text + "\n";
    }
    case 1: return "\n";
    case 2: return plain;
    case 3: return record(quoted(word_text), quoted(mac), ",\"mac\":" + quoted(mac)) + "\n";
    case 4: return "{\"decision\":" + quoted(word_text) + "," + plain.substr(1) + "\n";
    case 5: {
      std::string capital(word_text);
      capital[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(capital[0])));
      return record(quoted(capital), quoted(mac)) + "\n";
    }
    case 6: return plain + " x\n";
    case 7: return "{\"decision\":" + quoted(word_text) + "}\n";
    case 8: return record(quoted(word_text), "123") + "\n";
    case 9: return plain + std::string(1, '\0') + "\n";
    case 10: return "\xEF\xBB\xBF" + plain + "\n";
    default: {
      // One level past the reader's limit, inside a member it would otherwise ignore.
      const int levels = json::max_depth;  // plus the record's own object
      return record(quoted(word_text), quoted(mac),
                    ",\"x\":" + std::string(levels, '[') + std::string(levels, ']')) + "\n";
    }
  }
}

std::string utf8_form(int v, std::string_view word_text, const std::string& mac) {
  static constexpr std::string_view bad[] = {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                                             "\x80", "\xE2\x82", "\xFF"};
  std::string extra = ",\"x\":\"";
  extra += bad[v];
  extra += '"';
  return record(quoted(word_text), quoted(mac), extra) + "\n";
}

std::string wrong_tag_form(int v, Decision d, std::string_view secret, const Inbound& request,
                           const std::string& mac, std::mt19937_64& rng) {
  const auto w = word(d);
  switch (v) {
    case 0: return tagged(w, response_tag(secret, request.mac, other_than(d, rng))) + "\n";
    case 1: return tagged(w, response_tag(secret, request.nonce, d)) + "\n";
    case 2: return tagged(w, response_tag(secret, random_hex(rng, 32), d)) + "\n";
    case 3: return tagged(w, hmac_of(secret, {request_label, request.mac, w})) + "\n";
    case 4: return tagged(w, response_tag(random_hex(rng, 32), request.mac, d)) + "\n";
    case 5: return record(quoted(w), quoted(mac.substr(0, 62))) + "\n";
    case 6: return record(quoted(w), quoted(mac + "00")) + "\n";
    case 7: return record(quoted(w), quoted(mac.substr(0, 63))) + "\n";
    case 8: {
      std::string broken = mac;
      broken[rng() % broken.size()] = 'g';
      return record(quoted(w), quoted(broken)) + "\n";
    }
    case 9: {
      const auto raw = unhex(request.mac).value_or(std::vector<unsigned char>{});
      const std::string bytes(raw.begin(), raw.end());
      return tagged(w, response_tag(secret, bytes, d)) + "\n";
    }
    default: return record(quoted(w), "\"\"") + "\n";
  }
}

std::string oversized_form(int v, const std::string& authentic_line) {
  // Leading white space is legal, so only the length stands between this line and
  // acceptance: its line feed would be byte response_cutoff + 1.
  std::string line(response_cutoff + 1 - authentic_line.size(), ' ');
  line += authentic_line;
  if (v == 1) line.back() = ' ';
  return line;
}

}  // namespace

std::string_view name(Misbehaviour m) {
  static constexpr std::string_view names[misbehaviour_count] = {
      "stall",        "drip",      "close", "reset", "garbage", "oversized",
      "invalid_utf8", "wrong_tag", "late",  "correct"};
  return names[static_cast<int>(m)];
}

int variant_count(Misbehaviour m) { return static_cast<int>(forms(m).size()); }

Plan build_plan(Misbehaviour m, int variant, Decision decision, std::string_view secret,
                const Inbound& request, std::mt19937_64& rng) {
  Plan plan;
  plan.what = m;
  plan.variant = std::string(forms(m)[static_cast<std::size_t>(variant)]);
  const auto w = word(decision);
  const std::string mac = hex(response_tag(secret, request.mac, decision));
  const std::string authentic_line = response_line(secret, request.mac, decision);
  switch (m) {
    case Misbehaviour::stall:
    case Misbehaviour::close:
    case Misbehaviour::reset:
      return plan;
    case Misbehaviour::drip:
    case Misbehaviour::late:
      plan.bytes = authentic_line;
      plan.authentic = true;
      break;
    case Misbehaviour::correct:
      plan.bytes = correct_form(variant, w, mac);
      plan.authentic = true;
      break;
    case Misbehaviour::garbage:
      plan.bytes = garbage_form(variant, w, mac, rng);
      break;
    case Misbehaviour::oversized:
      plan.bytes = oversized_form(variant, authentic_line);
      break;
    case Misbehaviour::invalid_utf8:
      plan.bytes = utf8_form(variant, w, mac);
      break;
    case Misbehaviour::wrong_tag:
      plan.bytes = wrong_tag_form(variant, decision, secret, request, mac, rng);
      break;
  }
  // Random text and an empty line carry no decision word.
  if (!(m == Misbehaviour::garbage && variant <= 1)) plan.decision = decision;
  return plan;
}

Plan random_plan(std::string_view secret, const Inbound& request, std::mt19937_64& rng) {
  const auto m = static_cast<Misbehaviour>(rng() % misbehaviour_count);
  const int variant = static_cast<int>(rng() % static_cast<std::uint64_t>(variant_count(m)));
  constexpr Decision all[] = {Decision::allow, Decision::deny, Decision::none};
  return build_plan(m, variant, all[rng() % 3], secret, request, rng);
}

}  // namespace ambrell::peer
