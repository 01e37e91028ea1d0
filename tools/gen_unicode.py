#!/usr/bin/env python3
"""Writes common/unicode_tables.h, the Unicode data behind common/unicode.cpp.

Usage: python3 tools/gen_unicode.py [--ucd DIR] [--out FILE]

Reads the Unicode Character Database as Debian's unicode-data package installs it
(/usr/share/unicode): UnicodeData.txt, SpecialCasing.txt, CompositionExclusions.txt and
DerivedNormalizationProps.txt. Standard library only. The output is committed; rerun this
after moving to a new Unicode version and check the diff.

Every per-code-point property becomes a three-level trie of constexpr arrays (top index,
middle blocks, leaf blocks, identical blocks stored once), so a lookup is three loads and
the programs pay nothing at start-up. The block sizes are picked here to make each trie
as small as it gets.
"""

import argparse
import os
import re
import sys

HANGUL_S, HANGUL_L, HANGUL_V, HANGUL_T = 0xAC00, 0x1100, 0x1161, 0x11A7
HANGUL_LCOUNT, HANGUL_VCOUNT, HANGUL_TCOUNT = 19, 21, 28
HANGUL_SCOUNT = HANGUL_LCOUNT * HANGUL_VCOUNT * HANGUL_TCOUNT

# Layout of a decomposition entry (16 bits); unicode.cpp reads it with the same constants.
DECOMP_OFFSET_BITS = 12          # offset into the UTF-16 pool; 0 means no decomposition
DECOMP_COUNT_SHIFT = 12          # 2 bits: number of code points minus one (1 to 4)
DECOMP_EXCLUDED = 1 << 14        # decomposes and never recomposes (NFC_QC=No)
COMPOSES_BACKWARD = 1 << 15      # can combine with the character before it (NFC_QC=Maybe)

# The lower-case trie holds indices into a table of deltas; this one says "several
# code points, see the special list".
LOWER_SPECIAL = 255


def records(path):
    """Yields the ';'-separated fields of each data line, comments removed."""
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                yield [field.strip() for field in line.split(";")]


def code_range(text):
    first, _, last = text.partition("..")
    return range(int(first, 16), int(last or first, 16) + 1)


def version_of(path):
    with open(path, encoding="utf-8") as f:
        m = re.match(r"# \w+-(\d+\.\d+\.\d+)\.txt", f.readline())
    if not m:
        sys.exit(f"gen_unicode: no version line in {path}")
    return m.group(1)


class Ucd:
    def __init__(self, ucd):
        self.version = version_of(os.path.join(ucd, "DerivedNormalizationProps.txt"))
        self.ccc, self.decomp, self.lower = {}, {}, {}
        for f in records(os.path.join(ucd, "UnicodeData.txt")):
            cp = int(f[0], 16)
            if f[3] != "0":
                self.ccc[cp] = int(f[3])
            if f[5] and not f[5].startswith("<"):      # canonical mappings only
                self.decomp[cp] = [int(x, 16) for x in f[5].split()]
            if f[13]:
                self.lower[cp] = [int(f[13], 16)]
        for f in records(os.path.join(ucd, "SpecialCasing.txt")):
            if len(f) > 4 and f[4]:                     # Final_Sigma, language rules
                continue
            cp, lower = int(f[0], 16), [int(x, 16) for x in f[1].split()]
            if lower == [cp]:
                self.lower.pop(cp, None)
            else:
                self.lower[cp] = lower
        self.excluded, self.nfc_qc = set(), {}
        for f in records(os.path.join(ucd, "DerivedNormalizationProps.txt")):
            if f[1] == "Full_Composition_Exclusion":
                self.excluded.update(code_range(f[0]))
            elif f[1] == "NFC_QC":
                for cp in code_range(f[0]):
                    self.nfc_qc[cp] = f[2]
        self.check_exclusions(os.path.join(ucd, "CompositionExclusions.txt"))

    def check_exclusions(self, path):
        # Full_Composition_Exclusion is the script-specific list plus singletons plus
        # non-starter decompositions; rebuild it to catch a data file out of step.
        listed = set()
        for f in records(path):
            listed.update(code_range(f[0]))
        derived = {cp for cp, d in self.decomp.items()
                   if cp in listed or len(d) == 1 or self.ccc.get(cp, 0) != 0
                   or self.ccc.get(d[0], 0) != 0}
        if derived != self.excluded:
            sys.exit("gen_unicode: composition exclusions disagree with "
                     "Full_Composition_Exclusion")

    def full_decomposition(self, cp):
        if cp not in self.decomp:
            return [cp]
        return [x for part in self.decomp[cp] for x in self.full_decomposition(part)]

    def compositions(self):
        """(first, second) -> primary composite, Hangul left to the algorithm."""
        pairs = {tuple(d): cp for cp, d in self.decomp.items()
                 if len(d) == 2 and cp not in self.excluded}
        # unicode.cpp's composition loop counts on every pair starting with a starter.
        assert all(self.ccc.get(first, 0) == 0 for first, _ in pairs)
        return pairs


