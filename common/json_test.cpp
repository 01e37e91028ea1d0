#include "json.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace json {
// Failures show documents as text.
void PrintTo(const Value& v, std::ostream* os) { *os << write(v); }
}  // namespace json

namespace {

using json::Order;
using json::Type;
using json::Value;

// The compact form of `text` read canonically, or "invalid".
std::string rewrite(std::string_view text, Order order = Order::canonical) {
  auto v = json::parse(text, order);
  return v ? json::write(*v) : "invalid";
}

std::string nested(int depth, const char* open, const char* inner, const char* close) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += open;
  s += inner;
  for (int i = 0; i < depth; ++i) s += close;
  return s;
}

TEST(JsonRead, ValidDocumentsAndTheirCompactForm) {
  struct Case {
    const char* text;
    const char* written;
  } cases[] = {
      {"null", "null"},
      {"true", "true"},
      {"false", "false"},
      {"0", "0"},
      {"\"\"", "\"\""},
      {"[]", "[]"},
      {"{}", "{}"},
      {" \t\r\n[ 1 , \"a\" ,\ttrue,null , { } , [ ] ]\n\r\t ", "[1,\"a\",true,null,{},[]]"},
      {"{ \"b\" : 1 , \"a\" : [ 2 ] }", "{\"a\":[2],\"b\":1}"},
      {"[[[]],[{}],{\"x\":{\"y\":[null]}}]", "[[[]],[{}],{\"x\":{\"y\":[null]}}]"},
      // Keys in ascending order of their unsigned UTF-8 bytes: é (C3 A9) after z.
      {"{\"z\":1,\"\\u00e9\":2,\"a\":3,\"aa\":4,\"A\":5,\"\":6}",
       "{\"\":6,\"A\":5,\"a\":3,\"aa\":4,\"z\":1,\"\xC3\xA9\":2}"},
      // A repeated key: the later member wins, wherever the key sorts.
      {"{\"a\":1,\"a\":2}", "{\"a\":2}"},
      {"{\"b\":1,\"a\":0,\"b\":2,\"c\":3,\"b\":[4]}", "{\"a\":0,\"b\":[4],\"c\":3}"},
      {"{\"a\":{\"x\":1},\"a\":{\"y\":2}}", "{\"a\":{\"y\":2}}"},
      // Escapes decoded, then written by the writer's own rules.
      {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "\"\\\"\\\\/\\b\\f\\n\\r\\t\""},
      {"\"\\u0000\\u001F\\u0041\\u007f\"", "\"\\u0000\\u001fA\x7F\""},
      {"\"\\u00e9\\u20AC\\ud83d\\ude00\"", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
      {"\"\\uDBFF\\uDFFF\"", "\"\xF4\x8F\xBF\xBF\""},
      {"\"raw \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBF\"",
       "\"raw \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBF\""},
  };
  for (const Case& c : cases) EXPECT_EQ(rewrite(c.text), c.written) << c.text;
}

TEST(JsonRead, InvalidDocuments) {
  const char* cases[] = {
      "", " ", "nul", "nulls", "True", "[", "]", "[1", "[1,]", "[,1]", "[1 2]", "{",
      "{\"a\"}", "{\"a\":}", "{\"a\":1,}", "{,}", "{\"a\" 1}", "{1:2}", "{'a':1}", "[1]]",
      "[]{}", "1 2", "{\"a\":1}x", "[] x", "\xEF\xBB\xBF[]", "\f[]", "\v1",
      // Numbers outside the strict grammar, and one too large for a double.
      "01", "-01", "+1", ".5", "1.", "-", "-.5", "1e", "1e+", "1.e1", "0x10", "NaN",
      "Infinity", "-Infinity", "1e400", "-1e400", "1e99999999999999999999",
      // Strings: raw control bytes, bad escapes, lone surrogates.
      "\"a", "\"\x01\"", "\"a\tb\"", "\"a\nb\"", "\"\\x41\"", "\"\\u12\"", "\"\\u12G4\"",
      "\"\\U0041\"", "\"\\\"", "\"\\ud800\"", "\"\\udc00\"", "\"\\ud800\\u0041\"",
      "\"\\ud800\\ud800\"", "\"\\udfff\\ud800\"", "\"\\ud800x\"",
      // Malformed UTF-8: stray continuation, overlong forms, encoded surrogate, above
      // U+10FFFF, bytes that never occur, sequences cut short.
      "\"\x80\"", "\"\xC0\x80\"", "\"\xC1\xBF\"", "\"\xE0\x80\x80\"", "\"\xE0\x9F\xBF\"",
      "\"\xED\xA0\x80\"", "\"\xED\xBF\xBF\"", "\"\xF0\x80\x80\x80\"", "\"\xF4\x90\x80\x80\"",
      "\"\xF5\x80\x80\x80\"", "\"\xFF\"", "\"\xC3\"", "\"\xE2\x82\"", "\"\xF0\x9F\x98\"",
      "{\"\xC3\":1}",
  };
  for (const char* c : cases) EXPECT_FALSE(json::parse(c).has_value()) << c;
  // A NUL inside the text is a raw control byte, not an end of the input.
  EXPECT_FALSE(json::parse(std::string_view("\"a\0b\"", 5)).has_value());
  EXPECT_FALSE(json::parse(std::string_view("[1]\0", 4)).has_value());
}

// Where reading stops on invalid text: the offset of the first byte that no valid
// document could have there, and the line and column an editor shows for it.
TEST(JsonRead, ErrorPositions) {
  const std::string too_long = "1" + std::string(400, '0');  // 1e400 without an exponent
  struct Case {
    std::string text;
    std::size_t offset, line, column;
  } cases[] = {
      // Structure, on one line and over several.
      {"", 0, 1, 1},
      {"[1,]", 3, 1, 4},
      {"1 2", 2, 1, 3},
      {"{\"a\" 1}", 5, 1, 6},
      {"{1:2}", 1, 1, 2},
      {"\xEF\xBB\xBF[]", 0, 1, 1},
      {"{\n  \"a\": 1,\n  \"b\" 2\n}", 18, 3, 7},
      {"[\r\n1,\r\n]", 7, 3, 1},
      {"[\n]\n\n x", 6, 4, 2},
      {nested(json::max_depth + 1, "[", "", "]"), 127, 1, 128},
      // Words: where they part from true, false or null.
      {"True", 0, 1, 1},
      {"nulx", 3, 1, 4},
      {"[fals e]", 5, 1, 6},
      // Numbers. One too large stops at the exponent digit that makes it so; without an
      // exponent, a negative one could still follow, so it stops after the number.
      {"01", 1, 1, 2},
      {"1.e1", 2, 1, 3},
      {"-x", 1, 1, 2},
      {"1ex", 2, 1, 3},
      {"1e400", 4, 1, 5},
      {"[-1e+0400]", 8, 1, 9},
      {"[" + too_long + "]", 402, 1, 403},
      {"[" + too_long + "e-5 ]", 405, 1, 406},
      {"[" + too_long + "e+1]", 403, 1, 404},  // only digits can follow: no way back
      {"[" + too_long + "e+]", 403, 1, 404},
      {"[" + too_long + "e1]", 403, 1, 404},
      {"[" + too_long + "ex]", 403, 1, 404},
      // Strings: raw control bytes, escapes, surrogates.
      {"\"a\tb\"", 2, 1, 3},
      {std::string("[1]\0", 4), 3, 1, 4},
      {"\"\\x\"", 2, 1, 3},
      {"\"\\u12G4\"", 5, 1, 6},
      {"\"\\u12\"", 5, 1, 6},
      {"\"\\udc00\"", 4, 1, 5},
      {"\"\\uDfx", 4, 1, 5},
      {"\"\\ud800x\"", 7, 1, 8},
      {"\"\\ud800\\x\"", 8, 1, 9},
      {"\"\\ud800\\u0041\"", 9, 1, 10},
      {"\"\\ud800\\ud800\"", 10, 1, 11},
      // Malformed UTF-8: at the byte that breaks the sequence.
      {"\"\x80\"", 1, 1, 2},
      {"\"\xC0\x80\"", 1, 1, 2},
      {"\"\xFF\"", 1, 1, 2},
      {"\"\xC3\"", 2, 1, 3},
      {"\"\xE0\x80\x80\"", 2, 1, 3},
      {"\"\xED\xA0\x80\"", 2, 1, 3},
      {"\"\xF4\x90\x80\x80\"", 2, 1, 3},
      {"\"\xF0\x9F\x98x\"", 4, 1, 3},
      // Columns count characters: é and the emoji are one each, on the error's line only.
      {"{\"\xC3\xA9\": tru}", 10, 1, 10},
      {"[\"\xF0\x9F\x98\x80\",\n \"\xE2\x82\xAC\xC3\xA9\" x]", 18, 2, 7},
      // Text that ends too early: the offset is its size.
      {"{\"a\": [1, 2", 11, 1, 12},
      {"{\n  \"a\": \"b", 11, 2, 10},
      {"\"\xE2\x82", 3, 1, 3},
      {"[\"\\", 3, 1, 4},
      {"nul", 3, 1, 4},
      {"1e+", 3, 1, 4},
      {too_long, 401, 1, 402},
  };
  for (const Case& c : cases) {
    for (Order order : {Order::canonical, Order::as_written}) {
      json::ParseError e;
      EXPECT_FALSE(json::parse(c.text, order, &e).has_value()) << c.text;
      EXPECT_EQ(e.offset, c.offset) << c.text;
      EXPECT_EQ(e.line, c.line) << c.text;
      EXPECT_EQ(e.column, c.column) << c.text;
    }
    // The text before the offset is a valid document or the start of one; with the byte
    // at the offset it is neither, whatever follows.
    json::ParseError before, with;
    if (!json::parse(c.text.substr(0, c.offset), Order::canonical, &before)) {
      EXPECT_EQ(before.offset, c.offset) << c.text;
    }
    if (c.offset < c.text.size()) {
      EXPECT_FALSE(json::parse(c.text.substr(0, c.offset + 1), Order::canonical, &with));
      EXPECT_EQ(with.offset, c.offset) << c.text;
    }
  }
  // A valid document leaves the error as it was.
  json::ParseError untouched{7, 8, 9};
  EXPECT_TRUE(json::parse("[1]", Order::canonical, &untouched));
  EXPECT_EQ(untouched.offset, 7u);
  EXPECT_FALSE(json::parse("[", Order::canonical, nullptr));
}

TEST(JsonRead, DepthLimit) {
  const int max = json::max_depth;
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {nested(max, "[", "", "]"), true},
      {nested(max, "[", "1", "]"), true},
      {nested(max - 1, "[", "{}", "]"), true},
      {nested(max, "{\"k\":", "1", "}"), true},
      {nested(max / 2, "[{\"k\":", "[1]", "}]"), true},  // 63 pairs and one more
      {nested(max + 1, "[", "", "]"), false},
      {nested(max + 1, "[", "1", "]"), false},
      {nested(max, "[", "{}", "]"), false},
      {nested(max, "[", "[1]", "]"), false},
      {nested(max + 1, "{\"k\":", "1", "}"), false},
      {nested(max / 2, "[{\"k\":", "[[1]]", "}]"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(json::parse(c.text).has_value(), c.valid) << c.text;
  // Depth counts nesting, not containers: many siblings at the limit are fine.
  std::string wide = "[";
  for (int i = 0; i < 1000; ++i) {
    if (i) wide += ',';
    wide += nested(max - 1, "[", "", "]");
  }
  wide += "]";
  EXPECT_TRUE(json::parse(wide).has_value());
}

TEST(JsonRead, NumberTypes) {
  struct Case {
    const char* text;
    Type type;
    const char* written;
  } cases[] = {
      {"0", Type::int64, "0"},
      {"-0", Type::int64, "0"},
      {"-1", Type::int64, "-1"},
      {"9007199254740993", Type::int64, "9007199254740993"},
      {"9223372036854775807", Type::int64, "9223372036854775807"},
      {"-9223372036854775808", Type::int64, "-9223372036854775808"},
      {"9223372036854775808", Type::uint64, "9223372036854775808"},
      {"18446744073709551615", Type::uint64, "18446744073709551615"},
      {"18446744073709551616", Type::dbl, "1.8446744073709552e+19"},
      {"-9223372036854775809", Type::dbl, "-9.223372036854776e+18"},
      {"100000000000000000000000", Type::dbl, "1e+23"},
      {"1.0", Type::dbl, "1.0"},
      {"1e2", Type::dbl, "100.0"},
      {"1E+2", Type::dbl, "100.0"},
      {"-0.0", Type::dbl, "-0.0"},
      {"0e0", Type::dbl, "0.0"},
      {"-0e-5", Type::dbl, "-0.0"},
      {"0.1", Type::dbl, "0.1"},
      {"2.50", Type::dbl, "2.5"},
      {"0.00001", Type::dbl, "0.00001"},
      {"0.000009", Type::dbl, "9e-6"},
      {"123456789012345.0", Type::dbl, "123456789012345.0"},
      {"9999999999999998.0", Type::dbl, "9999999999999998.0"},
      {"1e16", Type::dbl, "1e+16"},
      {"1.5e-7", Type::dbl, "1.5e-7"},
      {"123450000000000000000.0", Type::dbl, "1.2345e+20"},
      {"5e-324", Type::dbl, "5e-324"},
      {"2e-324", Type::dbl, "0.0"},   // underflows to zero
      {"3e-324", Type::dbl, "5e-324"},  // rounds to the least subnormal
      {"1.7976931348623157e308", Type::dbl, "1.7976931348623157e+308"},
      {"2.2250738585072014e-308", Type::dbl, "2.2250738585072014e-308"},
      {"0.30000000000000004", Type::dbl, "0.30000000000000004"},
      {"1e-99999999999999999999", Type::dbl, "0.0"},
      {"0e99999999999999999999", Type::dbl, "0.0"},
      // Long and oddly placed digits still read correctly rounded.
      {"0.1000000000000000055511151231257827021181583404541015625", Type::dbl, "0.1"},
      {"9007199254740993.0", Type::dbl, "9007199254740992.0"},
      {"9007199254740993.00000000000000000001", Type::dbl, "9007199254740994.0"},
      {"0.0000000000000000000000000000000000000001", Type::dbl, "1e-40"},
      {"1000000000000000000000000000000.0e-30", Type::dbl, "1.0"},
  };
  for (const Case& c : cases) {
    auto v = json::parse(c.text);
    ASSERT_TRUE(v.has_value()) << c.text;
    EXPECT_EQ(v->type(), c.type) << c.text;
    EXPECT_EQ(json::write(*v), c.written) << c.text;
  }
  EXPECT_EQ(json::parse("-9223372036854775808")->as_int64(), INT64_MIN);
  EXPECT_EQ(json::parse("18446744073709551615")->as_uint64(), UINT64_MAX);
  EXPECT_TRUE(std::signbit(json::parse("-0.0")->as_double()));
}

TEST(JsonWrite, Doubles) {
  struct Case {
    double d;
    const char* written;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {2.5, "2.5"},
      {-2.5, "-2.5"},
      {100.0, "100.0"},
      {0.00001, "0.00001"},
      {-0.00001, "-0.00001"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456789012345.0, "123456789012345.0"},
      {1e16, "1e+16"},
      {-1e16, "-1e+16"},
      {1.5e-7, "1.5e-7"},
      {1.2345e20, "1.2345e+20"},
      {1e100, "1e+100"},
      {5e-324, "5e-324"},
      {DBL_MAX, "1.7976931348623157e+308"},
      {DBL_MIN, "2.2250738585072014e-308"},
      {9007199254740993.0, "9007199254740992.0"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
  };
  for (const Case& c : cases) {
    std::string out;
    json::write_double(out, c.d);
    EXPECT_EQ(out, c.written) << c.written;
  }
}

// Fewest significant digits that read back as `d`, found the slow way.
int shortest_digits(double d) {
  for (int p = 1; p < 17; ++p) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.*e", p - 1, d);
    if (std::strtod(buf, nullptr) == d) return p;
  }
  return 17;
}

TEST(JsonWrite, DoublesAreShortestAndReadBackExactly) {
  std::mt19937_64 rng(20240613);
  for (int i = 0; i < 30000; ++i) {
    // Random bit patterns cover every exponent, scaled integers the plain range, and
    // decimals of 1 to 17 digits the values that documents mostly hold.
    double d;
    if (i % 3 == 0) {
      const std::uint64_t bits = rng();
      std::memcpy(&d, &bits, sizeof d);
      if (!std::isfinite(d)) continue;
    } else if (i % 3 == 1) {
      d = std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 110) - 80);
    } else {
      const std::string digits = std::to_string(rng()).substr(0, 1 + rng() % 17);
      const std::string text = digits + "e" + std::to_string(static_cast<int>(rng() % 60) - 40);
      d = std::strtod(text.c_str(), nullptr);
    }
    std::string out;
    json::write_double(out, d);
    auto back = json::parse(out);
    ASSERT_TRUE(back && back->is_number()) << out;
    const double read = back->as_double();
    EXPECT_EQ(std::memcmp(&d, &read, sizeof d), 0) << out;
    // Plain form in [1e-5, 1e16), exponent form outside; both with only the shortest
    // digits.
    const std::string mag = out[0] == '-' ? out.substr(1) : out;
    const bool plain = mag.find('e') == std::string::npos;
    const double a = std::fabs(std::strtod(mag.c_str(), nullptr));
    EXPECT_EQ(plain, a == 0 || (a >= 0.00001 && a < 1e16)) << out;
    std::string sig;  // significant digits
    for (char c : mag.substr(0, mag.find('e')))
      if (c >= '0' && c <= '9') sig += c;
    sig.erase(0, sig.find_first_not_of('0'));
    while (sig.size() > 1 && sig.back() == '0') sig.pop_back();
    if (d != 0) {
      EXPECT_EQ(static_cast<int>(sig.size()), shortest_digits(d)) << out;
    }
    if (!plain) {
      // One digit, the rest after a point, e, a sign, no leading zeros.
      EXPECT_TRUE(mag[0] >= '1' && mag[0] <= '9' && (mag[1] == '.' || mag[1] == 'e')) << out;
      const auto e = mag.find('e');
      EXPECT_TRUE(mag[e + 1] == '+' || mag[e + 1] == '-') << out;
      EXPECT_NE(mag[e + 2], '0') << out;
      EXPECT_NE(mag[e - 1], '.') << out;
    } else {
      const auto dot = mag.find('.');
      EXPECT_TRUE(dot != std::string::npos && dot + 1 < mag.size()) << out;
    }
  }
}

TEST(JsonWrite, StringEscapes) {
  std::string all;
  for (int c = 0; c < 0x20; ++c) all += static_cast<char>(c);
  std::string out;
  json::write_string(out, all);
  EXPECT_EQ(out,
            "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r"
            "\\u000e\\u000f\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018"
            "\\u0019\\u001a\\u001b\\u001c\\u001d\\u001e\\u001f\"");
  out.clear();
  json::write_string(out, "\"\\/ \x7F\xC3\xA9\xF0\x9F\x98\x80 end");
  EXPECT_EQ(out, "\"\\\"\\\\/ \x7F\xC3\xA9\xF0\x9F\x98\x80 end\"");
  // Every escaped form reads back as the bytes that went in.
  auto back = json::parse(json::write(Value(all)));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->as_string(), all);
}

