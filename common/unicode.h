// The Unicode data that all three programs share: lower-casing for comparing paths as
// text, and canonical equivalence for comparing titles and transcriptions. Tables are
// generated from the Unicode Character Database by tools/gen_unicode.py.
//
// `lower`, `nfd`, `nfc` and `canonically_equal` take text: valid UTF-8. Given other bytes
// they stay safe: a byte that is not part of a well-formed sequence is kept as it is and
// acts as a character that nothing combines with. Callers who need text use `scrub`.
// ASCII passes through all of them with one check per byte.
#pragma once

#include <string>
#include <string_view>

namespace unicode {

/// `bytes` as text: each maximal ill-formed subsequence becomes U+FFFD.
std::string scrub(std::string_view bytes);

/// Full lower-case mapping (UnicodeData plus the unconditional SpecialCasing rules, so
/// U+0130 becomes "i" and U+0307). `text` must be valid UTF-8.
std::string lower(std::string_view text);

/// Canonical decomposition (NFD) and canonical composition (NFC). `text` must be valid UTF-8.
std::string nfd(std::string_view text);
std::string nfc(std::string_view text);

/// True when the two valid UTF-8 texts are canonically equivalent (same NFD).
bool canonically_equal(std::string_view a, std::string_view b);

}  // namespace unicode