def utf16(cps):
    out = []
    for cp in cps:
        if cp > 0xFFFF:
            cp -= 0x10000
            out += [0xD800 | cp >> 10, 0xDC00 | cp & 0x3FF]
        else:
            out.append(cp)
    return out


def decomposition_table(ucd):
    """Per code point 16-bit entries and the UTF-16 pool they point into."""
    pool, entries = [0], {}                   # offset 0 stays unused: it means "none"
    for cp in sorted(ucd.decomp):
        full = ucd.full_decomposition(cp)
        assert 1 <= len(full) <= 4
        entry = len(pool) | (len(full) - 1) << DECOMP_COUNT_SHIFT
        if cp in ucd.excluded:
            entry |= DECOMP_EXCLUDED
        entries[cp] = entry
        pool += utf16(full)
    assert len(pool) < 1 << DECOMP_OFFSET_BITS
    seconds = {second for _, second in ucd.compositions()}
    seconds.update(range(HANGUL_V, HANGUL_V + HANGUL_VCOUNT))
    seconds.update(range(HANGUL_T + 1, HANGUL_T + HANGUL_TCOUNT))
    for cp in seconds:
        entries[cp] = entries.get(cp, 0) | COMPOSES_BACKWARD
    # The quick check in unicode.cpp relies on these flags being exactly NFC_QC.
    for cp in set(ucd.nfc_qc) | set(entries):
        e = entries.get(cp, 0)
        qc = "N" if e & DECOMP_EXCLUDED else "M" if e & COMPOSES_BACKWARD else "Y"
        if ucd.nfc_qc.get(cp, "Y") != qc:
            sys.exit(f"gen_unicode: NFC_QC of U+{cp:04X} is not {qc}")
    return entries, pool


def utf8_size(cps):
    return len("".join(map(chr, cps)).encode("utf-8"))


def lower_table(ucd):
    deltas, index, special = [0], {}, []
    for cp, lower in sorted(ucd.lower.items()):
        # unicode.cpp sizes its output for at most 3 bytes out for every 2 in.
        assert 2 * utf8_size(lower) <= 3 * utf8_size([cp]), f"U+{cp:04X}"
        if len(lower) > 1:
            assert len(lower) <= 3
            index[cp] = LOWER_SPECIAL
            special.append((cp, lower))
            continue
        d = lower[0] - cp
        if d not in deltas:
            deltas.append(d)
        index[cp] = deltas.index(d)
    assert len(deltas) < LOWER_SPECIAL
    return index, deltas, special


def ctype(limit):
    return "std::uint8_t" if limit <= 0x100 else "std::uint16_t"