TEST(JsonWrite, IndentedForm) {
  struct Case {
    const char* text;
    Order order;
    const char* written;
  } cases[] = {
      {"[]", Order::canonical, "[]"},
      {"{}", Order::canonical, "{}"},
      {"\"a\\nb\"", Order::canonical, "\"a\\nb\""},
      {"[[]]", Order::canonical, "[\n  []\n]"},
      {"{\"a\":[],\"b\":{},\"c\":[1,[2,{}]]}", Order::canonical,
       "{\n"
       "  \"a\": [],\n"
       "  \"b\": {},\n"
       "  \"c\": [\n"
       "    1,\n"
       "    [\n"
       "      2,\n"
       "      {}\n"
       "    ]\n"
       "  ]\n"
       "}"},
      // Escapes and doubles exactly as the compact form has them.
      {"[{\"\\t\":\"\\u0001\\\"\xC3\xA9\",\"n\":1e16},-0.0,1.50e-7,100,true,null]", Order::canonical,
       "[\n"
       "  {\n"
       "    \"\\t\": \"\\u0001\\\"\xC3\xA9\",\n"
       "    \"n\": 1e+16\n"
       "  },\n"
       "  -0.0,\n"
       "  1.5e-7,\n"
       "  100,\n"
       "  true,\n"
       "  null\n"
       "]"},
      // Members in the object's own order, repeated keys included when kept.
      {"{\"b\":1,\"a\":{\"y\":[],\"x\":2},\"b\":3}", Order::as_written,
       "{\n  \"b\": 1,\n  \"a\": {\n    \"y\": [],\n    \"x\": 2\n  },\n  \"b\": 3\n}"},
      {"{\"b\":1,\"a\":{\"y\":[],\"x\":2},\"b\":3}", Order::canonical,
       "{\n  \"a\": {\n    \"x\": 2,\n    \"y\": []\n  },\n  \"b\": 3\n}"},
  };
  for (const Case& c : cases) {
    auto v = json::parse(c.text, c.order);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(json::write_indented(*v), c.written) << c.text;
    // Appends, like the compact writer.
    std::string out = "x";
    json::write_indented(out, *v);
    EXPECT_EQ(out, std::string("x") + c.written);
  }
  // Indents far deeper than one piece of the writer's buffer.
  const std::string deep = nested(json::max_depth, "[", "", "]");
  const std::string indented = json::write_indented(*json::parse(deep));
  // A line break and an indent before each element and before each closing bracket.
  std::size_t breaks = 0;
  for (int depth = 1; depth < json::max_depth; ++depth) breaks += 1 + 2 * depth + 1 + 2 * (depth - 1);
  EXPECT_EQ(indented.size(), deep.size() + breaks);
  EXPECT_EQ(*json::parse(indented), *json::parse(deep));
}

