#!/usr/bin/env python3
"""Writes the Unicode tables of the runtime as C++ source.

    gen_tables.py UCD_DIR OUTPUT_CPP

The built-in case table comes from the case pairs below, which are the system's own and differ
from Unicode on purpose (for example 018E pairs with 0258). The case-equivalence classes and the
character-class ranges come from the Unicode Character Database in UCD_DIR (UnicodeData.txt,
CaseFolding.txt, DerivedAge.txt), cut back to the repertoire of Unicode 9.0.
"""
import sys

# Upper > lower pairs, in runs: "first-last [every 2nd] delta" (delta = lower - upper) or "U>L".
CASE_RUNS = """
0041-005A +32; 00C0-00D6 +32; 00D8-00DE +32; 0100-012E every 2nd +1; 0132-0136 every 2nd +1;
0139-0147 every 2nd +1; 014A-0176 every 2nd +1; 0178>00FF; 0179-017D every 2nd +1; 0181>0253;
0182-0184 every 2nd +1; 0186>0254; 0187>0188; 018A>0257; 018B>018C; 018E>0258; 018F>0259;
0190>025B; 0191>0192; 0193>0260; 0194>0263; 0196>0269; 0197>0268; 0198>0199; 019C>026F;
019D>0272; 01A0-01A4 every 2nd +1; 01A7>01A8; 01A9>0283; 01AC>01AD; 01AE>0288; 01AF>01B0;
01B1>028A; 01B2>028B; 01B3-01B5 every 2nd +1; 01B7>0292; 01B8>01B9; 01BC>01BD; 01C4>01C6;
01C7>01C9; 01CA>01CC; 01CD-01DB every 2nd +1; 01DE-01EE every 2nd +1; 01F1>01F3; 01F4>01F5;
01FA-0216 every 2nd +1; 0386>03AC; 0388-038A +37; 038C>03CC; 038E-038F +63; 0391-03A1 +32;
03A3-03AB +32; 03E2-03EE every 2nd +1; 0401-040C +80; 040E-040F +80; 0410-042F +32;
0460-0480 every 2nd +1; 0490-04BE every 2nd +1; 04C1-04C3 every 2nd +1; 04C7>04C8; 04CB>04CC;
04D0-04EA every 2nd +1; 04EE-04F4 every 2nd +1; 04F8>04F9; 0531-0556 +48; 1E00-1E94 every 2nd +1;
1EA0-1EF8 every 2nd +1; 1F08-1F0F -8; 1F18-1F1D -8; 1F28-1F2F -8; 1F38-1F3F -8; 1F48-1F4D -8;
1F59-1F5F every 2nd -8; 1F68-1F6F -8; 1F88-1F8F -8; 1F98-1F9F -8; 1FA8-1FAF -8; 1FB8-1FB9 -8;
1FBA-1FBB -74; 1FBC>1FB3; 1FC8-1FCB -86; 1FCC>1FC3; 1FD8-1FD9 -8; 1FDA-1FDB -100; 1FE8-1FE9 -8;
1FEA-1FEB -112; 1FEC>1FE5; 1FF8-1FF9 -128; 1FFA-1FFB -126; 1FFC>1FF3; 2160-216F +16;
24B6-24CF +26; FF21-FF3A +32
"""
LOWER_ONLY = ("01C5>01C6; 01C8>01C9; 01CB>01CC; 01F2>01F3; 03DA>03DB; 03DC>03DD; 03DE>03DF; "
              "03E0>03E1; 10A0-10C5 +48")
UPPER_ONLY = ("017F>0053; 01C5>01C4; 01C8>01C7; 01CB>01CA; 01F2>01F1; 03D0>0392; 03D1>0398; "
              "03D5>03A6; 03D6>03A0; 03F0>039A; 03F1>03A1")
DELTA_BLOCKS = [0x0000, 0x0080, 0x0100, 0x0180, 0x0200, 0x0280, 0x0380, 0x0400, 0x0480, 0x0500,
                0x0580, 0x1080, 0x1E00, 0x1E80, 0x1F00, 0x1F80, 0x2100, 0x2480, 0xFF00]
IRREGULAR = -128

# Category bits of the class masks, in bit order.
CATEGORY_BITS = ("Lu Ll Lt Mn Mc Me Nd Nl No Zs Zl Zp Cc Cf Cs Co Cn Lm Lo "
                 "Pc Pd Ps Pe Pi Pf Po Sm Sc Sk So").split()
HEX_LETTER_BIT = 30

# Code points whose general category changed after Unicode 9.0, with their 9.0 category: the
# Georgian Mkhedruli letters became Ll when their capitals (Mtavruli) arrived in 11.0.
CATEGORY_IN_9_0 = [(0x10D0, 0x10FA, "Lo"), (0x10FD, 0x10FF, "Lo")]

