// UTF-8 well-formedness, shared by every reader of outside text (JSON strings, the
// bridge's response line, paths compared as text), and the decoding of escapes (hex
// digits, a code point's bytes) that those readers share. Header-only so the JSON
// reader's inner loop can inline it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace utf8 {

/// Length (1 to 4) of the well-formed UTF-8 sequence that starts at `p`, or 0 when the
/// bytes there are not one: a stray continuation byte, an overlong form, an encoded
/// surrogate, a value above U+10FFFF, or a sequence cut short by `end`. `p < end`.
inline std::size_t sequence_length(const unsigned char* p, const unsigned char* end) {
  const unsigned c = p[0];
  if (c < 0x80) return 1;
  const std::ptrdiff_t avail = end - p;
  auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  if (c < 0xC2) return 0;
  if (c < 0xE0) return (avail >= 2 && cont(p[1])) ? 2 : 0;
  if (c < 0xF0) {
    if (avail < 3) return 0;
    // E0 would allow overlongs below A0; ED would reach the surrogates from A0.
    const unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    return (p[1] >= lo && p[1] <= hi && cont(p[2])) ? 3 : 0;
  }
  if (c < 0xF5) {
    if (avail < 4) return 0;
    // F0 would allow overlongs below 90; F4 would pass U+10FFFF from 90.
    const unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    return (p[1] >= lo && p[1] <= hi && cont(p[2]) && cont(p[3])) ? 4 : 0;
  }
  return 0;
}

/// How many bytes at `p`, where no well-formed sequence starts, begin one that the text
/// does not complete: 0 when no sequence starts with the byte at `p`, else that lead byte
/// and the continuation bytes in range after it, up to the first byte out of range or
/// `end`. The range of the second byte narrows after E0, ED, F0 and F4, as in
/// sequence_length. `p < end`.
inline std::size_t started_length(const unsigned char* p, const unsigned char* end) {
  const unsigned c = p[0];
  if (c < 0xC2 || c > 0xF4) return 0;
  const std::size_t length = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  unsigned lo = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
  unsigned hi = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
  std::size_t n = 1;
  for (; n < length - 1 && p + n < end && p[n] >= lo && p[n] <= hi; ++n) lo = 0x80, hi = 0xBF;
  return n;
}

/// True when all of `s` is well-formed UTF-8.
inline bool valid(std::string_view s) {
  auto p = reinterpret_cast<const unsigned char*>(s.data());
  const auto end = p + s.size();
  while (p < end) {
    if (*p < 0x80) { ++p; continue; }
    const std::size_t n = sequence_length(p, end);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

/// The value (0 to 15) of the hexadecimal digit `c`, in either case; -1 for any other byte.
inline int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// Writes `cp` (at most U+10FFFF, no surrogate: the caller checks) as UTF-8 at `o`, which
/// has room for 4 bytes; returns its length.
inline std::size_t encode(char* o, std::uint32_t cp) {
  if (cp < 0x80) {
    o[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    o[0] = static_cast<char>(0xC0 | (cp >> 6));
    o[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    o[0] = static_cast<char>(0xE0 | (cp >> 12));
    o[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    o[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  o[0] = static_cast<char>(0xF0 | (cp >> 18));
  o[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  o[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  o[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

}  // namespace utf8