// Strings are scanned several bytes at a time: a byte that needs attention must be seen
// wherever it falls in a long string.
TEST(JsonStrings, SpecialBytesAtEveryPosition) {
  const std::string plain = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
  for (std::size_t i = 0; i <= plain.size(); ++i) {
    const std::string before = plain.substr(0, i), after = plain.substr(i);
    auto read = [&](const std::string& middle) { return rewrite("\"" + before + middle + after + "\""); };
    auto quoted = [&](const std::string& middle) { return "\"" + before + middle + after + "\""; };
    EXPECT_EQ(read("\x01"), "invalid") << i;
    EXPECT_EQ(read("\x1F"), "invalid") << i;
    EXPECT_EQ(read("\"x"), "invalid") << i;   // ends the string early
    EXPECT_EQ(read("\\x"), "invalid") << i;   // no such escape
    if (after.empty()) {
      EXPECT_EQ(read("\\"), "invalid");  // escapes the closing quotation mark
    }
    EXPECT_EQ(read("\x80"), "invalid") << i;
    EXPECT_EQ(read("\xC3"), "invalid") << i;
    EXPECT_EQ(read("\xED\xA0\x80"), "invalid") << i;
    EXPECT_EQ(read("\x7F"), quoted("\x7F")) << i;
    EXPECT_EQ(read("\xC3\xA9"), quoted("\xC3\xA9")) << i;
    EXPECT_EQ(read("\xF0\x9F\x98\x80"), quoted("\xF0\x9F\x98\x80")) << i;
    EXPECT_EQ(read("\\\""), quoted("\\\"")) << i;
    EXPECT_EQ(read("\\u0001"), quoted("\\u0001")) << i;
    EXPECT_EQ(read("\\n\\/"), quoted("\\n/")) << i;
    // The writer escapes what must be escaped, wherever it is.
    for (const char* raw : {"\x01", "\n", "\"", "\\", "\x1F"}) {
      std::string expected = std::string(raw) == "\n"    ? "\\n"
                             : std::string(raw) == "\""  ? "\\\""
                             : std::string(raw) == "\\" ? "\\\\"
                             : std::string(raw) == "\x01" ? "\\u0001"
                                                         : "\\u001f";
      EXPECT_EQ(json::write(Value(before + raw + after)), quoted(expected)) << i;
    }
  }
}

