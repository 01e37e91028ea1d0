// The config.toml reader on any bytes: it never crashes; what it accepts has its values
// in the order of their lines, none past the last line; and every string it reads, written
// again as a basic string with escapes, reads back to the same text under the same key.
#include <algorithm>
#include <string>

#include "check.h"
#include "toml_scan.h"
#include "utf8.h"

namespace {

// A TOML basic string for any UTF-8 text: quote, backslash and control characters escaped.
std::string basic(const std::string& text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\u00";
      out += digits[c >> 4];
      out += digits[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  ambrell::toml::Error error;
  const auto entries = ambrell::toml::scan(text, &error);
  const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  if (!entries) {
    FUZZ_CHECK(error.line >= 1 && error.line <= lines);
    FUZZ_CHECK(!error.what.empty());
    return 0;
  }
  std::size_t previous = 1;
  for (const auto& e : *entries) {
    FUZZ_CHECK(!e.path.empty());
    FUZZ_CHECK(e.line >= previous && e.line <= lines);
    previous = e.line;
    if (!e.text || !utf8::valid(*e.text)) continue;
    const auto again = ambrell::toml::scan("k = " + basic(*e.text) + "\n");
    FUZZ_CHECK(again && again->size() == 1);
    FUZZ_CHECK((*again)[0].text == e.text);
  }
  return 0;
}
