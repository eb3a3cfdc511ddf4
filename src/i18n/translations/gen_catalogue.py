#!/usr/bin/env python3
"""Builds the interface-language catalogue of Magnora from its translator files.

The English texts (the catalogue keys) live in magnora.pot, one gettext entry each; every
interface language has one <code>.po file beside it. At build time this script checks the
files and writes a C++ source with the tables that i18n/language.cpp searches:

  * the key array, in ascending case-insensitive order (letters compared lower-cased,
    character by character), which is also the table of language 0 (English);
  * for every other language a parallel array holding its UTF-8 translation or null;
  * the language table (code, name shown in the list, English name).

The build fails (exit status 1, one line per problem) when
  * a key appears twice, is not in sorted order in magnora.pot, or is not plain ASCII;
  * a translation drops, adds or changes a placeholder of its key ("%s", "%d", "%u", "%.2f",
    "%1$s", "%%"), a line break, an "&" or the key's leading or trailing blank;
  * a .po file is not valid UTF-8, names a key that magnora.pot lacks, holds a key twice,
    or its "Language:" header disagrees with its file name.

Usage:
  gen_catalogue.py --out FILE.cpp     check, then write the C++ tables
  gen_catalogue.py --check            check only
  gen_catalogue.py --check --pot P [PO ...]   check the given files only
  gen_catalogue.py --stats            translated keys per language
  gen_catalogue.py --update           sort magnora.pot and bring every .po file in line
                                      with it (new keys get empty entries)
"""

import argparse
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

# The interface languages, in the order of their numbers: code, name shown in the
# language list (in its own language where the list shows it so), English name.
LANGUAGES = [
    ("en_GB", "English", "English"),
    ("ar", "Arabic", "Arabic"),
    ("zh_CN", "Chinese (Simplified)", "Chinese (Simplified)"),
    ("zh_TW", "Chinese (Traditional)", "Chinese (Traditional)"),
    ("cs_CZ", "Czech", "Czech"),
    ("da_DK", "Dansk", "Danish"),
    ("de_DE", "Deutsch", "German"),
    ("es_ES", "Español", "Spanish"),
    ("fa_IR", "Farsi", "Farsi"),
    ("fr_FR", "Français", "French"),
    ("it_IT", "Italiano", "Italian"),
    ("ja_JP", "Japanese", "Japanese"),
    ("ko_KR", "Korean", "Korean"),
    ("hu_HU", "Magyar", "Hungarian"),
    ("nl_NL", "Nederlands", "Dutch"),
    ("ru_RU", "русский", "Russian"),
    ("pl_PL", "Polski", "Polish"),
    ("pt_BR", "Português (Brasileiro)", "Portuguese (Brazilian)"),
    ("ro_RO", "Română", "Romanian"),
    ("sr_YU", "Srpski", "Serbian"),
    ("fi_FI", "Suomi", "Finnish"),
    ("sv_SE", "Svenska", "Swedish"),
    ("tr_TR", "Türkçe", "Turkish"),
]

# Languages whose catalogue must be complete; a missing entry fails the build.
COMPLETE = ("it_IT", "ja_JP", "pt_BR", "sv_SE")

# Plural-forms headers written into new .po files (the catalogue has no plural entries,
# but translation tools expect the header).
PLURAL_FORMS = {
    "ar": "nplurals=6; plural=(n==0 ? 0 : n==1 ? 1 : n==2 ? 2 : n%100>=3 && n%100<=10 ? 3 : n%100>=11 ? 4 : 5);",
    "zh_CN": "nplurals=1; plural=0;",
    "zh_TW": "nplurals=1; plural=0;",
    "cs_CZ": "nplurals=3; plural=(n==1) ? 0 : (n>=2 && n<=4) ? 1 : 2;",
    "fa_IR": "nplurals=2; plural=(n > 1);",
    "fr_FR": "nplurals=2; plural=(n > 1);",
    "ja_JP": "nplurals=1; plural=0;",
    "ko_KR": "nplurals=1; plural=0;",
    "ru_RU": "nplurals=3; plural=(n%10==1 && n%100!=11 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);",
    "pl_PL": "nplurals=3; plural=(n==1 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);",
    "pt_BR": "nplurals=2; plural=(n > 1);",
    "ro_RO": "nplurals=3; plural=(n==1 ? 0 : (n==0 || (n%100 > 0 && n%100 < 20)) ? 1 : 2);",
    "sr_YU": "nplurals=3; plural=(n%10==1 && n%100!=11 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);",
    "tr_TR": "nplurals=2; plural=(n != 1);",
}