TEST(JsonRead, RepeatedKeysAsWritten) {
  auto v = json::parse("{\"port\":1,\"secret\":\"s\",\"port\":2,\"a\":{\"x\":1,\"x\":2}}",
                       Order::as_written);
  ASSERT_TRUE(v);
  const json::Object& o = v->as_object();
  ASSERT_EQ(o.size(), 4u);
  EXPECT_EQ(o[0].key, "port");
  EXPECT_EQ(o[0].value.as_int64(), 1);
  EXPECT_EQ(o[1].key, "secret");
  EXPECT_EQ(o[2].key, "port");
  EXPECT_EQ(o[2].value.as_int64(), 2);
  EXPECT_EQ(o[3].key, "a");
  EXPECT_EQ(json::write(o[3].value), "{\"x\":1,\"x\":2}");
  // Limits apply the same way in both orders.
  EXPECT_FALSE(json::parse("{\"a\":1,}", Order::as_written));
  EXPECT_FALSE(json::parse(nested(json::max_depth + 1, "[", "", "]"), Order::as_written));
}

TEST(JsonValue, FindLastSeesWhatALaterKeyWinsReaderSees) {
  const char* text = "{\"port\":1,\"secret\":\"s\",\"port\":2,\"only\":[3]}";
  auto written = json::parse(text, Order::as_written);
  auto canonical = json::parse(text);
  ASSERT_TRUE(written && canonical);
  for (Value* v : {&*written, &*canonical}) {
    ASSERT_NE(v->find_last("port"), nullptr);
    EXPECT_EQ(v->find_last("port")->as_int64(), 2);
    EXPECT_EQ(v->find_last("only")->as_array().size(), 1u);
    EXPECT_EQ(v->find_last("por"), nullptr);
    EXPECT_EQ(v->find_last(""), nullptr);
  }
  // The member itself, changeable in place.
  *written->find_last("port") = Value(3);
  EXPECT_EQ(json::write(*written), "{\"port\":1,\"secret\":\"s\",\"port\":3,\"only\":[3]}");
  EXPECT_EQ(Value::array().find_last("a"), nullptr);
  EXPECT_EQ(Value("port").find_last("port"), nullptr);
  EXPECT_EQ(Value::object().find_last("port"), nullptr);
}

