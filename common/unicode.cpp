// Scrubbing, lower-casing and canonical normalisation over the generated tables in
// unicode_tables.h. Each function first looks for the part of its input that it would
// change, so text that is already in the wanted form (ASCII above all) is only scanned
// and copied.
#include "unicode.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#include "unicode_tables.h"
#include "utf8.h"

namespace unicode {
namespace {

using Byte = unsigned char;

// Hangul syllables decompose and compose by arithmetic, not by table.
constexpr char32_t hangul_s = 0xAC00, hangul_l = 0x1100, hangul_v = 0x1161, hangul_t = 0x11A7;
constexpr char32_t l_count = 19, v_count = 21, t_count = 28, n_count = v_count * t_count,
                   s_count = l_count * n_count;

// A byte outside well-formed UTF-8 is carried through as this value plus the byte: above
// every code point, so no table knows it and nothing combines with it.
constexpr char32_t raw_byte = 0x110000;
static_assert(tables::combining_class(raw_byte) == 0 && tables::decomposition(raw_byte) == 0 &&
              tables::lower_index(raw_byte) == 0);

const Byte* bytes_of(std::string_view s) { return reinterpret_cast<const Byte*>(s.data()); }

/// The first byte at or after `p` that is not ASCII, or `end`; eight bytes a step.
const Byte* skip_ascii(const Byte* p, const Byte* end) {
  for (std::uint64_t word; end - p >= 8; p += 8) {
    std::memcpy(&word, p, 8);
    if (word & 0x8080808080808080u) break;
  }
  while (p < end && *p < 0x80) ++p;
  return p;
}

/// The character at `p` and its length in bytes; a lone raw byte when the bytes there
/// are not well-formed UTF-8.
struct Char {
  char32_t code;
  std::size_t size;
};
Char next(const Byte* p, const Byte* end) {
  switch (utf8::sequence_length(p, end)) {
    case 1:
      return {p[0], 1};
    case 2:
      return {char32_t(p[0] & 0x1F) << 6 | (p[1] & 0x3F), 2};
    case 3:
      return {char32_t(p[0] & 0x0F) << 12 | char32_t(p[1] & 0x3F) << 6 | (p[2] & 0x3F), 3};
    case 4:
      return {char32_t(p[0] & 0x07) << 18 | char32_t(p[1] & 0x3F) << 12 |
                  char32_t(p[2] & 0x3F) << 6 | (p[3] & 0x3F),
              4};
    default:
      return {raw_byte + p[0], 1};
  }
}

/// Writes `c` (or the raw byte it stands for) as UTF-8 at `o`; returns the end.
char* put(char* o, char32_t c) {
  std::size_t n = 1;
  if (c < 0x80) {
    o[0] = static_cast<char>(c);
  } else if (c < 0x800) {
    o[0] = static_cast<char>(0xC0 | c >> 6), n = 2;
  } else if (c < 0x10000) {
    o[0] = static_cast<char>(0xE0 | c >> 12), n = 3;
  } else if (c < raw_byte) {
    o[0] = static_cast<char>(0xF0 | c >> 18), n = 4;
  } else {
    o[0] = static_cast<char>(c - raw_byte);
  }
  for (std::size_t i = n - 1; i > 0; --i, c >>= 6) o[i] = static_cast<char>(0x80 | (c & 0x3F));
  return o + n;
}

/// How many bytes at `p`, where no well-formed sequence starts, make up one maximal
/// ill-formed subsequence: the longest start of a well-formed sequence, at least one byte.
std::size_t ill_formed_length(const Byte* p, const Byte* end) {
  return std::max<std::size_t>(1, utf8::started_length(p, end));
}

// The working buffer of normalisation holds one entry per character: the combining class
// in the top byte, so that canonical ordering can sort entries as they are, and the code
// point (or raw byte) below it.
using Entry = std::uint32_t;
Entry entry(char32_t c) { return Entry{tables::combining_class(c)} << 24 | c; }
char32_t code(Entry e) { return e & 0xFFFFFF; }
unsigned combining(Entry e) { return e >> 24; }

bool hangul_syllable(char32_t c) { return c - hangul_s < s_count; }

void decompose(char32_t c, std::vector<Entry>& out) {
  if (hangul_syllable(c)) {
    const char32_t s = c - hangul_s, t = s % t_count;  // jamo are starters: class 0
    out.push_back(hangul_l + s / n_count);
    out.push_back(hangul_v + s % n_count / t_count);
    if (t != 0) out.push_back(hangul_t + t);
    return;
  }
  const unsigned d = tables::decomposition(c), offset = d & tables::decomposition_offset_mask;
  if (offset == 0) {
    out.push_back(entry(c));
    return;
  }
  const char16_t* u = tables::decomposition_pool + offset;
  for (unsigned n = (d >> tables::decomposition_count_shift & 3) + 1; n > 0; --n) {
    char32_t x = *u++;
    if (x >= 0xD800 && x < 0xDC00) x = 0x10000 + ((x - 0xD800) << 10) + (*u++ - 0xDC00);
    out.push_back(entry(x));
  }
}

/// Sorts each run of non-starters by combining class, keeping equal classes in order.
void order(std::vector<Entry>& buf) {
  auto by_class = [](Entry a, Entry b) { return combining(a) < combining(b); };
  for (auto run = buf.begin(); run != buf.end();) {
    if (combining(*run) == 0) {
      ++run;
      continue;
    }
    auto stop = std::find_if(run, buf.end(), [](Entry e) { return combining(e) == 0; });
    if (stop - run <= 32) {  // runs are short; a long one must not cost quadratic time
      for (auto i = run + 1; i < stop; ++i) {
        const Entry e = *i;
        auto j = i;
        for (; j > run && by_class(e, *(j - 1)); --j) *j = *(j - 1);
        *j = e;
      }
    } else {
      std::stable_sort(run, stop, by_class);
    }
    run = stop;
  }
}

/// The primary composite of `a` and `b`, or 0.
char32_t composite(char32_t a, char32_t b) {
  if (a - hangul_l < l_count && b - hangul_v < v_count)
    return hangul_s + ((a - hangul_l) * v_count + (b - hangul_v)) * t_count;
  if (hangul_syllable(a) && (a - hangul_s) % t_count == 0 && b - hangul_t - 1 < t_count - 1)
    return a + (b - hangul_t);
  const std::uint64_t key = std::uint64_t{a} << 21 | b;
  const auto end = std::end(tables::compositions);
  const auto it = std::lower_bound(std::begin(tables::compositions), end, key,
                                   [](std::uint64_t e, std::uint64_t k) { return e >> 21 < k; });
  return it != end && *it >> 21 == key ? static_cast<char32_t>(*it & 0x1FFFFF) : 0;
}

/// Canonical composition of a decomposed, canonically ordered buffer, in place.
void compose(std::vector<Entry>& buf) {
  if (buf.empty()) return;
  std::size_t starter = 0, kept = 1;
  // Class of the last character kept since the starter, 0 while there is none. A leading
  // non-starter is no starter, but no composition starts with one either.
  unsigned last = 0;
  for (std::size_t i = 1; i < buf.size(); ++i) {
    const Entry e = buf[i];
    const unsigned cc = combining(e);
    if ((last == 0 || last < cc) && (tables::decomposition(code(e)) & tables::composes_backward)) {
      if (const char32_t c = composite(code(buf[starter]), code(e))) {
        buf[starter] = entry(c);
        continue;
      }
    }
    if (cc == 0) starter = kept;
    last = cc;
    buf[kept++] = e;
  }
  buf.resize(kept);
}

/// How much of `text` is already in the form and stays as it is whatever follows: the
/// whole size when all of it is, else the start of the last character before the first
/// trouble that nothing earlier can combine or reorder with. The quick check of UAX #15.
std::size_t stable_prefix(std::string_view text, bool composed) {
  const Byte *const begin = bytes_of(text), *const end = begin + text.size();
  const Byte* boundary = begin;
  unsigned last = 0;
  for (const Byte* p = begin; p < end;) {
    if (*p < 0x80) {
      const Byte* q = skip_ascii(p, end);
      boundary = q - 1, last = 0, p = q;
      continue;
    }
    const Char c = next(p, end);
    const unsigned cc = tables::combining_class(c.code), d = tables::decomposition(c.code);
    const bool changes =
        composed ? (d & (tables::decomposition_excluded | tables::composes_backward)) != 0
                 : (d & tables::decomposition_offset_mask) != 0 || hangul_syllable(c.code);
    if (changes || (cc != 0 && cc < last)) return static_cast<std::size_t>(boundary - begin);
    if (cc == 0) boundary = p;
    last = cc, p += c.size;
  }
  return text.size();
}

std::string normalize(std::string_view text, bool composed) {
  const std::size_t keep = stable_prefix(text, composed);
  if (keep == text.size()) return std::string(text);
  std::vector<Entry> buf;
  buf.reserve(text.size() - keep + 8);
  const Byte* const end = bytes_of(text) + text.size();
  for (const Byte* p = bytes_of(text) + keep; p < end;) {
    if (*p < 0x80) {  // a starter that stays as it is
      buf.push_back(*p++);
      continue;
    }
    const Char c = next(p, end);
    decompose(c.code, buf);
    p += c.size;
  }
  order(buf);
  if (composed) compose(buf);
  // Every entry takes at most 4 bytes.
  std::string out(keep + 4 * buf.size(), '\0');
  char* o = std::copy_n(text.data(), keep, out.data());
  for (const Entry e : buf) o = put(o, code(e));
  out.resize(static_cast<std::size_t>(o - out.data()));
  return out;
}

}  // namespace

std::string scrub(std::string_view bytes) {
  if (utf8::valid(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  const Byte *p = bytes_of(bytes), *const end = p + bytes.size();
  while (p < end) {
    if (const std::size_t n = utf8::sequence_length(p, end)) {
      out.append(reinterpret_cast<const char*>(p), n);
      p += n;
    } else {
      out += "\xEF\xBF\xBD";
      p += ill_formed_length(p, end);
    }
  }
  return out;
}

std::string lower(std::string_view text) {
  // No mapping writes more than 3 bytes for 2 that it reads (gen_unicode.py checks that)
  // and ASCII keeps its size, so the result fits here without growing the string.
  std::string out(text.size() + text.size() / 2, '\0');
  char* o = out.data();
  const Byte *p = bytes_of(text), *const end = p + text.size();
  while (p < end) {
    if (*p < 0x80) {
      // Eight ASCII bytes a step: a byte from 'A' to 'Z' gets 0x20 added. Adding to
      // bytes below 0x80 carries into no neighbour, so the sums test all eight at once.
      constexpr std::uint64_t ones = 0x0101010101010101u, high = 0x80 * ones;
      for (std::uint64_t w; end - p >= 8; p += 8, o += 8) {
        std::memcpy(&w, p, 8);
        if (w & high) break;
        const std::uint64_t upper = (w + (0x80 - 'A') * ones) & ~(w + (0x80 - 'Z' - 1) * ones);
        w |= (upper & high) >> 2;
        std::memcpy(o, &w, 8);
      }
      for (; p < end && *p < 0x80; ++p)
        *o++ = static_cast<char>(*p >= 'A' && *p <= 'Z' ? *p + ('a' - 'A') : *p);
      continue;
    }
    const Char c = next(p, end);
    const unsigned index = tables::lower_index(c.code);
    if (index == 0) {
      o = std::copy_n(reinterpret_cast<const char*>(p), c.size, o);
    } else if (index != tables::lower_special_index) {
      o = put(
          o, static_cast<char32_t>(static_cast<std::int32_t>(c.code) + tables::lower_delta[index]));
    } else {
      const auto* s =
          std::lower_bound(std::begin(tables::lower_special), std::end(tables::lower_special),
                           c.code, [](const auto& e, char32_t k) { return e.code < k; });
      for (const char32_t l : s->lower)
        if (l != 0) o = put(o, l);
    }
    p += c.size;
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
  return out;
}

std::string nfd(std::string_view text) { return normalize(text, false); }
std::string nfc(std::string_view text) { return normalize(text, true); }

bool canonically_equal(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // Two different texts that are both decomposed already cannot become equal.
  if (stable_prefix(a, false) == a.size() && stable_prefix(b, false) == b.size()) return false;
  return nfd(a) == nfd(b);
}

}  // namespace unicode