class CatalogueError(Exception):
    pass


# ---------------------------------------------------------------------------------------
# Reading and writing gettext files

class Entry:
    """One gettext entry: the English key, its translation and its comments."""

    def __init__(self, msgid, msgstr="", comments=None, fuzzy=False, line=0):
        self.msgid = msgid
        self.msgstr = msgstr
        self.comments = comments or []  # "#." extracted comments, without the marker
        self.fuzzy = fuzzy
        self.line = line


_ESCAPES = {"n": "\n", "t": "\t", '"': '"', "\\": "\\", "r": "\r", "a": "\a"}


def _unquote(text, where):
    """Decodes one quoted gettext string ("..." with C escapes)."""
    text = text.strip()
    if len(text) < 2 or text[0] != '"' or text[-1] != '"':
        raise CatalogueError(f"{where}: expected a quoted string")
    body = text[1:-1]
    out = []
    i = 0
    while i < len(body):
        c = body[i]
        if c == "\\":
            if i + 1 >= len(body) or body[i + 1] not in _ESCAPES:
                raise CatalogueError(f"{where}: unsupported escape in {text}")
            out.append(_ESCAPES[body[i + 1]])
            i += 2
        elif c == '"':
            raise CatalogueError(f"{where}: unescaped quote in {text}")
        else:
            out.append(c)
            i += 1
    return "".join(out)


def read_po(path):
    """Reads a .po or .pot file: returns (header text, list of Entry)."""
    with open(path, "rb") as f:
        raw = f.read()
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError as e:
        raise CatalogueError(f"{path}: not valid UTF-8 ({e})")
    if text.startswith("\ufeff"):
        text = text[1:]
    entries = []
    header = None
    comments, fuzzy = [], False
    field, values, start = None, {}, 0

    def finish():
        nonlocal header, comments, fuzzy, values, field
        if "msgid" in values:
            if "msgstr" not in values:
                raise CatalogueError(f"{path}:{start}: entry without msgstr")
            if values["msgid"] == "":
                if header is not None:
                    raise CatalogueError(f"{path}:{start}: second header entry")
                header = values["msgstr"]
            else:
                entries.append(Entry(values["msgid"], values["msgstr"], comments, fuzzy, start))
        elif values:
            raise CatalogueError(f"{path}:{start}: msgstr without msgid")
        comments, fuzzy, values, field = [], False, {}, None

    for number, line in enumerate(text.splitlines(), 1):
        where = f"{path}:{number}"
        stripped = line.strip()
        if not stripped:
            finish()
            continue
        if stripped.startswith("#"):
            if values:
                finish()
            if stripped.startswith("#,"):
                flags = [flag.strip() for flag in stripped[2:].split(",")]
                fuzzy = fuzzy or "fuzzy" in flags
            elif stripped.startswith("#."):
                comments.append(stripped[2:].strip())
            elif stripped.startswith("#~"):
                raise CatalogueError(f"{where}: obsolete entries (#~) are not kept; remove them")
            continue
        match = re.match(r"^(msgctxt|msgid_plural|msgid|msgstr(?:\[\d+\])?)\s+(.*)$", stripped)
        if match:
            keyword, rest = match.groups()
            if keyword != "msgid" and keyword != "msgstr":
                raise CatalogueError(f"{where}: {keyword} is not used by this catalogue")
            if keyword == "msgid" and values:
                finish()
            if keyword in values:
                raise CatalogueError(f"{where}: {keyword} given twice")
            if keyword == "msgid":
                start = number
            field = keyword
            values[field] = _unquote(rest, where)
        elif stripped.startswith('"') and field:
            values[field] += _unquote(stripped, where)
        else:
            raise CatalogueError(f"{where}: cannot read this line")
    finish()
    return header or "", entries


def _quote(text):
    out = text.replace("\\", "\\\\").replace('"', '\\"').replace("\t", "\\t").replace("\r", "\\r")
    return out.replace("\n", "\\n")


