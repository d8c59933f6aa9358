#!/usr/bin/python3
"""Regenerates framework/media/language_table_data.cpp, the three built-in
language dictionaries:

- kLanguageToIso6391: English language name or ISO 639-2 code -> ISO 639-1
  code; regional variants "Language (Country)" -> "ll-cc";
- kLanguageToIso6392: English language name (every alternative name) or
  ISO 639-1 code -> ISO 639-2 code (bibliographic and terminology codes);
- kLanguageToQuickTime: English language name, ISO 639-1 or ISO 639-2 code ->
  the QuickTime (classic Macintosh) language number 0..138 as decimal text.

Sources:
- ISO 639-2 and ISO 3166-1 from the iso-codes package (JSON files);
- the regional variants from the locales the C library supports
  (/usr/share/i18n/SUPPORTED, locales package): each language_COUNTRY whose
  language has an ISO 639-1 code;
- the QuickTime language numbers: the public Macintosh language-code list
  below; which ISO 639-2 code belongs to which number is read off ffmpeg,
  by writing a small MOV file with each code as a track language and reading
  the language field of its media header. Languages ffmpeg's writer does not
  know by an ISO code are tied to their code by name (QT_CODES_BY_NAME).

Each list is in destination order; within one destination the names come
first and the codes after them, in sorted order. The dictionaries skip a
source that is already present, so where a language has two codes the pair
of the code that sorts first wins.

Usage: gen_language_tables.py [--iso-codes DIR] [--locales FILE]
                              [--ffmpeg PATH] [--output FILE]
"""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_OUTPUT = os.path.join(os.path.dirname(HERE), "language_table_data.cpp")

# The classic Macintosh language codes that QuickTime uses, 0 to 138.
QT_LANGUAGES = [
    (0, "English"), (1, "French"), (2, "German"), (3, "Italian"), (4, "Dutch"),
    (5, "Swedish"), (6, "Spanish"), (7, "Danish"), (8, "Portuguese"), (9, "Norwegian"),
    (10, "Hebrew"), (11, "Japanese"), (12, "Arabic"), (13, "Finnish"), (14, "Greek"),
    (15, "Icelandic"), (16, "Maltese"), (17, "Turkish"), (18, "Croatian"),
    (19, "Traditional Chinese"), (20, "Urdu"), (21, "Hindi"), (22, "Thai"), (23, "Korean"),
    (24, "Lithuanian"), (25, "Polish"), (26, "Hungarian"), (27, "Estonian"), (28, "Latvian"),
    (29, "Sami"), (30, "Faroese"), (31, "Farsi"), (32, "Russian"),
    (33, "Simplified Chinese"), (34, "Flemish"), (35, "Irish"), (36, "Albanian"),
    (37, "Romanian"), (38, "Czech"), (39, "Slovak"), (40, "Slovenian"), (41, "Yiddish"),
    (42, "Serbian"), (43, "Macedonian"), (44, "Bulgarian"), (45, "Ukrainian"),
    (46, "Belarusian"), (47, "Uzbek"), (48, "Kazakh"), (49, "Azerbaijani"),
    (50, "Azerbaijani (Arabic)"), (51, "Armenian"), (52, "Georgian"), (53, "Moldavian"),
    (54, "Kirghiz"), (55, "Tajiki"), (56, "Turkmen"), (57, "Mongolian"),
    (58, "Mongolian (Cyrillic)"), (59, "Pashto"), (60, "Kurdish"), (61, "Kashmiri"),
    (62, "Sindhi"), (63, "Tibetan"), (64, "Nepali"), (65, "Sanskrit"), (66, "Marathi"),
    (67, "Bengali"), (68, "Assamese"), (69, "Gujarati"), (70, "Punjabi"), (71, "Oriya"),
    (72, "Malayalam"), (73, "Kannada"), (74, "Tamil"), (75, "Telugu"), (76, "Sinhalese"),
    (77, "Burmese"), (78, "Khmer"), (79, "Lao"), (80, "Vietnamese"), (81, "Indonesian"),
    (82, "Tagalog"), (83, "Malay"), (84, "Malay (Arabic)"), (85, "Amharic"),
    (86, "Tigrinya"), (87, "Oromo"), (88, "Somali"), (89, "Swahili"), (90, "Kinyarwanda"),
    (91, "Rundi"), (92, "Nyanja"), (93, "Malagasy"), (94, "Esperanto"), (128, "Welsh"),
    (129, "Basque"), (130, "Catalan"), (131, "Latin"), (132, "Quechua"), (133, "Guarani"),
    (134, "Aymara"), (135, "Tatar"), (136, "Uighur"), (137, "Dzongkha"), (138, "Javanese"),
]

