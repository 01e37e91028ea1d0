#include "mac.h"

#include <sodium.h>

#include <algorithm>
#include <cstdint>

#include "utf8.h"

namespace ambrell {

// No sodium_init() here: HMAC-SHA-256 and sodium_memcmp are plain computations with no
// run-time selection, and initialising would draw from the system random source, whose
// failure must end the run only through make_request's own diagnostic.

Tag hmac_of(std::string_view secret, std::initializer_list<std::string_view> parts) {
  // The library's key argument must not be null, even for an empty key.
  static const unsigned char no_key = 0;
  const auto* key =
      secret.empty() ? &no_key : reinterpret_cast<const unsigned char*>(secret.data());
  crypto_auth_hmacsha256_state state;
  // Keys longer than the 64-byte block are replaced by their SHA-256 digest inside init.
  crypto_auth_hmacsha256_init(&state, key, secret.size());
  for (std::string_view part : parts) {
    // Each part is framed by its length so that no two lists of parts give the same input.
    unsigned char length[8];
    std::uint64_t n = part.size();
    for (int i = 7; i >= 0; --i, n >>= 8) length[i] = static_cast<unsigned char>(n & 0xFF);
    crypto_auth_hmacsha256_update(&state, length, sizeof length);
    if (!part.empty())
      crypto_auth_hmacsha256_update(
          &state, reinterpret_cast<const unsigned char*>(part.data()), part.size());
  }
  Tag tag;
  crypto_auth_hmacsha256_final(&state, tag.data());
  sodium_memzero(&state, sizeof state);
  return tag;
}

std::string hex(std::span<const unsigned char> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0x0F];
  }
  return out;
}

std::optional<std::vector<unsigned char>> unhex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<unsigned char> out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = utf8::hex_digit(text[i]), lo = utf8::hex_digit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<unsigned char>(hi << 4 | lo));
  }
  return out;
}

std::optional<Tag> tag_of_hex(std::string_view text) {
  const auto bytes = unhex(text);
  if (!bytes || bytes->size() != Tag().size()) return std::nullopt;
  Tag tag;
  std::copy(bytes->begin(), bytes->end(), tag.begin());
  return tag;
}

bool same_tag(const Tag& a, const Tag& b) {
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace ambrell
