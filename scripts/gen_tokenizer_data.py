#!/usr/bin/env python3
"""Generates the constant tables of the text analysis code.

    scripts/gen_tokenizer_data.py

writes engine/src/tokenizer/ascii_fold_table.inc and
engine/src/tokenizer/stop_word_lists.inc. The outputs are committed; run this
only to regenerate them. Needs Python's unicodedata (for character names and
compatibility decompositions) and, for the Snowball stop-word lists, Debian's
liblingua-stopwords-perl. French comes from the Snowball list in Debian's
r-cran-tm package (fetched with apt-get download, not installed), without its
one-letter elision forms (c, d, j, l, à, m, n, s, t, y).
"""

import os
import re
import glob
import subprocess
import sys
import tempfile
import unicodedata

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT_DIR = os.path.join(ROOT, "engine", "src", "tokenizer")

# Code points the folding table covers, as inclusive ranges.
FOLD_RANGES = [
    # Latin-1 Supplement
    (0x00AB, 0x00AB), (0x00B2, 0x00B3), (0x00B9, 0x00B9), (0x00BB, 0x00BB),
    (0x00C0, 0x00D6), (0x00D8, 0x00F6), (0x00F8, 0x00FF),
    # Latin Extended-A
    (0x0100, 0x017F),
    # Latin Extended-B
    (0x0180, 0x0183), (0x0186, 0x018C), (0x018E, 0x0193), (0x0195, 0x019A),
    (0x019C, 0x01A1), (0x01A4, 0x01A5), (0x01AB, 0x01B0), (0x01B2, 0x01B6),
    (0x01BF, 0x01BF), (0x01C4, 0x01ED), (0x01F0, 0x0240), (0x0243, 0x024F),
    # IPA Extensions
    (0x0250, 0x0250), (0x0253, 0x0262), (0x0265, 0x0266), (0x0268, 0x0268),
    (0x026A, 0x026D), (0x026F, 0x0276), (0x027C, 0x0282), (0x0284, 0x0284),
    (0x0287, 0x0289), (0x028B, 0x0291), (0x0297, 0x0297), (0x0299, 0x02A0),
    (0x02A3, 0x02A3), (0x02A5, 0x02A6), (0x02A8, 0x02A8), (0x02AA, 0x02AB),
    (0x02AE, 0x02AF),
    # Phonetic Extensions
    (0x1D00, 0x1D10), (0x1D14, 0x1D1C), (0x1D20, 0x1D22), (0x1D62, 0x1D65),
    (0x1D6B, 0x1D77), (0x1D79, 0x1D7E),
    # Phonetic Extensions Supplement
    (0x1D80, 0x1D8A), (0x1D8C, 0x1D8F), (0x1D91, 0x1D97), (0x1D99, 0x1D99),
    # Latin Extended Additional
    (0x1E00, 0x1E9E), (0x1EA0, 0x1EFC), (0x1EFE, 0x1EFF),
    # General Punctuation
    (0x2010, 0x2014), (0x2018, 0x201E), (0x2032, 0x2033), (0x2035, 0x2036),
    (0x2038, 0x203A), (0x203C, 0x203C), (0x2044, 0x2049), (0x204E, 0x204F),
    (0x2052, 0x2053),
    # Superscripts and Subscripts
    (0x2070, 0x2071), (0x2074, 0x208E), (0x2090, 0x2094),
    # Number Forms
    (0x2184, 0x2184),
    # Enclosed Alphanumerics
    (0x2460, 0x24FF),
    # Dingbats
    (0x275B, 0x275E), (0x2768, 0x2793),
    # Latin Extended-C
    (0x2C60, 0x2C6C), (0x2C6E, 0x2C6F), (0x2C71, 0x2C76), (0x2C78, 0x2C78),
    (0x2C7A, 0x2C7C),
    # Supplemental Punctuation
    (0x2E28, 0x2E29),
    # Latin Extended-D
    (0xA728, 0xA729), (0xA730, 0xA75B), (0xA75E, 0xA763), (0xA766, 0xA768),
    (0xA779, 0xA786), (0xA7FB, 0xA7FF),
    # Alphabetic Presentation Forms
    (0xFB00, 0xFB04), (0xFB06, 0xFB06),
    # Halfwidth and Fullwidth Forms
    (0xFF01, 0xFF3F), (0xFF41, 0xFF5B), (0xFF5D, 0xFF5E),
]
FOLD_COUNT = 1242