TEST(JsonRead, ManyMembersWithTheSameKey) {
  // Canonicalising must not search linearly per member: a hostile object of many
  // repeated and unsorted keys still ends with one member per key, the last written.
  std::string text = "{";
  const int n = 200000;
  for (int i = 0; i < n; ++i)
    text += (i ? ",\"" : "\"") + std::to_string((i * 7919) % 1000) + "\":" + std::to_string(i);
  text += "}";
  auto v = json::parse(text);
  ASSERT_TRUE(v);
  const json::Object& o = v->as_object();
  ASSERT_EQ(o.size(), 1000u);
  for (std::size_t i = 1; i < o.size(); ++i) ASSERT_LT(o[i - 1].key, o[i].key);
  // Key 0 was written at every i with i*7919 % 1000 == 0, last at i = 199000.
  EXPECT_EQ(v->find("0")->as_int64(), 199000);
}

TEST(JsonRead, LargeOutermostContainers) {
  // The outermost array or object may keep the reader's work space as its storage.
  for (int n : {1000, 1024, 1025}) {
    std::string array = "[", object = "{";
    for (int i = 0; i < n; ++i) {
      if (i) array += ',';
      array += std::to_string(i);
      char key[16];
      std::snprintf(key, sizeof key, "%06d", i);
      object += std::string(i ? "," : "") + "\"" + key + "\":[" + std::to_string(i) + "]";
    }
    array += "]";
    object += "}";
    auto a = json::parse(array);
    ASSERT_TRUE(a);
    ASSERT_EQ(a->as_array().size(), static_cast<std::size_t>(n));
    EXPECT_EQ(a->as_array().back().as_int64(), n - 1);
    EXPECT_EQ(json::write(*a), array);
    for (Order order : {Order::canonical, Order::as_written}) {
      auto o = json::parse(object, order);
      ASSERT_TRUE(o);
      EXPECT_EQ(o->as_object().size(), static_cast<std::size_t>(n));
      EXPECT_EQ(json::write(*o), object);
      EXPECT_EQ(o->find("000007")->as_array()[0].as_int64(), 7);
    }
  }
}

