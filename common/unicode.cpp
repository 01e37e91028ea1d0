// Placeholder until the generated tables land: correct for ASCII only.
#include "unicode.h"

namespace unicode {
std::string scrub(std::string_view bytes) { return std::string(bytes); }
std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}
std::string nfd(std::string_view text) { return std::string(text); }
std::string nfc(std::string_view text) { return std::string(text); }
bool canonically_equal(std::string_view a, std::string_view b) { return nfd(a) == nfd(b); }
}  // namespace unicode
