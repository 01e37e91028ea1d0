// Byte-level pieces that the JSON reader and writer share, inside the JSON module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace json::detail {

// Eight bytes at a time: whether any is a quotation mark, a backslash, a control byte or
// (with `high`) the start or part of a multi-byte sequence. Exact, not a hint.
inline constexpr std::uint64_t ones = 0x0101010101010101ULL;
inline constexpr std::uint64_t highs = 0x8080808080808080ULL;
inline std::uint64_t load8(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}
inline bool special8(std::uint64_t w, bool high) {
  auto zero = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
  const std::uint64_t below_space = (w - ones * 0x20) & ~w & highs;
  return (below_space | zero(w ^ (ones * '"')) | zero(w ^ (ones * '\\')) |
          (high ? w & highs : 0)) != 0;
}

// Copies n bytes, n at most 16, with fixed-size moves: short keys, strings and runs
// between escapes are most of what a document holds, and a call to memcpy for each costs
// more than the copy.
inline void copy_short(char* to, const char* from, std::size_t n) {
  if (n >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else {
    for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
  }
}

// Exact powers of ten that a double holds: a mantissa below 2^53 times or divided by one
// of them is correctly rounded by a single IEEE operation.
inline constexpr double exact_powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                          1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

}  // namespace json::detail