TEST(JsonValue, BuildFindSetAndEquality) {
  Value o = Value::object();
  o.set("b", 1);
  o.set("\xC3\xA9", "e");
  o.set("a", Value::array());
  o.set("b", 2.5);
  o.find("a")->as_array().push_back(Value(nullptr));
  o.find("a")->as_array().push_back(Value(7));
  EXPECT_EQ(json::write(o), "{\"a\":[null,7],\"b\":2.5,\"\xC3\xA9\":\"e\"}");
  EXPECT_EQ(o.find("c"), nullptr);
  EXPECT_EQ(Value(1).find("a"), nullptr);
  EXPECT_EQ(o, *json::parse(json::write(o)));

  Value copy = o;
  EXPECT_EQ(copy, o);
  copy.set("b", 3);
  EXPECT_NE(copy, o);
  EXPECT_NE(Value(1), Value(std::uint64_t{1}));  // same number, other type
  EXPECT_NE(Value(1), Value(1.0));
  EXPECT_EQ(Value(0.0), Value(-0.0));
  EXPECT_NE(*json::parse("[1,[2]]"), *json::parse("[1,[3]]"));
  EXPECT_NE(*json::parse("{\"a\":1}"), *json::parse("{\"b\":1}"));

  // Assigning a value its own part keeps the part.
  Value nest = *json::parse("{\"x\":{\"y\":[1,2]}}");
  nest = std::move(*nest.find("x"));
  EXPECT_EQ(json::write(nest), "{\"y\":[1,2]}");
  nest = *nest.find("y");
  EXPECT_EQ(json::write(nest), "[1,2]");

  // Every integer type makes a number, whatever the platform calls its 64-bit types.
  EXPECT_EQ(Value(std::size_t{5}).type(), Type::uint64);
  EXPECT_EQ(Value(5u).type(), Type::uint64);
  EXPECT_EQ(Value(5L).as_int64(), 5);
  EXPECT_EQ(Value(-5LL).as_int64(), -5);
  EXPECT_EQ(Value(std::uint16_t{65535}).as_uint64(), 65535u);
  EXPECT_EQ(Value(true).type(), Type::boolean);
  EXPECT_EQ(json::write(Value(ULLONG_MAX)), "18446744073709551615");

  EXPECT_THROW(Value(1).as_string(), std::logic_error);
  EXPECT_THROW(Value("s").as_int64(), std::logic_error);
  EXPECT_THROW(Value(std::uint64_t{1}).as_int64(), std::logic_error);
  EXPECT_THROW(Value::array().set("a", 1), std::logic_error);
}

