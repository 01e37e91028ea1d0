// The response reader and its check on any line, with a fixed secret and request tag: the
// reader accepts exactly the records that a plain reading of the rules accepts, and
// Response::answers is true exactly when the mac text decodes to the authentic tag, as an
// independent HMAC-SHA-256 computes it, for that decision and that request. So no line
// without the authentic tag can pass, whatever its shape. The authentic tags for the
// secret and request tag below are in the seeds and in fuzz/dict/response.dict, so the
// fuzzer starts from lines that pass and mutates them.
#include <sodium.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "check.h"
#include "mac.h"
#include "message.h"
#include "oracle.h"

namespace {

constexpr std::string_view secret = "correct horse battery staple";
constexpr std::string_view request_mac =
    "4ad30aa0b0c2a7d94b7f6f6b7c33c6e84a1e0e1b7a0c1c7b1fa1e44f58b4b1d2";
// Checked as well, with no authentic line in sight: another request, another key, the
// empty key and one longer than a SHA-256 block.
constexpr std::string_view other_mac =
    "4ad30aa0b0c2a7d94b7f6f6b7c33c6e84a1e0e1b7a0c1c7b1fa1e44f58b4b1d3";
const std::string long_secret(100, 'k');

std::optional<ambrell::Decision> decision_word(std::string_view w) {
  if (w == "allow") return ambrell::Decision::allow;
  if (w == "deny") return ambrell::Decision::deny;
  if (w == "none") return ambrell::Decision::none;
  return std::nullopt;
}

// "allow", "deny" or "none", or an object with that word as its one member's name and null
// as its value.
std::optional<ambrell::Decision> decision_of(const fuzz::Raw& v) {
  if (v.kind == fuzz::Raw::string) return decision_word(v.s);
  if (v.kind == fuzz::Raw::object && v.members.size() == 1 &&
      v.members[0].value.kind == fuzz::Raw::null)
    return decision_word(v.members[0].key);
  return std::nullopt;
}

std::optional<ambrell::Response> plain_reading(const fuzz::Raw& doc) {
  const auto fields = fuzz::record(doc, "decision", "mac");
  if (!fields) return std::nullopt;
  const auto [decision, mac] = *fields;
  const auto d = decision_of(*decision);
  if (!d || mac->kind != fuzz::Raw::string) return std::nullopt;
  return ambrell::Response{*d, mac->s};
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The tag over the length-prefixed parts [response label, request tag text, decision],
// computed with libsodium directly, then compared with the decoded mac text.
bool authentic(std::string_view key, std::string_view request, const ambrell::Response& r) {
  if (r.mac.size() != 64) return false;
  std::array<unsigned char, 32> given;
  for (std::size_t i = 0; i < 32; ++i) {
    const int hi = hex_digit(r.mac[2 * i]), lo = hex_digit(r.mac[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    given[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  std::string input;
  for (std::string_view part : {ambrell::response_label, request, ambrell::word(r.decision)}) {
    for (int shift = 56; shift >= 0; shift -= 8)
      input += static_cast<char>((static_cast<std::uint64_t>(part.size()) >> shift) & 0xff);
    input += part;
  }
  const std::string k(key);  // never a null pointer, even when empty
  crypto_auth_hmacsha256_state state;
  std::array<unsigned char, 32> tag;
  crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(k.data()),
                              k.size());
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(input.data()),
                                input.size());
  crypto_auth_hmacsha256_final(&state, tag.data());
  return tag == given;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto line = fuzz::text_of(data, size);
  const auto ours = ambrell::read_response(line);
  if (fuzz::ours_must_reject(line)) {
    FUZZ_CHECK(!ours);
    return 0;
  }
  fuzz::Raw doc;
  const auto expected = fuzz::nlohmann_raw(line, doc) ? plain_reading(doc) : std::nullopt;
  FUZZ_CHECK(ours.has_value() == expected.has_value());
  if (!ours) return 0;
  FUZZ_CHECK(ours->decision == expected->decision && ours->mac == expected->mac);
  for (std::string_view key : {secret, std::string_view(), std::string_view(long_secret)})
    for (std::string_view request : {request_mac, other_mac})
      FUZZ_CHECK(ours->answers(key, request) == authentic(key, request, *ours));
  return 0;
}