def _format_field(keyword, text):
    """A msgid/msgstr line in the usual gettext layout: several lines after each "\\n"."""
    parts = text.split("\n")
    pieces = [p + "\n" for p in parts[:-1]] + ([parts[-1]] if parts[-1] else [])
    if len(pieces) <= 1:
        return f'{keyword} "{_quote(text)}"\n'
    return f'{keyword} ""\n' + "".join(f'"{_quote(p)}"\n' for p in pieces)


def write_po(path, header, entries):
    out = ['msgid ""\n', 'msgstr ""\n']
    for line in header.split("\n"):
        if line:
            out.append(f'"{_quote(line)}\\n"\n')
    for entry in entries:
        out.append("\n")
        for comment in entry.comments:
            out.append(f"#. {comment}\n")
        flags = (["fuzzy"] if entry.fuzzy else []) + (["c-format"] if "%" in entry.msgid else [])
        if flags:
            out.append(f"#, {', '.join(flags)}\n")
        out.append(_format_field("msgid", entry.msgid))
        out.append(_format_field("msgstr", entry.msgstr))
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write("".join(out))


def header_field(header, name):
    for line in header.split("\n"):
        if line.lower().startswith(name.lower() + ":"):
            return line.split(":", 1)[1].strip()
    return None


def po_header(code, name):
    lines = [
        "Project-Id-Version: Magnora 4",
        "Report-Msgid-Bugs-To: ",
        "PO-Revision-Date: ",
        "Last-Translator: ",
        f"Language-Team: {name}",
        f"Language: {code}",
        "MIME-Version: 1.0",
        "Content-Type: text/plain; charset=UTF-8",
        "Content-Transfer-Encoding: 8bit",
        f"Plural-Forms: {PLURAL_FORMS.get(code, 'nplurals=2; plural=(n != 1);')}",
    ]
    return "\n".join(lines)


POT_HEADER = "\n".join([
    "Project-Id-Version: Magnora 4",
    "Report-Msgid-Bugs-To: ",
    "PO-Revision-Date: ",
    "Last-Translator: ",
    "Language-Team: ",
    "Language: ",
    "MIME-Version: 1.0",
    "Content-Type: text/plain; charset=UTF-8",
    "Content-Transfer-Encoding: 8bit",
])


# ---------------------------------------------------------------------------------------
# Checks

def sort_key(text):
    """The catalogue order: characters compared one by one after lower-casing ASCII letters.

    Keys are plain ASCII (checked below), so this is the full case-insensitive order; the
    lookup in language.cpp folds letters the same way.
    """
    return [ord(c.lower()) if "A" <= c <= "Z" else ord(c) for c in text]


# A printf conversion: "%%", or "%" with an optional "n$" position, flags, width,
# precision, length modifier and conversion letter.
_SPEC = re.compile(r"%(?:%|(?:(\d+)\$)?[-+ #0']*(?:\d+|\*)?(?:\.(?:\d+|\*))?(?:hh|h|ll|l|L|z|j|t|q)?([diouxXeEfFgGaAcsSpn]))")


def placeholders(text):
    """Answers (list of conversions in argument order, number of "%%") or raises ValueError.

    A conversion is written without its position, so "%1$s" and "%s" are the same
    argument; a text that numbers its arguments must number all of them.
    """
    specs, positional, percents = [], {}, 0
    pos = 0
    while True:
        i = text.find("%", pos)
        if i < 0:
            break
        m = _SPEC.match(text, i)
        if not m:
            raise ValueError(f"stray '%' at offset {i}")
        spec = m.group(0)
        pos = m.end()
        if spec == "%%":
            percents += 1
            continue
        plain = re.sub(r"^%\d+\$", "%", spec)
        if m.group(1):
            n = int(m.group(1))
            if n in positional and positional[n] != plain:
                raise ValueError(f"argument {n} used with two conversions")
            positional[n] = plain
        else:
            specs.append(plain)
    if positional:
        if specs:
            raise ValueError("numbered and unnumbered conversions mixed")
        if sorted(positional) != list(range(1, len(positional) + 1)):
            raise ValueError("argument numbers must run from 1 without gaps")
        specs = [positional[n] for n in sorted(positional)]
    return specs, percents