# Replacements that neither the decomposition nor the name gives.
FOLD_OVERRIDES = {
    0x00AB: '"', 0x00BB: '"',
    0x00C6: "AE", 0x00E6: "ae", 0x00D0: "D", 0x00F0: "d", 0x00DE: "TH",
    0x00FE: "th", 0x00DF: "ss", 0x00D8: "O", 0x00F8: "o",
    0x0132: "IJ", 0x0133: "ij", 0x0152: "OE", 0x0153: "oe", 0x0138: "q",
    0x017F: "s",
    0x018F: "A", 0x0259: "a", 0x01DD: "e", 0x0195: "hv", 0x01F6: "HV",
    0x0276: "OE", 0x0278: "f", 0x01BF: "w", 0x0297: "c", 0xA768: "V",
    0x207B: "-", 0x208B: "-",
    0x1E9E: "SS", 0x1E9F: "d",
    0x2010: "-", 0x2011: "-", 0x2012: "-", 0x2013: "-", 0x2014: "-",
    0x2018: "'", 0x2019: "'", 0x201A: "'", 0x201B: "'",
    0x201C: '"', 0x201D: '"', 0x201E: '"',
    0x2032: "'", 0x2033: '"', 0x2035: "'", 0x2036: '"',
    0x2038: "^", 0x2039: "'", 0x203A: "'", 0x203C: "!!",
    0x2044: "/", 0x2045: "[", 0x2046: "]", 0x2047: "??", 0x2048: "?!",
    0x2049: "!?", 0x204E: "*", 0x204F: ";", 0x2052: "%", 0x2053: "~",
    0x275B: "'", 0x275C: "'", 0x275D: '"', 0x275E: '"',
    0x2768: "(", 0x2769: ")", 0x276A: "(", 0x276B: ")", 0x276C: "<",
    0x276D: ">", 0x276E: '"', 0x276F: '"', 0x2770: "<", 0x2771: ">",
    0x2772: "[", 0x2773: "]", 0x2774: "{", 0x2775: "}",
    0x2E28: "((", 0x2E29: "))",
    0xA7FF: "M",
}

# Words of character names that stand for letters.
NAME_WORDS = {
    "SCHWA": "A", "ETH": "D", "THORN": "TH", "ENG": "N", "WYNN": "W",
    "IOTA": "I", "YOGH": "Y", "HWAIR": "HV", "ESH": "S", "EZH": "Z",
    "GAMMA": "G", "ALPHA": "A", "UPSILON": "U", "LONGA": "", "OPEN": "",
    "RUM": "R", "ROTUNDA": "", "CON": "CON", "US": "US", "ET": "ET",
}
NAME_MODIFIERS = {
    "TURNED", "REVERSED", "OPEN", "CLOSED", "SIDEWAYS", "INSULAR", "BROKEN",
    "BARRED", "DOTLESS", "LONG", "SCRIPT", "STRETCHED", "INVERTED", "TOP",
    "BOTTOM", "HALF", "AFRICAN", "ARCHAIC", "SMALL", "CAPITAL", "LETTER",
    "VISIGOTHIC", "SHARP", "DOUBLE", "MIDDLE", "LEFT", "RIGHT", "HOOK",
    "ROUND", "TRESILLO", "CUATRILLO", "BAR",
}
NUMBER_WORDS = {
    "ZERO": 0, "ONE": 1, "TWO": 2, "THREE": 3, "FOUR": 4, "FIVE": 5,
    "SIX": 6, "SEVEN": 7, "EIGHT": 8, "NINE": 9, "TEN": 10, "ELEVEN": 11,
    "TWELVE": 12, "THIRTEEN": 13, "FOURTEEN": 14, "FIFTEEN": 15,
    "SIXTEEN": 16, "SEVENTEEN": 17, "EIGHTEEN": 18, "NINETEEN": 19,
    "TWENTY": 20,
}