LETTERS = "Lu Ll Lt Lm Lo".split()
MARKS_NUMBERS_PUNCT_SYMBOLS = "Mn Mc Me Nd Nl No Pc Pd Ps Pe Pi Pf Po Sm Sc Sk So".split()
CLASS_TABLES = {
    "Digit": ["Nd"],
    "Lower": ["Ll"],
    "Upper": ["Lu"],
    "Alpha": LETTERS,
    "Print": LETTERS + MARKS_NUMBERS_PUNCT_SYMBOLS + ["Zs", "Zl", "Zp"],
    "Graph": LETTERS + MARKS_NUMBERS_PUNCT_SYMBOLS + ["Co"],
    "Punct": "Pc Pd Ps Pe Pi Pf Po".split(),
    "Cntrl": "Cc Cf Zl Zp".split(),
}
XDIGIT_LETTERS = [(0x41, 0x46), (0x61, 0x66), (0xFF21, 0xFF26), (0xFF41, 0xFF46)]
# The graphic table leaves out the private-use planes 15 and 16: they lie beyond one UTF-16 unit.
GRAPH_LIMIT = 0xFFFF


def parse_rows(text):
    """Yields (upper, lower) pairs from a run list."""
    for item in text.replace("\n", " ").split(";"):
        item = item.strip()
        if not item:
            continue
        if ">" in item:
            a, b = item.split(">")
            yield int(a, 16), int(b, 16)
            continue
        words = item.split()
        first, last = (int(x, 16) for x in words[0].split("-"))
        step = 2 if "every" in words else 1
        delta = int(words[-1])
        for c in range(first, last + 1, step):
            yield c, c + delta


def case_maps():
    upper, lower = {}, {}
    for u, l in parse_rows(CASE_RUNS):
        lower[u] = l
        upper[l] = u
    for src, dst in parse_rows(LOWER_ONLY):
        lower[src] = dst
    for src, dst in parse_rows(UPPER_ONLY):
        upper[src] = dst
    return upper, lower


def case_table(out):
    upper, lower = case_maps()
    blocks = sorted({c >> 7 for c in list(upper) + list(lower)})
    assert [b << 7 for b in blocks] == DELTA_BLOCKS, [hex(b << 7) for b in blocks]
    index = [-1] * 512
    for n, b in enumerate(blocks):
        index[b] = n * 128

    def deltas(mapping):
        values, pairs = [], []
        for b in blocks:
            for c in range(b << 7, (b + 1) << 7):
                d = mapping.get(c, c) - c
                if -128 < d < 128:
                    values.append(d)
                else:
                    values.append(IRREGULAR)
                    pairs.append((c, mapping[c]))
        return values, pairs

    to_upper, upper_pairs = deltas(upper)
    to_lower, lower_pairs = deltas(lower)
    assert len(upper_pairs) == 20 and len(lower_pairs) == 19, (len(upper_pairs), len(lower_pairs))
    emit_array(out, "int16_t", "kCaseBlockIndex", index)
    emit_array(out, "int8_t", "kCaseToUpper", to_upper)
    emit_array(out, "int8_t", "kCaseToLower", to_lower)
    emit_pairs(out, "kCaseUpperPairs", upper_pairs)
    emit_pairs(out, "kCaseLowerPairs", lower_pairs)


def read_ages(ucd):
    ages = {}
    for first, last, fields in ucd_rows(f"{ucd}/DerivedAge.txt"):
        version = tuple(int(x) for x in fields[0].split("."))
        for c in range(first, last + 1):
            ages[c] = version
    return ages


def ucd_rows(path):
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#")[0].strip()
            if not line:
                continue
            fields = [x.strip() for x in line.split(";")]
            first, _, last = fields[0].partition("..")
            yield int(first, 16), int(last or first, 16), fields[1:]


def read_categories(ucd, ages):
    """General categories of the code points assigned in Unicode 9.0."""
    categories = {}
    range_start = None
    with open(f"{ucd}/UnicodeData.txt", encoding="utf-8") as f:
        for line in f:
            fields = line.split(";")
            c, name, category = int(fields[0], 16), fields[1], fields[2]
            if name.endswith("First>"):
                range_start = c
                continue
            for x in range(range_start if name.endswith("Last>") else c, c + 1):
                categories[x] = category
    for first, last, category in CATEGORY_IN_9_0:
        for c in range(first, last + 1):
            categories[c] = category
    return {c: g for c, g in categories.items() if ages.get(c, (99,)) <= (9, 0)}


def ranges_of(points):
    out = []
    for c in sorted(points):
        if out and out[-1][1] == c - 1:
            out[-1][1] = c
        else:
            out.append([c, c])
    return out