def check_translation(key, text):
    """Problems of one translation against its key, as a list of messages."""
    problems = []
    try:
        want = placeholders(key)
    except ValueError as e:
        return [f"key has a malformed placeholder: {e}"]
    try:
        got = placeholders(text)
    except ValueError as e:
        return [f"malformed placeholder: {e}"]
    if got != want:
        problems.append(f"placeholders {want[0] + ['%%'] * want[1]} expected, found {got[0] + ['%%'] * got[1]}")
    if key.count("\n") != text.count("\n"):
        problems.append(f"{key.count(chr(10))} line break(s) expected, found {text.count(chr(10))}")
    if ("&" in key) != ("&" in text):
        problems.append("an '&' must appear exactly where the key has one")
    for name, k, t in (("leading", key[:1], text[:1]), ("trailing", key[-1:], text[-1:])):
        if (k == " ") != (t == " "):
            problems.append(f"the key's {name} blank must be kept" if k == " " else f"no {name} blank expected")
    if any(ord(c) < 32 and c != "\n" for c in text):
        problems.append("control characters other than line breaks are not allowed")
    return problems


def check_keys(entries, path):
    problems = []
    seen = {}
    for entry in entries:
        key = entry.msgid
        where = f"{path}:{entry.line}"
        if any(ord(c) > 126 or (ord(c) < 32 and c != "\n") for c in key):
            problems.append(f"{where}: key {key!r} is not plain ASCII (keys are narrow literals in the code)")
        folded = tuple(sort_key(key))
        if folded in seen:
            problems.append(f"{where}: key {key!r} duplicates {seen[folded]!r} (keys differing only in letter case are the same)")
        else:
            seen[folded] = key
        if entry.msgstr:
            problems.append(f"{where}: the template must not hold a translation for {key!r}")
        try:
            placeholders(key)
        except ValueError as e:
            problems.append(f"{where}: key {key!r}: {e}")
    for a, b in zip(entries, entries[1:]):
        if sort_key(a.msgid) > sort_key(b.msgid):  # equal keys are reported as duplicates
            problems.append(f"{path}:{b.line}: key {b.msgid!r} is out of order after {a.msgid!r} (run gen_catalogue.py --update)")
    return problems


def check_po(path, code, keys, complete):
    """Checks one language file; answers (problems, {key: translation})."""
    problems = []
    header, entries = read_po(path)
    language = header_field(header, "Language")
    if code and language != code:
        problems.append(f"{path}: header says Language: {language}, file is for {code}")
    translations = {}
    seen = set()
    for entry in entries:
        where = f"{path}:{entry.line}"
        if entry.msgid in seen:
            problems.append(f"{where}: key {entry.msgid!r} appears twice")
            continue
        seen.add(entry.msgid)
        if entry.msgid not in keys:
            problems.append(f"{where}: {entry.msgid!r} is not a key of magnora.pot")
            continue
        if entry.fuzzy or not entry.msgstr:
            continue
        for problem in check_translation(entry.msgid, entry.msgstr):
            problems.append(f"{where}: {entry.msgid!r} -> {entry.msgstr!r}: {problem}")
        translations[entry.msgid] = entry.msgstr
    if complete:
        for key in keys:
            if key not in translations:
                problems.append(f"{path}: must be complete but lacks a translation of {key!r}")
    return problems, translations


def load_all(directory, pot_path=None, po_paths=None):
    """Reads and checks the template and the language files.

    Answers (keys in file order, {code: translations}, problems).
    """
    pot_path = pot_path or os.path.join(directory, "magnora.pot")
    _, key_entries = read_po(pot_path)
    problems = check_keys(key_entries, pot_path)
    keys = [e.msgid for e in key_entries]
    keyset = set(keys)
    tables = {}
    if po_paths is None:
        for code, _, _ in LANGUAGES[1:]:
            path = os.path.join(directory, code + ".po")
            if not os.path.exists(path):
                problems.append(f"{path}: missing (every language needs its file, empty entries allowed)")
                continue
            found, tables[code] = check_po(path, code, keyset, code in COMPLETE)
            problems += found
    else:
        for path in po_paths:
            code = os.path.splitext(os.path.basename(path))[0]
            found, tables[code] = check_po(path, code, keyset, code in COMPLETE)
            problems += found
    return keys, tables, problems


# ---------------------------------------------------------------------------------------
# Output