# ISO 639-2 codes of the QuickTime languages that ffmpeg's MOV writer does not
# map from any ISO code (it writes those numbers for codes of its own).
QT_CODES_BY_NAME = {
    5: "swe", 18: "hrv", 30: "fao", 33: "zho", 34: "nld", 35: "gle", 42: "srp",
    50: "aze", 53: "ron", 58: "mon", 70: "pan", 84: "msa",
}

# The language field of a MOV media header below this value is a Macintosh
# language number; above it, packed ISO 639-2 letters (0x7FFF: unspecified).
MAC_CODE_LIMIT = 0x400
FFMPEG_BATCH = 60


def load_iso_639_2(folder):
    with open(os.path.join(folder, "iso_639-2.json"), encoding="utf-8") as f:
        entries = json.load(f)["639-2"]
    # "qaa-qtz" is a range reserved for local use, not a code.
    return [e for e in entries if re.fullmatch(r"[a-z]{3}", e["alpha_3"])]


def load_countries(folder):
    with open(os.path.join(folder, "iso_3166-1.json"), encoding="utf-8") as f:
        entries = json.load(f)["3166-1"]
    return {e["alpha_2"]: e.get("common_name", e["name"]) for e in entries}


def names_of(entry):
    return [n.strip() for n in entry["name"].split(";") if n.strip()]


def codes_of(entry):
    codes = {entry["alpha_3"]}
    if "bibliographic" in entry:
        codes.add(entry["bibliographic"])
    return sorted(codes)


def regional_variants(locales_file, languages, countries):
    variants = set()
    with open(locales_file, encoding="utf-8") as f:
        for line in f:
            m = re.match(r"([a-z]{2})_([A-Z]{2})[.@ ]", line)
            if m and m.group(1) in languages and m.group(2) in countries:
                variants.add((m.group(1), m.group(2)))
    return sorted(variants)


def mdhd_languages(path):
    """The language field of every media header of a MOV file, in track order."""
    with open(path, "rb") as f:
        data = f.read()
    values = []
    at = data.find(b"mdhd")
    while at >= 0:
        version = data[at + 4]
        field = at + 8 + (28 if version == 1 else 16)
        values.append(int.from_bytes(data[field:field + 2], "big"))
        at = data.find(b"mdhd", at + 4)
    return values


def ffmpeg_mac_codes(ffmpeg, codes):
    """ISO 639-2 code -> the Macintosh language number ffmpeg writes for it."""
    result = {}
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "languages.mov")
        for start in range(0, len(codes), FFMPEG_BATCH):
            batch = codes[start:start + FFMPEG_BATCH]
            command = [ffmpeg, "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi",
                       "-i", "anullsrc=r=8000:cl=mono", "-t", "0.01"]
            for _ in batch:
                command += ["-map", "0:a"]
            command += ["-c:a", "pcm_s16le"]
            for i, code in enumerate(batch):
                command += ["-metadata:s:a:%d" % i, "language=" + code]
            command.append(out)
            subprocess.run(command, check=True)
            values = mdhd_languages(out)
            if len(values) != len(batch):
                sys.exit("unexpected track count in %s" % out)
            for code, value in zip(batch, values):
                if value < MAC_CODE_LIMIT:
                    result[code] = value
    return result


