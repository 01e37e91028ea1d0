// A document that reads must write, read back to the same document and write again to the
// same bytes, in both member orders; the written text must follow the compact form's
// rules (escapes, no white space, shortest doubles), and the indented form must read back
// to the same document too. A rejected document must not crash, and where reading
// stopped must be the first byte that no document could have there.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "check.h"
#include "json.h"
#include "utf8.h"

namespace {

bool digits_only(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool hex_lower(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Compact text: valid UTF-8, no byte below 0x20 anywhere (control characters are escaped),
// no white space between tokens, and only the escapes the writer may use.
void check_compact(const std::string& w) {
  FUZZ_CHECK(utf8::valid(w));
  bool in_string = false;
  for (std::size_t i = 0; i < w.size(); ++i) {
    const auto c = static_cast<unsigned char>(w[i]);
    FUZZ_CHECK(c >= 0x20);
    if (!in_string) {
      FUZZ_CHECK(c != ' ');
      in_string = c == '"';
      continue;
    }
    if (c == '"') { in_string = false; continue; }
    if (c != '\\') continue;
    FUZZ_CHECK(i + 1 < w.size());
    const char e = w[++i];
    if (e == 'u') {
      // Only control characters without a short form are written as \u00xx.
      FUZZ_CHECK(i + 4 < w.size() && w[i + 1] == '0' && w[i + 2] == '0');
      FUZZ_CHECK(hex_lower(w[i + 3]) && hex_lower(w[i + 4]));
      const int v = std::strtol(w.substr(i + 3, 2).c_str(), nullptr, 16);
      FUZZ_CHECK(v < 0x20 && v != 0x08 && v != 0x09 && v != 0x0a && v != 0x0c && v != 0x0d);
      i += 4;
    } else {
      FUZZ_CHECK(e == '"' || e == '\\' || e == 'b' || e == 'f' || e == 'n' || e == 'r' ||
                 e == 't');
    }
  }
  FUZZ_CHECK(!in_string);
}

// The fewest significant digits that read back as `d`, by the C library's correctly
// rounded conversions. A shortest-form writer may need fewer (near powers of two the
// nearest decimal of a length can miss while another of that length reads back), never more.
int digits_needed(double d) {
  char buf[40];
  for (int n = 1; n < 17; ++n) {
    std::snprintf(buf, sizeof buf, "%.*e", n - 1, d);
    if (fuzz::bits(std::strtod(buf, nullptr)) == fuzz::bits(d)) return n;
  }
  return 17;
}

// Plain decimal with at least one digit after the point for 0 and magnitudes in
// [0.00001, 1e16); otherwise d[.ddd]e±x. No superfluous zeros, shortest digits, exact.
void check_double(double d) {
  std::string s;
  json::write_double(s, d);
  char* end = nullptr;
  const double back = std::strtod(s.c_str(), &end);
  FUZZ_CHECK(end == s.c_str() + s.size() && fuzz::bits(back) == fuzz::bits(d));

  std::string_view t = s;
  FUZZ_CHECK(!t.empty());
  FUZZ_CHECK((t[0] == '-') == std::signbit(d));
  if (t[0] == '-') t.remove_prefix(1);
  const double m = std::fabs(d);
  std::string digits;
  if (m == 0 || (m >= 1e-5 && m < 1e16)) {
    const auto dot = t.find('.');
    FUZZ_CHECK(dot != std::string_view::npos);
    const auto whole = t.substr(0, dot), frac = t.substr(dot + 1);
    FUZZ_CHECK(digits_only(whole) && digits_only(frac));
    FUZZ_CHECK(whole == "0" || whole[0] != '0');
    FUZZ_CHECK(frac == "0" || frac.back() != '0');
    digits = std::string(whole) + std::string(frac);
  } else {
    const auto e = t.find('e');
    FUZZ_CHECK(e != std::string_view::npos && e > 0);
    const auto mant = t.substr(0, e), exp = t.substr(e + 1);
    FUZZ_CHECK(mant[0] >= '1' && mant[0] <= '9');
    if (mant.size() > 1) {
      FUZZ_CHECK(mant[1] == '.' && digits_only(mant.substr(2)) && mant.back() != '0');
      digits = std::string(1, mant[0]) + std::string(mant.substr(2));
    } else {
      digits = std::string(mant);
    }
    FUZZ_CHECK(exp.size() >= 2 && (exp[0] == '+' || exp[0] == '-'));
    FUZZ_CHECK(digits_only(exp.substr(1)) && exp[1] != '0');
  }
  const auto first = digits.find_first_not_of('0');
  const auto last = digits.find_last_not_of('0');
  const int significant = first == std::string::npos ? 1 : static_cast<int>(last - first + 1);
  FUZZ_CHECK(significant <= digits_needed(d));
}

// Canonical objects hold unique keys in ascending order of their unsigned bytes.
void check_canonical(const json::Value& doc) {
  fuzz::visit(doc, [](const json::Value& v) {
    if (!v.is_object()) return;
    const auto& o = v.as_object();
    for (std::size_t i = 1; i < o.size(); ++i)
      FUZZ_CHECK(std::string_view(o[i - 1].key) < std::string_view(o[i].key));
  });
}

std::optional<json::Value> round_trip(std::string_view text, json::Order order) {
  auto doc = json::parse(text, order);
  if (!doc) return doc;
  const std::string first = json::write(*doc);
  check_compact(first);
  const auto back = json::parse(first, order);
  FUZZ_CHECK(back && fuzz::same(*doc, *back));
  FUZZ_CHECK(json::write(*back) == first);
  const std::string indented = json::write_indented(*doc);
  const auto reread = json::parse(indented, order);
  FUZZ_CHECK(reread && fuzz::same(*doc, *reread));
  FUZZ_CHECK(json::write_indented(*reread) == indented);
  fuzz::visit(*doc, [](const json::Value& v) {
    if (v.type() == json::Type::dbl) check_double(v.as_double());
  });
  return doc;
}

// The text before the stop reads as a document or ends too early, at the stop; with the
// byte at the stop added it fails there, whatever would follow.
void check_stop(std::string_view text, json::Order order) {
  json::ParseError e;
  FUZZ_CHECK(!json::parse(text, order, &e));
  FUZZ_CHECK(e.offset <= text.size() && e.line >= 1 && e.column >= 1);
  json::ParseError before;
  if (!json::parse(text.substr(0, e.offset), order, &before)) FUZZ_CHECK(before.offset == e.offset);
  if (e.offset < text.size()) {
    json::ParseError with;
    FUZZ_CHECK(!json::parse(text.substr(0, e.offset + 1), order, &with));
    FUZZ_CHECK(with.offset == e.offset);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::text_of(data, size);
  const auto canonical = round_trip(text, json::Order::canonical);
  const auto written = round_trip(text, json::Order::as_written);
  // The member order changes what a document holds, never whether it reads.
  FUZZ_CHECK(canonical.has_value() == written.has_value());
  if (canonical) {
    check_canonical(*canonical);
    // Members as written, read again canonically: the later of two equal keys wins.
    const auto resorted = json::parse(json::write(*written), json::Order::canonical);
    FUZZ_CHECK(resorted && fuzz::same(*resorted, *canonical));
  } else {
    check_stop(text, json::Order::canonical);
  }
  // The first eight bytes as a double reach writer paths that text rarely does.
  if (size >= 8) {
    double d;
    std::memcpy(&d, data, sizeof d);
    if (std::isfinite(d)) check_double(d);
  }
  return 0;
}