def c_string(text):
    """A C++ string literal holding the UTF-8 bytes of text."""
    out = ['"']
    for byte in text.encode("utf-8"):
        c = chr(byte)
        if c == '"' or c == "\\":
            out.append("\\" + c)
        elif c == "?":
            out.append("\\?")  # no trigraphs
        elif 32 <= byte < 127:
            out.append(c)
        elif c == "\n":
            out.append("\\n")
        else:
            out.append(f"\\{byte:03o}")  # octal escapes end after three digits
    out.append('"')
    return "".join(out)


def generate(keys, tables):
    lines = [
        "// Generated by src/i18n/translations/gen_catalogue.py from magnora.pot and the .po",
        "// files beside it. Do not edit; change the translator files instead.",
        '#include "i18n/catalogue.h"',
        "",
        f"const unsigned kCatalogueKeyCount = {len(keys)};",
        "",
        "const CatalogueLanguage kCatalogueLanguages[] = {",
    ]
    for code, name, english in LANGUAGES:
        lines.append(f"    {{{c_string(code)}, {c_string(name)}, {c_string(english)}}},")
    lines += ["};", "", "namespace {", "", f"const char* const kTable[{len(LANGUAGES)} * {len(keys)}] = {{"]
    for index, (code, _, english) in enumerate(LANGUAGES):
        lines.append(f"    // {index}: {code} ({english})")
        table = tables.get(code, {})
        for key in keys:
            if index == 0:
                lines.append(f"    {c_string(key)},")
            else:
                text = table.get(key)
                lines.append(f"    {c_string(text)}," if text else "    nullptr,")
    lines += ["};", "", "}  // namespace", "", "const char* const* const kCatalogueTable = kTable;", ""]
    return "\n".join(lines)


def stats(keys, tables):
    total = len(keys)
    out = []
    for index, (code, _, english) in enumerate(LANGUAGES):
        count = total if index == 0 else len(tables.get(code, {}))
        out.append(f"{index:2d} {code:6s} {english:24s} {count:4d} / {total}  {100.0 * count / total:6.2f} %")
    return "\n".join(out)


def update(directory):
    """Sorts the template and rewrites every .po file in the template's order."""
    pot_path = os.path.join(directory, "magnora.pot")
    header, key_entries = read_po(pot_path)
    key_entries.sort(key=lambda e: sort_key(e.msgid))
    write_po(pot_path, header or POT_HEADER, key_entries)
    keys = {e.msgid for e in key_entries}
    for code, name, english in LANGUAGES[1:]:
        path = os.path.join(directory, code + ".po")
        if os.path.exists(path):
            header, entries = read_po(path)
        else:
            header, entries = po_header(code, english), []
        old = {e.msgid: e for e in entries}
        stale = [e.msgid for e in entries if e.msgid not in keys]
        for msgid in stale:
            print(f"{path}: dropping {msgid!r}, no longer a key", file=sys.stderr)
        merged = []
        for k in key_entries:
            e = old.get(k.msgid)
            merged.append(Entry(k.msgid, e.msgstr if e else "", k.comments, e.fuzzy if e else False))
        write_po(path, header, merged)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--dir", default=HERE, help="folder of magnora.pot and the .po files")
    parser.add_argument("--out", help="C++ file to write")
    parser.add_argument("--check", action="store_true", help="check only")
    parser.add_argument("--stats", action="store_true", help="print translated keys per language")
    parser.add_argument("--update", action="store_true", help="sort the template and merge the .po files")
    parser.add_argument("--pot", help="template to check (with --check)")
    parser.add_argument("po", nargs="*", help=".po files to check (with --check --pot)")
    args = parser.parse_args()
    try:
        if args.update:
            update(args.dir)
        if args.pot:
            keys, tables, problems = load_all(args.dir, args.pot, args.po)
        else:
            keys, tables, problems = load_all(args.dir)
    except CatalogueError as e:
        print(f"error: {e}", file=sys.stderr)
        return 1
    if problems:
        for problem in problems:
            print(f"error: {problem}", file=sys.stderr)
        print(f"error: {len(problems)} problem(s) in the translation catalogue", file=sys.stderr)
        return 1
    if args.stats:
        print(stats(keys, tables))
    if args.out:
        text = generate(keys, tables)
        os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
        tmp = args.out + ".tmp"
        with open(tmp, "w", encoding="ascii", newline="\n") as f:
            f.write(text)
        os.replace(tmp, args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