def is_ascii_text(text):
    return text != "" and all(0x20 <= ord(c) < 0x7F for c in text)


def strip_marks(text):
    return "".join(c for c in text if not unicodedata.category(c).startswith("M"))


def fold_by_name(cp):
    name = unicodedata.name(chr(cp), "")
    number = re.search(r"(?:CIRCLED|PARENTHESIZED).* (?:DIGIT|NUMBER) (\w+)$", name)
    if number and number.group(1) in NUMBER_WORDS:
        return str(NUMBER_WORDS[number.group(1)])
    patterns = [
        (r"^LATIN CAPITAL LETTER (.*)$", str.upper),
        (r"^LATIN SMALL LETTER (.*)$", str.lower),
        (r"^LATIN LETTER SMALL CAPITAL (.*)$", str.upper),
        (r"^LATIN SMALL CAPITAL LETTER (.*)$", str.upper),
        (r"^LATIN SUBSCRIPT SMALL LETTER (.*)$", str.lower),
        (r"^LATIN EPIGRAPHIC LETTER (.*)$", str.upper),
    ]
    for pattern, case in patterns:
        match = re.match(pattern, name)
        if not match:
            continue
        rest = re.split(r" WITH | PRECEDED BY | DIGRAPH| LIGATURE", match.group(1))[0]
        words = rest.split(" ")
        base = [w for w in words if w not in NAME_MODIFIERS] or words[-1:]
        letters = ""
        for word in base:
            if word in NAME_WORDS:
                letters += NAME_WORDS[word]
            elif re.fullmatch(r"[A-Z]{1,3}", word):
                letters += word
        if letters:
            return case(letters)
    return None


def fold(cp):
    if cp in FOLD_OVERRIDES:
        return FOLD_OVERRIDES[cp]
    decomposed = strip_marks(unicodedata.normalize("NFKD", chr(cp)))
    if is_ascii_text(decomposed):
        return decomposed
    # A decomposition to another non-ASCII letter (ǣ to æ) folds that letter.
    if decomposed and len(decomposed) == 1 and ord(decomposed) != cp:
        inner = fold(ord(decomposed))
        if inner:
            return inner
    return fold_by_name(cp)


def fold_table():
    code_points = [cp for lo, hi in FOLD_RANGES for cp in range(lo, hi + 1)]
    if len(code_points) != FOLD_COUNT or len(set(code_points)) != FOLD_COUNT:
        sys.exit(f"fold ranges hold {len(code_points)} code points, expected {FOLD_COUNT}")
    table = []
    failures = []
    for cp in code_points:
        replacement = fold(cp)
        if not replacement or not is_ascii_text(replacement) or len(replacement) > 4:
            failures.append(f"U+{cp:04X} {unicodedata.name(chr(cp), '?')}: {replacement!r}")
        table.append((cp, replacement))
    if failures:
        sys.exit("no ASCII replacement for:\n" + "\n".join(failures))
    return sorted(table)


def c_string(text):
    return '"' + "".join("\\" + c if c in '"\\' else c for c in text) + '"'