TEST(JsonValue, DeepHandBuiltDocumentsDoNotRecurse) {
  // Far deeper than the reader allows: copying, comparing, writing and freeing must all
  // work without the call stack growing with the depth.
  const int depth = 200000;
  Value root = Value::array();
  Value* at = &root;
  for (int i = 0; i < depth; ++i) {
    at->as_array().push_back(i % 2 ? Value::array() : Value::object());
    at->as_array().push_back(Value(i));
    Value& child = at->as_array().front();
    if (child.is_object()) {
      child.set("k", Value::array());
      at = child.find("k");
    } else {
      at = &child;
    }
  }
  Value copy = root;
  EXPECT_EQ(copy, root);
  const std::string text = json::write(root);
  EXPECT_EQ(json::write(copy), text);
  EXPECT_FALSE(json::parse(text).has_value());  // over the depth limit
}

TEST(JsonValue, ValuesMadeOnOneThreadAndFreedOnAnother) {
  // Each thread reads its own documents while the main thread frees what the others
  // made, so that value storage changes hands between threads.
  std::vector<std::vector<Value>> made(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < made.size(); ++t) {
    threads.emplace_back([&made, t] {
      for (int i = 0; i < 2000; ++i) {
        auto v = json::parse("{\"k\":[\"a string longer than sixteen bytes\",{\"x\":\"y\"}],\"n\":" +
                             std::to_string(i) + "}");
        if (v) made[t].push_back(std::move(*v));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (std::size_t t = 0; t < made.size(); ++t) {
    ASSERT_EQ(made[t].size(), 2000u);
    EXPECT_EQ(json::write(made[t][1999]),
              "{\"k\":[\"a string longer than sixteen bytes\",{\"x\":\"y\"}],\"n\":1999}");
  }
  made.clear();
  // The main thread now reuses what it freed.
  EXPECT_EQ(rewrite("[\"again\",{\"x\":[1]}]"), "[\"again\",{\"x\":[1]}]");
}

TEST(JsonValue, SmallContainersOfEverySizeKeepTheirOwnEntries) {
  // The entries of small arrays and objects live in storage recycled by size. Containers
  // of neighbouring sizes, grown entry by entry or reserved exactly, some freed and made
  // again in between, must never share storage.
  auto make = [](std::size_t n, bool reserve) {
    Value a = Value::array();
    Value o = Value::object();
    if (reserve) {
      a.as_array().reserve(n);
      o.as_object().reserve(n);
    }
    for (std::size_t i = 0; i < n; ++i) {
      a.as_array().push_back(Value(n * 100 + i));
      o.set(std::string(1, static_cast<char>('a' + i)), Value(i));
    }
    json::Array pair;
    pair.push_back(std::move(a));
    pair.push_back(std::move(o));
    return Value(std::move(pair));
  };
  auto expected = [](std::size_t n) {
    std::string a, o;
    for (std::size_t i = 0; i < n; ++i) {
      if (i) a += ',', o += ',';
      a += std::to_string(n * 100 + i);
      o += '"';
      o += static_cast<char>('a' + i);
      o += "\":";
      o += std::to_string(i);
    }
    std::string out = "[[";
    out += a;
    out += "],{";
    out += o;
    out += "}]";
    return out;
  };
  constexpr std::size_t sizes = 7, count = sizes * 40;
  std::vector<Value> docs;
  for (std::size_t k = 0; k < count; ++k) docs.push_back(make(k % sizes, k / sizes % 2 == 1));
  for (std::size_t k = 0; k < count; k += 3) docs[k] = Value();
  for (std::size_t k = 0; k < count; k += 3) docs[k] = make(k % sizes, k % 2 == 0);
  for (std::size_t k = 0; k < count; ++k)
    ASSERT_EQ(json::write(docs[k]), expected(k % sizes)) << k;
}

// --- Against an independent reader ---------------------------------------------------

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
