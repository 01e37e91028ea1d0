// Against an independent reader: random documents read the same, and their written forms
// read back.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "json_testing.h"

namespace {

using json::Order;
using json::Type;
using json::Value;

// True when `ours` and `theirs` hold the same document: same kinds of values, the same
// integers, the same doubles bit for bit, the same strings and members.
bool same(const Value& ours, const nlohmann::json& theirs) {
  switch (ours.type()) {
    case Type::null: return theirs.is_null();
    case Type::boolean: return theirs.is_boolean() && theirs.get<bool>() == ours.as_bool();
    case Type::int64:
      return ours.as_int64() < 0 ? theirs.is_number_integer() && !theirs.is_number_unsigned() &&
                                       theirs.get<std::int64_t>() == ours.as_int64()
                                 : theirs.is_number_unsigned() &&
                                       theirs.get<std::uint64_t>() ==
                                           static_cast<std::uint64_t>(ours.as_int64());
    case Type::uint64:
      return theirs.is_number_unsigned() && theirs.get<std::uint64_t>() == ours.as_uint64();
    case Type::dbl: {
      if (!theirs.is_number_float()) return false;
      const double a = ours.as_double(), b = theirs.get<double>();
      return std::memcmp(&a, &b, sizeof a) == 0;
    }
    case Type::string: return theirs.is_string() && theirs.get<std::string>() == ours.as_string();
    case Type::array: {
      const json::Array& a = ours.as_array();
      if (!theirs.is_array() || theirs.size() != a.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (!same(a[i], theirs[i])) return false;
      return true;
    }
    case Type::object: {
      const json::Object& o = ours.as_object();
      if (!theirs.is_object() || theirs.size() != o.size()) return false;
      auto it = theirs.begin();  // nlohmann keeps keys in std::string order: ours too
      for (const json::Member& m : o) {
        if (it.key() != m.key || !same(m.value, it.value())) return false;
        ++it;
      }
      return true;
    }
  }
  return false;
}

// Random documents in varied spellings: white space, escapes, number forms.
class Generator {
 public:
  explicit Generator(std::uint64_t seed) : rng_(seed) {}

  std::string document() {
    std::string s;
    value(s, 0);
    return s;
  }

 private:
  int pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }
  void ws(std::string& s) {
    static const char* spaces[] = {"", "", "", " ", "\n", "\t", "\r\n  "};
    s += spaces[pick(7)];
  }
  void value(std::string& s, int depth) {
    ws(s);
    switch (depth < 5 ? pick(9) : pick(6)) {
      case 0: s += "null"; break;
      case 1: s += pick(2) ? "true" : "false"; break;
      case 2: number(s); break;
      case 3: case 4: case 5: string(s); break;
      case 6: case 7: {
        s += '[';
        const int n = pick(6);
        for (int i = 0; i < n; ++i) {
          if (i) s += ',';
          value(s, depth + 1);
        }
        ws(s);
        s += ']';
        break;
      }
      default: {
        s += '{';
        const int n = pick(6);
        for (int i = 0; i < n; ++i) {
          if (i) s += ',';
          ws(s);
          // Few distinct keys so that objects often repeat one.
          if (pick(2)) s += "\"k" + std::to_string(pick(4)) + "\""; else string(s);
          ws(s);
          s += ':';
          value(s, depth + 1);
        }
        ws(s);
        s += '}';
      }
    }
    ws(s);
  }
  void number(std::string& s) {
    char buf[64];
    switch (pick(6)) {
      case 0: s += std::to_string(static_cast<std::int64_t>(rng_())); break;
      case 1: s += std::to_string(rng_()); break;
      case 2: s += std::to_string(pick(1000) - 500); break;
      case 3: {
        double d;
        const std::uint64_t bits = rng_();
        std::memcpy(&d, &bits, sizeof d);
        if (!std::isfinite(d)) d = 1.5;
        std::snprintf(buf, sizeof buf, "%.*g", 1 + pick(17), d);
        s += buf;
        if (s.find_first_of(".eE", s.size() - std::strlen(buf)) == std::string::npos) s += ".0";
        break;
      }
      case 4:
        std::snprintf(buf, sizeof buf, "%d.%03de%c%d", pick(10), pick(1000), pick(2) ? '+' : '-',
                      pick(40));
        s += buf;
        break;
      default:
        std::snprintf(buf, sizeof buf, "-0.%05d", pick(100000));
        s += buf;
    }
  }
  void string(std::string& s) {
    s += '"';
    const int n = pick(12);
    for (int i = 0; i < n; ++i) {
      switch (pick(8)) {
        case 0: s += "\\n"; break;
        case 1: {
          static const char* esc[] = {"\\\"", "\\\\", "\\/", "\\b", "\\f", "\\r", "\\t"};
          s += esc[pick(7)];
          break;
        }
        case 2: {
          char buf[16];
          std::snprintf(buf, sizeof buf, pick(2) ? "\\u%04x" : "\\u%04X", pick(0xD800));
          s += buf;
          break;
        }
        case 3: s += "\\ud83d\\ude00"; break;
        case 4: s += "\xC3\xA9"; break;
        case 5: s += "\xE2\x82\xAC\xF0\x9F\x98\x80"; break;
        default: s += static_cast<char>(' ' + pick(95)); if (s.back() == '"' || s.back() == '\\') s.back() = 'x';
      }
    }
    s += '"';
  }

  std::mt19937_64 rng_;
};

TEST(JsonOracle, RandomDocumentsReadAsAnIndependentReaderReadsThem) {
  Generator gen(7);
  for (int i = 0; i < 3000; ++i) {
    const std::string text = gen.document();
    auto ours = json::parse(text);
    ASSERT_TRUE(ours.has_value()) << text;
    const nlohmann::json theirs = nlohmann::json::parse(text);
    ASSERT_TRUE(same(*ours, theirs)) << text;
    // The compact form reads back as the same document, and is a fixed point.
    const std::string written = json::write(*ours);
    auto again = json::parse(written);
    ASSERT_TRUE(again.has_value()) << written;
    EXPECT_EQ(*again, *ours) << written;
    EXPECT_EQ(json::write(*again), written);
    EXPECT_TRUE(same(*ours, nlohmann::json::parse(written))) << written;
  }
}

TEST(JsonOracle, IndentedFormReadsBackAsTheSameDocument) {
  Generator gen(11);
  for (int i = 0; i < 2000; ++i) {
    const std::string text = gen.document();
    for (Order order : {Order::canonical, Order::as_written}) {
      auto doc = json::parse(text, order);
      ASSERT_TRUE(doc.has_value()) << text;
      const std::string indented = json::write_indented(*doc);
      auto back = json::parse(indented, order);
      ASSERT_TRUE(back.has_value()) << indented;
      EXPECT_EQ(*back, *doc) << indented;
      EXPECT_EQ(json::write_indented(*back), indented);
    }
  }
}

TEST(JsonOracle, InvalidDocumentsAreInvalidForBoth) {
  // The independent reader skips a byte-order mark and reads 1e400 as infinity, so those
  // are left out here; both reject everything else.
  const char* cases[] = {"[1,]", "{\"a\":1,}", "01", "1.", ".5", "+1", "\"\\ud800\"",
                         "\"\xED\xA0\x80\"", "\"\xC0\x80\"", "\"\x1F\"", "[] []", "nul"};
  for (const char* c : cases) {
    EXPECT_FALSE(json::parse(c).has_value()) << c;
    EXPECT_FALSE(nlohmann::json::accept(c)) << c;
  }
}


}  // namespace
