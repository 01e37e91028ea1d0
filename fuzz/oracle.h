// An independent JSON reading for the differential targets, built on nlohmann::json.
//
// nlohmann accepts a few inputs that our reader rejects on purpose; `ours_must_reject`
// names them, and the targets then demand a rejection from us instead of comparing:
// - A UTF-8 byte order mark before the value: nlohmann skips it; for us it is neither
//   white space nor part of a value.
// - A NUL byte: nlohmann takes a NUL after a complete value as the end of the input and
//   ignores what follows ("1\0x" reads as 1); for us it is a character after the value,
//   and it is never valid anywhere else either (inside a string it is a raw control byte).
// - Nesting beyond json::max_depth: nlohmann has no limit; ours stops at 127 levels. The
//   bracket count below is exact for a valid document, and an invalid one is rejected
//   anyway, so a count above the limit always means a rejection.
// Numbers too large for a double ("1e400") nlohmann rejects as we do; an integer above
// UINT64_MAX or below INT64_MIN becomes a double in both. Escaped "\u0000" is an ordinary
// character in both. Invalid UTF-8 (overlong forms, encoded surrogates, values above
// U+10FFFF, stray continuation bytes) and lone surrogate escapes are rejected by both.
//
// `Raw` keeps every member as written, duplicates included, for the fixed records (bridge
// file, response line) whose rules count members.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "json.h"

namespace fuzz {

inline bool ours_must_reject(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return true;
  if (text.find('\0') != std::string_view::npos) return true;
  int depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > json::max_depth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

/// nlohmann's DOM reading: objects sorted by key (std::map, which compares bytes as
/// unsigned), a repeated key's later member wins. Discarded when invalid.
inline nlohmann::json nlohmann_dom(std::string_view text) {
  return nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
}

struct RawMember;

struct Raw {
  enum Kind { null, boolean, integer, unsigned_integer, floating, string, array, object };
  Kind kind = null;
  bool b = false;
  std::int64_t i = 0;    // integer: a negative token without fraction or exponent
  std::uint64_t u = 0;   // unsigned_integer: a non-negative one (nlohmann's split)
  double d = 0;          // floating
  std::string s;         // string
  std::vector<Raw> items;                            // array
  std::vector<RawMember> members;  // object, as written

  /// How many members are named `key`.
  int count(std::string_view key) const;
  /// The first member named `key`.
  const Raw* find(std::string_view key) const;
  /// A token without fraction or exponent in [lo, hi].
  bool integer_in(std::int64_t lo, std::int64_t hi) const {
    if (kind == integer) return i >= lo && i <= hi;
    if (kind == unsigned_integer) return hi >= 0 && u <= static_cast<std::uint64_t>(hi);
    return false;
  }
};

struct RawMember {
  std::string key;
  Raw value;
};

inline int Raw::count(std::string_view key) const {
  int n = 0;
  for (const auto& m : members) n += m.key == key;
  return n;
}

inline const Raw* Raw::find(std::string_view key) const {
  for (const auto& m : members)
    if (m.key == key) return &m.value;
  return nullptr;
}

namespace detail {

class RawBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  Raw root;

  bool null() override { return put(Raw{}); }
  bool boolean(bool v) override { Raw r; r.kind = Raw::boolean; r.b = v; return put(std::move(r)); }
  bool number_integer(number_integer_t v) override {
    Raw r; r.kind = Raw::integer; r.i = v; return put(std::move(r));
  }
  bool number_unsigned(number_unsigned_t v) override {
    Raw r; r.kind = Raw::unsigned_integer; r.u = v; return put(std::move(r));
  }
  bool number_float(number_float_t v, const string_t&) override {
    Raw r; r.kind = Raw::floating; r.d = v; return put(std::move(r));
  }
  bool string(string_t& v) override { Raw r; r.kind = Raw::string; r.s = v; return put(std::move(r)); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { Raw r; r.kind = Raw::object; return open(std::move(r)); }
  bool key(string_t& k) override { keys_.push_back(k); return true; }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { Raw r; r.kind = Raw::array; return open(std::move(r)); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  std::vector<Raw> open_;         // containers being filled, innermost last
  std::vector<std::string> keys_; // the pending key of each open object

  bool put(Raw r) {
    if (open_.empty()) { root = std::move(r); return true; }
    Raw& c = open_.back();
    if (c.kind == Raw::array) c.items.push_back(std::move(r));
    else { c.members.push_back({std::move(keys_.back()), std::move(r)}); keys_.pop_back(); }
    return true;
  }
  bool open(Raw r) { open_.push_back(std::move(r)); return true; }
  bool close() {
    Raw r = std::move(open_.back());
    open_.pop_back();
    return put(std::move(r));
  }
};

}  // namespace detail

/// The two values of a fixed record: members `first` and `second`, each exactly once, other
/// members ignored; or the two elements of a two-element array. Nothing for any other form.
inline std::optional<std::pair<const Raw*, const Raw*>> record(const Raw& doc,
                                                               std::string_view first,
                                                               std::string_view second) {
  if (doc.kind == Raw::object) {
    if (doc.count(first) != 1 || doc.count(second) != 1) return std::nullopt;
    return std::pair{doc.find(first), doc.find(second)};
  }
  if (doc.kind == Raw::array && doc.items.size() == 2)
    return std::pair{&doc.items[0], &doc.items[1]};
  return std::nullopt;
}

/// nlohmann's reading with every member kept as written; false when nlohmann rejects.
inline bool nlohmann_raw(std::string_view text, Raw& out) {
  detail::RawBuilder b;
  if (!nlohmann::json::sax_parse(text.begin(), text.end(), &b)) return false;
  out = std::move(b.root);
  return true;
}

}  // namespace fuzz