def class_tables(out, categories):
    for name, cats in CLASS_TABLES.items():
        limit = GRAPH_LIMIT if name == "Graph" else 0x10FFFF
        points = {c for c, g in categories.items()
                  if g in cats and (c <= limit or g != "Co")}
        emit_ranges(out, name, ranges_of(points))
    xdigits = {c for c, g in categories.items() if g == "Nd"}
    for first, last in XDIGIT_LETTERS:
        xdigits.update(range(first, last + 1))
    emit_ranges(out, "XDigit", ranges_of(xdigits))


def ascii_records(out, categories):
    rows = []
    for c in range(128):
        mask = 1 << CATEGORY_BITS.index(categories[c])
        if c in range(0x09, 0x0E):
            mask |= 1 << CATEGORY_BITS.index("Zp")
        if chr(c) in "ABCDEFabcdef":
            mask |= 1 << HEX_LETTER_BIT
        up = c - 32 if 0x61 <= c <= 0x7A else c
        low = c + 32 if 0x41 <= c <= 0x5A else c
        rows.append(f"{{0x{c:02X}, 0x{mask:08X}u, 0x{up:02X}, 0x{low:02X}}}")
    out.append("const AsciiClassRecord kAsciiClass[128] = {\n  " + ",\n  ".join(rows) + "};\n")


def fold_tables(out, ucd, ages):
    """Case-equivalence classes: common, simple and Turkic foldings of Unicode 9.0, BMP only.

    The simple foldings (status S) carry the one-unit partner of a letter whose full folding
    is longer, such as the Greek capitals with prosgegrammeni; without them those letters would
    stand alone in classes the case table pairs them in.
    """
    parent = {}

    def find(c):
        while parent.get(c, c) != c:
            c = parent[c]
        return c

    for first, _, fields in ucd_rows(f"{ucd}/CaseFolding.txt"):
        status, target = fields[0], fields[1].split()
        if status not in ("C", "S", "T") or len(target) != 1:
            continue
        a, b = first, int(target[0], 16)
        if max(a, b) > 0xFFFF or max(ages.get(a, (99,)), ages.get(b, (99,))) > (9, 0):
            continue
        parent.setdefault(a, a)
        parent.setdefault(b, b)
        ra, rb = find(a), find(b)
        if ra != rb:
            parent[max(ra, rb)] = min(ra, rb)
    members = {}
    for c in list(parent):
        members.setdefault(find(c), set()).add(c)
    lowest, highest = {}, {}
    for group in members.values():
        for c in group:
            lowest[c], highest[c] = min(group), max(group)
    blocks = sorted({c >> 7 for c in lowest if lowest[c] != c or highest[c] != c})
    index = [-1] * 512
    for n, b in enumerate(blocks):
        index[b] = n * 128
    low_d, high_d = [], []
    for b in blocks:
        for c in range(b << 7, (b + 1) << 7):
            low_d.append(lowest.get(c, c) - c)
            high_d.append(highest.get(c, c) - c)
    emit_array(out, "int32_t", "kFoldBlockIndex", index)
    emit_array(out, "int32_t", "kFoldLowest", low_d)
    emit_array(out, "int32_t", "kFoldHighest", high_d)


def emit_array(out, ctype, name, values, per_line=16):
    lines = []
    for i in range(0, len(values), per_line):
        lines.append(", ".join(str(v) for v in values[i:i + per_line]))
    out.append(f"const {ctype} {name}[{len(values)}] = {{\n  " + ",\n  ".join(lines) + "};\n")


def emit_pairs(out, name, pairs):
    body = ", ".join(f"{{0x{a:04X}, 0x{b:04X}}}" for a, b in pairs + [(0, 0)])
    out.append(f"const CasePair {name}[{len(pairs) + 1}] = {{{body}}};\n")


def emit_ranges(out, name, ranges):
    body = ",\n  ".join(f"{{0x{a:04X}, 0x{b:04X}}}" for a, b in ranges)
    out.append(f"static const CodeRange k{name}Ranges[{len(ranges)}] = {{\n  {body}}};\n"
               f"const RangeTable k{name}Table = {{k{name}Ranges, {len(ranges)}}};\n")


def main():
    ucd, target = sys.argv[1], sys.argv[2]
    ages = read_ages(ucd)
    categories = read_categories(ucd, ages)
    out = ["// Generated by runtime/unicode/gen_tables.py; do not edit.\n",
           '#include "runtime/unicode/unicode_tables.h"\n', "namespace hq {\n"]
    case_table(out)
    fold_tables(out, ucd, ages)
    ascii_records(out, categories)
    class_tables(out, categories)
    out.append("}  // namespace hq\n")
    with open(target, "w", encoding="utf-8") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main()