def add_unique(sources, name):
    if name not in sources:
        sources.append(name)


def build_iso6391(entries, variants, countries):
    pairs = []
    for e in entries:
        if "alpha_2" not in e:
            continue
        sources = [names_of(e)[0]] + codes_of(e)
        pairs += [(s, e["alpha_2"]) for s in sources]
    by_code = {e["alpha_2"]: e for e in entries if "alpha_2" in e}
    for language, country in variants:
        name = "%s (%s)" % (names_of(by_code[language])[0], countries[country])
        pairs.append((name, "%s-%s" % (language, country.lower())))
    return sorted(pairs, key=lambda p: p[1])


def build_iso6392(entries):
    pairs = []
    for e in entries:
        for code in codes_of(e):
            sources = names_of(e) + ([e["alpha_2"]] if "alpha_2" in e else [])
            pairs += [(s, code) for s in sources]
    return sorted(pairs, key=lambda p: p[1])


def build_quicktime(entries, mac_codes):
    by_code = {}
    for e in entries:
        for code in codes_of(e):
            by_code[code] = e
    languages = {number: [] for number, _ in QT_LANGUAGES}
    for code, number in mac_codes.items():
        if number in languages and by_code[code] not in languages[number]:
            languages[number].append(by_code[code])
    for number, code in QT_CODES_BY_NAME.items():
        if not languages[number]:
            languages[number].append(by_code[code])
    pairs = []
    for number, qt_name in QT_LANGUAGES:
        names = [qt_name]
        codes = []
        for e in languages[number]:
            add_unique(names, names_of(e)[0])
            if "alpha_2" in e:
                add_unique(codes, e["alpha_2"])
            for code in codes_of(e):
                add_unique(codes, code)
        pairs += [(s, str(number)) for s in names + sorted(codes, key=lambda c: (len(c), c))]
    return pairs


def literal(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def emit_list(out, name, pairs):
    out.append("const LANGUAGEPAIRTEXT %s[] = {" % name)
    for source, destination in pairs:
        out.append("    {%s, %s}," % (literal(source), literal(destination)))
    out.append("};")
    out.append("const std::size_t %sCount = std::size(%s);" % (name, name))
    out.append("")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--iso-codes", default="/usr/share/iso-codes/json")
    parser.add_argument("--locales", default="/usr/share/i18n/SUPPORTED")
    parser.add_argument("--ffmpeg", default="ffmpeg")
    parser.add_argument("--output", default=DEFAULT_OUTPUT)
    args = parser.parse_args()

    entries = load_iso_639_2(args.iso_codes)
    countries = load_countries(args.iso_codes)
    languages = {e["alpha_2"] for e in entries if "alpha_2" in e}
    variants = regional_variants(args.locales, languages, countries)
    all_codes = sorted({c for e in entries for c in codes_of(e)})
    mac_codes = ffmpeg_mac_codes(args.ffmpeg, all_codes)

    iso6391 = build_iso6391(entries, variants, countries)
    iso6392 = build_iso6392(entries)
    quicktime = build_quicktime(entries, mac_codes)

    out = [
        "// Generated by framework/media/tools/gen_language_tables.py; do not edit.",
        "// Sources: ISO 639-2 and ISO 3166-1 (iso-codes), the C library's supported",
        "// locales (regional variants), the Macintosh language-code list with the",
        "// ISO codes ffmpeg's MOV writer maps to it.",
        "",
        '#include <iterator>',
        "",
        '#include "framework/media/language_table.h"',
        "",
        "namespace LanguageTableData {",
        "",
    ]
    emit_list(out, "kLanguageToIso6391", iso6391)
    emit_list(out, "kLanguageToIso6392", iso6392)
    emit_list(out, "kLanguageToQuickTime", quicktime)
    out.append("}  // namespace LanguageTableData")
    with open(args.output, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")
    print("%s: %d + %d + %d pairs" % (args.output, len(iso6391), len(iso6392), len(quicktime)))


if __name__ == "__main__":
    main()