def write_fold_table(table):
    lengths = {}
    for _, replacement in table:
        lengths[len(replacement)] = lengths.get(len(replacement), 0) + 1
    lines = [
        "// Generated by scripts/gen_tokenizer_data.py. Do not edit.",
        f"// {len(table)} code points, sorted; replacement lengths "
        + ", ".join(f"{n}: {lengths[n]}" for n in sorted(lengths)) + ".",
    ]
    for cp, replacement in table:
        lines.append(f"{{0x{cp:04X}, {c_string(replacement)}}},  // {unicodedata.name(chr(cp), '')}")
    with open(os.path.join(OUT_DIR, "ascii_fold_table.inc"), "w", encoding="utf-8") as out:
        out.write("\n".join(lines) + "\n")
    print("fold table:", len(table), "entries, lengths", dict(sorted(lengths.items())))


ENGLISH = ("a an and are as at be but by for if in into is it no not of on or such that the "
           "their then there these they this to was will with").split()

# Language, module of liblingua-stopwords-perl, distinct words, first and last entry.
STOP_LISTS = [
    ("Danish", "DA", 94, "og", "sådan"),
    ("Dutch", "NL", 101, "de", "andere"),
    ("English", None, 33, "a", "with"),
    ("Finnish", "FI", 229, "olla", "itse"),
    ("French", "tm:french", 154, "au", "soi"),
    ("German", "DE", 231, "aber", "zwischen"),
    ("Hungarian", "HU", 198, "a", "volna"),
    ("Italian", "IT", 279, "ad", "stando"),
    ("Norwegian", "NO", 172, "og", "vart"),
    ("Portuguese", "PT", 203, "de", "teriam"),
    ("Russian", "RU", 159, "и", "между"),
    ("Spanish", "ES", 308, "de", "tened"),
    ("Swedish", "SV", 114, "och", "vilkas"),
]


def snowball_words(module):
    script = (f'binmode STDOUT, ":utf8"; '
              f'print join("\\n", Lingua::StopWords::{module}::_stopwords()), "\\n";')
    out = subprocess.run(["perl", f"-MLingua::StopWords::{module}", "-e", script],
                         check=True, capture_output=True).stdout.decode("utf-8")
    return out.split()


def tm_words(name):
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run(["apt-get", "download", "r-cran-tm"], cwd=tmp, check=True, capture_output=True)
        deb = glob.glob(os.path.join(tmp, "r-cran-tm_*.deb"))[0]
        subprocess.run(["dpkg-deb", "-x", deb, os.path.join(tmp, "x")], check=True)
        path = glob.glob(os.path.join(tmp, "x", "usr", "lib", "R", "site-library", "tm", "stopwords", name + ".dat"))[0]
        with open(path, encoding="utf-8") as f:
            words = f.read().split()
    return [w for w in words if len(w) > 1]


def write_stop_lists():
    lines = ["// Generated by scripts/gen_tokenizer_data.py. Do not edit.",
             "// One sorted array of distinct words per language with a list."]
    for language, module, distinct, first, last in STOP_LISTS:
        if module is None:
            words = ENGLISH
        elif module.startswith("tm:"):
            words = tm_words(module[3:])
        else:
            words = snowball_words(module)
        if words[0] != first or (last is not None and words[-1] != last):
            sys.exit(f"{language}: list runs {words[0]} .. {words[-1]}, expected {first} .. {last}")
        unique = sorted(set(words), key=lambda w: w.encode("utf-8"))
        if distinct is not None and len(unique) != distinct:
            sys.exit(f"{language}: {len(unique)} distinct words, expected {distinct}")
        if any(w != w.lower() for w in unique):
            sys.exit(f"{language}: list is not in lower case")
        lines.append(f"constexpr std::string_view k{language}StopWords[] = {{")
        for i in range(0, len(unique), 8):
            lines.append("    " + ", ".join(c_string(w) for w in unique[i:i + 8]) + ",")
        lines.append("};")
        print(f"stop words {language}: {len(words)} entries, {len(unique)} distinct")
    with open(os.path.join(OUT_DIR, "stop_word_lists.inc"), "w", encoding="utf-8") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    write_fold_table(fold_table())
    write_stop_lists()
