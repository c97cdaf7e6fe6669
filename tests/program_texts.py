"""The texts binsweep shows and writes, read from the list the program is
built with (src/text/Messages.def), so that the tests expect exactly what the
program says without saying it a second time."""

import re
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[1] / "src" / "text" / "Messages.def"

# One entry a line; a text escapes nothing but a backslash and a double quote.
ENTRY = re.compile(r'(?:(MESSAGE|USAGE_LINE)\((\w+), u"((?:[^"\\]|\\["\\])*)"\)|NUMBER\((\w+), (\d+)\)'
                   r'|ERROR_TEXT\((\d+), u"((?:[^"\\]|\\["\\])*)"\))')
ESCAPE = re.compile(r'\\(["\\])')
# The same marks as the program fills: {name}, the name in ASCII letters.
MARK = re.compile(r"\{([A-Za-z]+)\}")


def read_entries(source):
    """(texts by name, the usage text's names in order, numbers by name,
    error texts by code)."""
    texts, usage, numbers, errors = {}, [], {}, {}
    for number, line in enumerate(source.read_text(encoding="utf-8").splitlines(), 1):
        line = line.strip()
        if not line or line.startswith("//"):
            continue
        match = ENTRY.fullmatch(line)
        if not match:
            raise ValueError(f"{source.name}:{number}: not an entry the tests can read: {line}")
        kind, name, text, number_name, value, code, error_text = match.groups()
        if code:
            if int(code) in errors:
                raise ValueError(f"{source.name}:{number}: the code {code} is there twice")
            errors[int(code)] = ESCAPE.sub(r"\1", error_text)
            continue
        if (number_name or name) in texts.keys() | numbers.keys():
            raise ValueError(f"{source.name}:{number}: {number_name or name} is there twice")
        if number_name:
            numbers[number_name] = int(value)
            continue
        texts[name] = ESCAPE.sub(r"\1", text)
        if kind == "USAGE_LINE":
            usage.append(name)
    return texts, usage, numbers, errors


TEXTS, USAGE, NUMBERS, ERROR_TEXTS = read_entries(SOURCE)


def fill(name, **fields):
    """The text `name` with its marks filled in; a mark without its field fails."""
    return MARK.sub(lambda mark: fields[mark.group(1)], TEXTS[name])


def fields_of(name, text):
    """The fields that fill the text `name` into `text`, or None when it is not that text."""
    pattern, end, seen = "", 0, set()
    for mark in MARK.finditer(TEXTS[name]):
        field = mark.group(1)
        pattern += re.escape(TEXTS[name][end:mark.start()])
        pattern += f"(?P={field})" if field in seen else f"(?P<{field}>.*)"
        seen.add(field)
        end = mark.end()
    match = re.fullmatch(pattern + re.escape(TEXTS[name][end:]), text, re.S)
    return match.groupdict() if match else None


def usage_lines(exe_name):
    return [fill(name, exe=exe_name) for name in USAGE]


def plural_mark(n):
    return TEXTS["PluralMark"] if n >= NUMBERS["PluralFrom"] else ""


def counted(name, n):
    return fill(name, n=str(n), s=plural_mark(n))


def summary_text(emptied, already_empty, in_error, files, nothing_old_enough=None, listing=False):
    """The summary line; with `nothing_old_enough` (a run with an age limit),
    its piece of bins that kept young items. `listing`: in the conditional."""
    pieces = dict(emptied=counted("SummaryToEmpty" if listing else "SummaryEmptied", emptied),
                  alreadyEmpty=counted("SummaryAlreadyEmpty", already_empty),
                  inError=counted("SummaryInError", in_error),
                  filesDeleted=counted("SummaryFilesToDelete" if listing else "SummaryFilesDeleted", files))
    if nothing_old_enough is None:
        return fill("Summary", **pieces)
    return fill("SummaryWithAgeLimit", nothingOldEnough=counted("SummaryNothingOldEnough", nothing_old_enough),
                **pieces)


def summary_counts(text):
    """The counts of a sweep's summary line in summary_text's order (five with
    an age limit: the bins with nothing old enough last), or None when `text`
    is not one."""
    numbers = [int(n) for n in re.findall(r"\d+", text)]
    if len(numbers) == 5:
        numbers = numbers[:2] + numbers[3:] + numbers[2:3]
    counts = tuple(numbers)
    return counts if len(counts) in (4, 5) and summary_text(*counts) == text else None


def in_error_count(text):
    """The bins in error that a summary line tells, in either wording, with
    an age limit or without."""
    piece = re.escape(TEXTS["SummaryInError"]).replace(re.escape("{n}"), r"(\d+)")
    piece = piece.replace(re.escape("{s}"), "(?:" + re.escape(TEXTS["PluralMark"]) + ")?")
    return int(re.search(piece, text).group(1))
