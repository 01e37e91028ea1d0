// What every fuzz target shares: a failed property aborts, so libFuzzer keeps the input,
// and documents compare by the bits of their numbers, not by ==, so that -0.0 against 0.0
// or an int64 against a uint64 of the same value counts as a difference.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "json.h"

#define FUZZ_CHECK(cond)                                                        \
  do {                                                                          \
    if (!(cond)) {                                                              \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, \
                   #cond);                                                      \
      std::abort();                                                             \
    }                                                                           \
  } while (0)

namespace fuzz {

inline std::uint64_t bits(double d) {
  std::uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  return u;
}

/// Same type, same integers, same doubles bit for bit, same strings, same members in the
/// same order.
inline bool same(const json::Value& a, const json::Value& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case json::Type::null: return true;
    case json::Type::boolean: return a.as_bool() == b.as_bool();
    case json::Type::int64: return a.as_int64() == b.as_int64();
    case json::Type::uint64: return a.as_uint64() == b.as_uint64();
    case json::Type::dbl: return bits(a.as_double()) == bits(b.as_double());
    case json::Type::string: return a.as_string() == b.as_string();
    case json::Type::array: {
      const auto &x = a.as_array(), &y = b.as_array();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i)
        if (!same(x[i], y[i])) return false;
      return true;
    }
    case json::Type::object: {
      const auto &x = a.as_object(), &y = b.as_object();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i)
        if (x[i].key != y[i].key || !same(x[i].value, y[i].value)) return false;
      return true;
    }
  }
  return false;
}

/// Calls `f` on every value of the document, the document itself included.
template <class F>
void visit(const json::Value& v, F&& f) {
  f(v);
  if (v.is_array())
    for (const auto& e : v.as_array()) visit(e, f);
  else if (v.is_object())
    for (const auto& m : v.as_object()) visit(m.value, f);
}

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace fuzz
