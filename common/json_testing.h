// What the JSON module's tests share.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "json.h"

namespace json {
// Failures show documents as text.
inline void PrintTo(const Value& v, std::ostream* os) { *os << write(v); }
}  // namespace json

namespace json_testing {

// The compact form of `text` read in `order`, or "invalid".
inline std::string rewrite(std::string_view text, json::Order order = json::Order::canonical) {
  auto v = json::parse(text, order);
  return v ? json::write(*v) : "invalid";
}

// `depth` copies of `open`, then `inner`, then `depth` copies of `close`.
inline std::string nested(int depth, const char* open, const char* inner, const char* close) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += open;
  s += inner;
  for (int i = 0; i < depth; ++i) s += close;
  return s;
}

}  // namespace json_testing