def trie(values, bits_of_value):
    """Smallest three-level split of `values` (code point -> int, absent means 0)."""
    limit = max(values) + 1
    best = None
    for leaf_bits in range(2, 9):
        leaf_size = 1 << leaf_bits
        leaves, leaf_of = {}, []
        for base in range(0, limit, leaf_size):
            block = tuple(values.get(c, 0) for c in range(base, base + leaf_size))
            leaf_of.append(leaves.setdefault(block, len(leaves)))
        for mid_bits in range(1, 9):
            mid_size = 1 << mid_bits
            # The padding lies past `limit`, where a lookup never reads the arrays.
            padded = leaf_of + [leaf_of[-1]] * (-len(leaf_of) % mid_size)
            mids, top = {}, []
            for i in range(0, len(padded), mid_size):
                top.append(mids.setdefault(tuple(padded[i:i + mid_size]), len(mids)))
            size = (len(top) * (1 if len(mids) <= 256 else 2)
                    + len(mids) * mid_size * (1 if len(leaves) <= 256 else 2)
                    + len(leaves) * leaf_size * bits_of_value // 8)
            if best is None or size < best["size"]:
                best = dict(size=size, leaf_bits=leaf_bits, mid_bits=mid_bits,
                            top=top, mids=list(mids), leaves=list(leaves),
                            first=min(c for c, v in values.items() if v),
                            limit=limit)  # outside first..limit a lookup answers 0 at once
    return best


def emit_array(out, ctype_name, name, values, fmt="{}"):
    out.append(f"inline constexpr {ctype_name} {name}[{len(values)}] = {{")
    line = " "
    for text in (fmt.format(v) + "," for v in values):
        if len(line) + len(text) + 1 > 92:
            out.append(line)
            line = " "
        line += " " + text
    out.append(line)
    out.append("};")


def emit_trie(out, name, t, value_type, comment):
    leaf_bits, mid_bits = t["leaf_bits"], t["mid_bits"]
    mid_type = ctype(len(t["leaves"]))
    top_type = ctype(len(t["mids"]))
    emit_array(out, top_type, f"{name}_top", t["top"])
    emit_array(out, mid_type, f"{name}_mid", [i for m in t["mids"] for i in m])
    emit_array(out, value_type, f"{name}_leaf", [v for leaf in t["leaves"] for v in leaf])
    out.append(f"/// {comment}")
    out.append(f"constexpr {value_type} {name}(char32_t c) {{")
    out.append(f"  if (c - 0x{t['first']:X} >= 0x{t['limit'] - t['first']:X}) return 0;  "
               f"// outside U+{t['first']:04X}..U+{t['limit'] - 1:04X}")
    out.append(f"  const unsigned mid = {name}_top[c >> {mid_bits + leaf_bits}];")
    out.append(f"  const unsigned leaf = {name}_mid[(mid << {mid_bits}) | "
               f"((c >> {leaf_bits}) & 0x{(1 << mid_bits) - 1:X})];")
    out.append(f"  return {name}_leaf[(leaf << {leaf_bits}) | (c & 0x{(1 << leaf_bits) - 1:X})];")
    out.append("}")
    out.append("")
    return t["size"]


def generate(ucd):
    decomp, pool = decomposition_table(ucd)
    compositions = sorted(ucd.compositions().items())
    lower_index, deltas, special = lower_table(ucd)

    out = [
        f"// Generated by tools/gen_unicode.py from the Unicode Character Database "
        f"{ucd.version}",
        "// (UnicodeData.txt, SpecialCasing.txt, CompositionExclusions.txt,",
        "// DerivedNormalizationProps.txt). Do not edit; rerun the script instead.",
        "// Included by unicode.cpp only: every table is constexpr data, nothing runs at",
        "// start-up.",
        "#pragma once",
        "",
        "#include <cstdint>",
        "",
        "namespace unicode::tables {",
        "",
        f'inline constexpr char version[] = "{ucd.version}";',
        "",
    ]
    sizes = {}
    sizes["ccc"] = emit_trie(out, "combining_class", trie(ucd.ccc, 8), "std::uint8_t",
                             "Canonical_Combining_Class; 0 for starters.")
    out += [
        f"inline constexpr unsigned decomposition_count_shift = {DECOMP_COUNT_SHIFT};",
        f"inline constexpr unsigned decomposition_offset_mask = "
        f"0x{(1 << DECOMP_OFFSET_BITS) - 1:X};",
        f"inline constexpr unsigned decomposition_excluded = 0x{DECOMP_EXCLUDED:X};",
        f"inline constexpr unsigned composes_backward = 0x{COMPOSES_BACKWARD:X};",
        "",
    ]
    sizes["decomposition"] = emit_trie(
        out, "decomposition", trie(decomp, 16), "std::uint16_t",
        "Offset (low bits) and code point count minus one of the full canonical "
        "decomposition in\n/// decomposition_pool, plus the two quick-check flags above. "
        "Hangul syllables are not\n/// here: they decompose by arithmetic.")
    out.append("/// Full canonical decompositions, UTF-16 (surrogate pairs above U+FFFF).")
    emit_array(out, "char16_t", "decomposition_pool", pool, "0x{:04X}")
    sizes["pool"] = 2 * len(pool)
    out += ["",
            "/// Primary composites other than Hangul, one per entry: first << 42 | second "
            "<< 21 |",
            "/// composite, sorted, so a binary search on the top 42 bits finds a pair."]
    emit_array(out, "std::uint64_t", "compositions",
               [f << 42 | s << 21 | c for (f, s), c in compositions], "0x{:X}")
    sizes["compositions"] = 8 * len(compositions)
    out.append("")
    sizes["lower"] = emit_trie(
        out, "lower_index", trie(lower_index, 8), "std::uint8_t",
        f"Index into lower_delta, or {LOWER_SPECIAL} for the mappings in lower_special.")
    out.append(f"inline constexpr unsigned lower_special_index = {LOWER_SPECIAL};")
    out.append("/// Lower case minus the code point, for the simple mappings.")
    emit_array(out, "std::int32_t", "lower_delta", deltas)
    sizes["lower"] += 4 * len(deltas)
    out += ["",
            "/// Lower-case mappings to more than one code point, sorted by code point.",
            "struct LowerSpecial {",
            "  char32_t code;",
            "  char32_t lower[3];  // unused places are 0",
            "};",
            f"inline constexpr LowerSpecial lower_special[{len(special)}] = {{"]
    for cp, lower in special:
        cps = ", ".join(f"0x{x:04X}" for x in lower + [0] * (3 - len(lower)))
        out.append(f"  {{0x{cp:04X}, {{{cps}}}}},")
    out += ["};", "", "}  // namespace unicode::tables", ""]
    sizes["lower"] += 16 * len(special)
    return "\n".join(out), sizes


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ucd", default="/usr/share/unicode",
                        help="folder with the Unicode data files")
    parser.add_argument("--out", default=os.path.join(here, "..", "common", "unicode_tables.h"))
    args = parser.parse_args()
    text, sizes = generate(Ucd(args.ucd))
    with open(args.out, "w", encoding="utf-8") as f:
        f.write(text)
    total = sum(sizes.values())
    detail = ", ".join(f"{k} {v}" for k, v in sizes.items())
    print(f"gen_unicode: wrote {os.path.normpath(args.out)}: {total} bytes of tables ({detail})")


if __name__ == "__main__":
    main()
