"""The options that choose what a run does, on both builds: /L lists what a
sweep would delete and touches nothing, /AGE=N removes only what was deleted
more than N days ago, /JOURNAL= puts the log elsewhere, /PARALLELE=N sets
the number of workers; bad values give the usage; the status line shows on
a terminal only and leaves nothing behind."""

import os
import re
import struct
import time

import pytest

from harness import (TEXTS, TIMEOUT, Bin, Folder, drain, fill, finish, make_tree, native_only, screen_text,
                     snapshot, start_on_terminal, start_text, stop, summary_text, texts, usage_lines,
                     without)
from program_texts import counted, fields_of
from test_sweep import INI, SID, realistic_tree

DAY = 24 * 3600
AGE = 30


def list_start_text(target):
    return fill("RunStartListOnly", target=target)


def aged_start_text(start, days):
    return fill("RunStartAgeLimit", start=start, n=str(days), s=TEXTS["PluralMark"] if days >= 2 else "")


def list_summary_text(to_empty, already_empty, in_error, files, nothing_old_enough=None):
    return summary_text(to_empty, already_empty, in_error, files, nothing_old_enough, listing=True)


def bin_line_text(path, files, folders, size):
    return fill("BinToEmpty", path=path, files=counted("CountFiles", files),
                folders=counted("CountFolders", folders), bytes=counted("CountBytes", size))


def full_snapshot(root):
    """Every entry below `root` with its bytes, mode, size, times (but the
    access time) and DOS attributes: what a run that changes nothing keeps."""
    found = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            info = os.lstat(path)
            try:
                attrib = os.getxattr(path, "user.DOSATTRIB", follow_symlinks=False)
            except OSError:
                attrib = None
            if os.path.islink(path):
                content = os.readlink(path)
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    content = f.read()
            else:
                content = None
            found[os.path.relpath(path, root)] = (info.st_mode, info.st_size, info.st_mtime_ns,
                                                  info.st_ctime_ns, info.st_nlink, attrib, content)
    return found


def removal_counts(root, tree, removed, depth=1):
    """Files, folders and bytes that the removal of `removed` (relative paths
    in `tree`, a snapshot of harness') takes away, by the bin each is in:
    `depth` levels above it."""
    counts = {}
    for r in removed:
        r = os.fsencode(r)
        bin_path = r
        for _ in range(depth):
            bin_path = os.path.dirname(bin_path)
        files, folders, size = counts.get(bin_path, (0, 0, 0))
        for path, entry in tree.items():
            if not (path == r or path.startswith(r + b"/")):
                continue
            # A link is an entry of its own, never looked past: it goes as a file does.
            if entry[0] == "folder":
                folders += 1
            else:
                files += 1
                size += len(entry[-1]) if entry[0] == "file" else 0
        counts[bin_path] = (files, folders, size)
    return counts


def shown_bin(build, root, bin_path):
    parts = os.fsdecode(bin_path).split("/")
    if build.windows:  # a bin is named by its usual spelling there
        parts[-1] = "$RECYCLE.BIN"
    return build.shown(root, *parts)


def bin_lines(build, root, counts):
    return sorted((False, bin_line_text(shown_bin(build, root, b), *c)) for b, c in counts.items())


def listed_lines(build, data):
    """A listing's lines as it prints them: each line of its log in the log's
    bytes, after the stamp and its blank (a warning keeps its mark)."""
    body = data[len(build.new_log_mark):] if data.startswith(build.new_log_mark) else data
    return [raw[len("DD/MM/YYYY HH:MM:SS "):] for raw in body.split(b"\r\n")[:-1]]


def listing_echo(build, result, log=None):
    """What a listing's console shows: its log's lines without their stamps."""
    data = (log or build.day_log(result)).read_bytes()
    return b"".join(line + build.nl for line in listed_lines(build, data))


def run_ok(build, args, **kwargs):
    result = build.run(args, **kwargs)
    echo = listing_echo(build, result) if "/L" in args else b""
    assert (result.rc, result.out, result.err) == (0, echo, b"")
    return result, texts(build.log_lines(result))


def bin_lines_of(lines):
    return [line for line in lines if fields_of("BinToEmpty", line[1])]


# ---- /L -----------------------------------------------------------------------------------------


def test_list_only_changes_nothing_and_names_each_bin_with_its_counts(build, tmp_path):
    outside = tmp_path / "ailleurs"
    make_tree(outside, {"garde": Folder({"canari.txt": b"canari"})})
    root = tmp_path / "Eleves"
    tree, removed, counts = realistic_tree(outside, native=not build.windows)
    make_tree(root, tree)
    before, exact = snapshot(root), full_snapshot(root)

    result, lines = run_ok(build, ["/REP=" + build.target(root), "/Y", "/L"])
    assert full_snapshot(root) == exact
    expected_bins = bin_lines(build, root, removal_counts(root, before, removed))
    assert lines[0] == (False, list_start_text(build.target(root)))
    assert sorted(bin_lines_of(lines[1:-1])) == expected_bins
    emptied, already_empty, in_error, files = counts
    assert lines[-1] == (False, list_summary_text(emptied, already_empty, in_error, files))


def test_list_only_warns_as_a_sweep_would(build, tmp_path, unprivileged):
    native_only(build, "the refusal needs another user, which Wine runs as root here")
    root = unprivileged.base / "Eleves"
    make_tree(root, {"e1": Folder({"$RECYCLE.BIN": Bin({SID: Folder({"$Ra": b"a"}),
                                                        "S-ferme": Folder({"$Rb": b"b"})})})})
    unprivileged.give(root)
    os.chmod(root / "e1" / "$RECYCLE.BIN" / "S-ferme", 0)
    result = build.run(["/REP=" + str(root), "/Y", "/L"], exe=unprivileged.exe,
                       wrap=unprivileged.wrap, env={"HOME": str(unprivileged.home)})
    assert result.rc == 2  # as a sweep's: a bin in error
    log = unprivileged.docs / build.day_log(result).name
    assert result.out == listing_echo(build, result, log)
    lines = texts(build.log_lines(result, data=log.read_bytes()))
    bin_path = str(root / "e1" / "$RECYCLE.BIN")
    # The item of the folder it could list, at its place in the walk.
    item = (False, fill("ListedFile", path=f"{bin_path}/{SID}/$Ra", bytes=counted("CountBytes", 1)))
    assert item in lines[1:-2]
    lines.remove(item)
    assert lines[1:] == [
        (True, fill("CannotList", path=bin_path + "/S-ferme", error=build.error_text(5))),
        (False, bin_line_text(bin_path, 1, 2, 1)),
        (False, list_summary_text(0, 0, 1, 1)),
    ]
    assert (root / "e1" / "$RECYCLE.BIN" / SID / "$Ra").exists()


@pytest.mark.parametrize("age", [[], [f"/AGE={AGE}"]], ids=["all", "age"])
def test_list_only_asks_no_question(build, tmp_path, age):
    root = tmp_path / "Eleves"
    old_item = {"$IA.txt": record_v2(time.time() - 400 * DAY), "$RA.txt": b"ancien"}
    make_tree(root, {"eleve1": Folder({"$RECYCLE.BIN": Bin({SID: Folder(old_item)})})})
    exact = full_snapshot(root)
    # An answer that would refuse, were the question asked: the run goes on all the same.
    result, lines = run_ok(build, ["/REP=" + build.target(root), "/L", *age], input=b"N\n")
    assert full_snapshot(root) == exact
    start = list_start_text(build.target(root))
    assert lines[0] == (False, aged_start_text(start, AGE) if age else start)
    assert lines[-1] == (False, list_summary_text(1, 0, 0, 2, 0 if age else None))


LONGEST = "C:\\" + "x" * 252 + ".txt"  # 259 characters: version 1's field to its last zero
FOREIGN = "C:\\Users\\\u0417\u043e\u044f\\\u6587\u4ef6 \U0001F600.txt"  # outside any ANSI code page


@pytest.mark.parametrize("age", [[], [f"/AGE={AGE}"]], ids=["all", "age"])
def test_list_names_each_item_with_what_its_record_says(build, tmp_path, age):
    """Each item on its own line: by its record's original path, date and size
    (both versions, a name of 259 characters, one outside the ANSI code page),
    any other entry under its path; on the console as in the log."""
    assert len(LONGEST) == 259
    root = tmp_path / "Eleves"
    old = int(time.time()) - 400 * DAY
    user = {
        "$IA.docx": record_v1(old, 111, LONGEST), "$RA.docx": b"a",
        "$IB.txt": record_v2(old + 1, 222, FOREIGN), "$RB.txt": b"bb",
        "$IC": record_v2(old + 2, 333, LONGEST), "$RC": Folder({"x.txt": b"x", "sous": Folder({"y": b"y"})}),
        "$ID.txt": record_v1(old + 3, 444, FOREIGN), "$RD.txt": b"ddd",
        "$RORPHAN.txt": b"orphelin",  # no record, changed now: too young for an age limit
        "desktop.ini": INI,
    }
    make_tree(root, {"eleve1": Folder({"$RECYCLE.BIN": Bin({SID: Folder(user)})})})
    exact = full_snapshot(root)
    result, lines = run_ok(build, ["/REP=" + build.target(root), "/L", *age], input=b"N\n")
    assert full_snapshot(root) == exact

    def date(seconds):
        return time.strftime("%d/%m/%Y %H:%M:%S", time.localtime(seconds))

    def shown(name):  # as the log's code page holds it
        return build.encode_log(name).decode(build.log_encoding)

    items = [fill("ListedItem", path=shown(name), date=date(when), bytes=counted("CountBytes", size))
             for name, when, size in ((LONGEST, old, 111), (FOREIGN, old + 1, 222), (LONGEST, old + 2, 333),
                                      (FOREIGN, old + 3, 444))]
    user_path = build.shown(root, "eleve1", "$RECYCLE.BIN", SID)
    others = [] if age else [
        fill("ListedFile", path=build.shown(root, "eleve1", "$RECYCLE.BIN", SID, "$RORPHAN.txt"),
             bytes=counted("CountBytes", 8)),
        fill("ListedFile", path=build.shown(root, "eleve1", "$RECYCLE.BIN", SID, "desktop.ini"),
             bytes=counted("CountBytes", len(INI)))]
    assert user_path
    listed = [text for warning, text in lines[1:-2]]
    assert not any(warning for warning, _ in lines)
    assert sorted(listed) == sorted(items + others)
    assert fields_of("BinToEmpty", lines[-2][1])
    # On the console too, byte for byte as the log holds them after their stamps.
    assert result.out == listing_echo(build, result)


# ---- /AGE=N -------------------------------------------------------------------------------------

EPOCH_GAP = 11644473600  # seconds from 1601 to 1970


def filetime(seconds):
    return int((seconds + EPOCH_GAP) * 10_000_000)


def record_v1(deleted, size=1234, name="C:\\Users\\eleve\\rapport.docx"):
    return struct.pack("<qqq", 1, size, filetime(deleted)) + name.encode("utf-16-le").ljust(520, b"\0")


def record_v2(deleted, size=1234, name="C:\\Users\\eleve\\rapport.docx"):
    units = (name + "\0").encode("utf-16-le")  # its length in UTF-16 units, the final zero included
    return struct.pack("<qqqI", 2, size, filetime(deleted), len(units) // 2) + units


def aged_tree(now):
    """Items on both sides of the limit, records of both versions, a
    malformed record and a young orphan; and what /AGE=30 takes away."""
    old, young = now - 31 * DAY, now - 29 * DAY
    user = Folder({
        "desktop.ini": INI,
        "$IA1.docx": record_v2(old - 10 * DAY), "$RA1.docx": b"PK\x03\x04 ancien",
        "$IB1": record_v1(old), "$RB1": Folder({"x.txt": b"xx", "sous": Folder({"y.txt": b"yyy"})}),
        "$IC1.txt": record_v2(young), "$RC1.txt": b"recent",
        "$ID1": record_v1(now - DAY), "$RD1": Folder({"z.txt": b"z"}),
        "$IE1.txt": b"pas un enregistrement", "$RE1.txt": b"sans enregistrement valide",
        "$RF1.odt": b"orphelin recent",
        "$IG1.txt": record_v2(now - 400 * DAY),
        "notes.txt": b"autre fichier",
    })
    tree = {
        "eleve1": Folder({"$RECYCLE.BIN": Bin({"desktop.ini": INI, SID: user})}),
        "eleve2": Folder({"$RECYCLE.BIN": Bin({SID: Folder({"$IY.txt": record_v1(young), "$RY.txt": b"y"})})}),
        "eleve3": Folder({"$RECYCLE.BIN": Bin({SID: Folder({"$IZ.txt": record_v2(old), "$RZ.txt": b"z"})})}),
    }
    user_path = "eleve1/$RECYCLE.BIN/" + SID + "/"
    removed = [user_path + n for n in ("$IA1.docx", "$RA1.docx", "$IB1", "$RB1", "$IG1.txt")]
    removed += ["eleve3/$RECYCLE.BIN/" + SID + "/" + n for n in ("$IZ.txt", "$RZ.txt")]
    # emptied, already empty, in error, files, and eleve2 kept its young item
    return tree, removed, (2, 0, 0, 8, 1)


def test_age_removes_exactly_the_old_items(build, tmp_path):
    root = tmp_path / "Eleves"
    tree, removed, counts = aged_tree(time.time())
    make_tree(root, tree)
    before = snapshot(root)
    result, lines = run_ok(build, ["/REP=" + build.target(root), "/Y", f"/AGE={AGE}"])
    assert snapshot(root) == without(before, *removed)
    assert lines == [(False, aged_start_text(start_text(build.target(root)), AGE)),
                     (False, summary_text(*counts))]


def test_list_with_an_age_lists_exactly_what_the_age_then_removes(build, tmp_path):
    root = tmp_path / "Eleves"
    tree, removed, counts = aged_tree(time.time())
    make_tree(root, tree)
    before, exact = snapshot(root), full_snapshot(root)
    result, listed = run_ok(build, ["/REP=" + build.target(root), "/Y", "/L", f"/AGE={AGE}"])
    assert full_snapshot(root) == exact
    assert listed[0] == (False, aged_start_text(list_start_text(build.target(root)), AGE))
    assert listed[-1] == (False, list_summary_text(*counts))

    os.unlink(build.day_log(result))
    result, _ = run_ok(build, ["/REP=" + build.target(root), "/Y", f"/AGE={AGE}"])
    after = snapshot(root)
    gone = sorted({os.fsdecode(p) for p in before if p not in after
                   if os.path.dirname(p) not in {q for q in before if q not in after}})
    assert sorted(bin_lines_of(listed[1:-1])) == bin_lines(build, root, removal_counts(root, before, gone, depth=2))
    assert gone == sorted(removed)


def test_a_record_that_is_a_pipe_or_a_link_is_not_read(build, tmp_path):
    native_only(build, "Wine cannot make links, and shows a pipe as a file it blocks on")
    outside = tmp_path / "ailleurs"
    make_tree(outside, {"ancien": record_v2(time.time() - 400 * DAY)})
    os.mkfifo(outside / "tube")
    root = tmp_path / "Eleves"
    user = root / "e1" / "$RECYCLE.BIN" / SID
    make_tree(root, {"e1": Folder({"$RECYCLE.BIN": Bin({SID: Folder({"$R1.txt": b"1", "$R2.txt": b"2",
                                                                      "$R3.txt": b"3"})})})})
    # A pipe read as a record would hold the run; a link would bring an
    # old record from outside the bin for a young item.
    os.mkfifo(user / "$I1.txt")
    os.symlink(outside / "ancien", user / "$I2.txt")
    os.symlink(outside / "tube", user / "$I3.txt")
    result = build.run(["/REP=" + str(root), "/Y", f"/AGE={AGE}"], timeout=15)
    assert (result.rc, result.out, result.err) == (0, b"", b"")
    assert sorted(os.listdir(user)) == ["$I1.txt", "$I2.txt", "$I3.txt", "$R1.txt", "$R2.txt", "$R3.txt"]
    # Its items are all kept, none known old: not an empty bin.
    assert texts(build.log_lines(result))[-1] == (False, summary_text(0, 0, 0, 0, 1))


def test_an_orphan_changed_long_ago_goes(build):
    pytest.skip("an entry's change time cannot be set back on Linux, nor through Wine: the "
                "in-memory double shows old orphans (ChosenSweepTest)")


# ---- /JOURNAL= ---------------------------------------------------------------------------------


def test_journal_folder_takes_the_log_and_documents_is_not_needed(build, tmp_path):
    journal = tmp_path / "journaux"
    journal.mkdir()
    target = tmp_path / "vide"
    target.mkdir()
    build.docs.rmdir()  # Under Wine the user's Documents link now leads nowhere.
    result = build.run(["/REP=" + build.target(target), "/Y", "/JOURNAL=" + build.target(journal)])
    assert (result.rc, result.out, result.err) == (0, b"", b"")
    name = build.day_log(result).name
    assert os.listdir(journal) == [name]
    lines = texts(build.log_lines(result, data=(journal / name).read_bytes()))
    assert lines == [(False, start_text(build.target(target))), (False, summary_text(0, 0, 0, 0))]
    assert os.listdir(build.home) == []


def test_journal_folder_takes_the_side_file_too(build, tmp_path):
    journal = tmp_path / "journaux"
    journal.mkdir()
    target = tmp_path / "vide"
    target.mkdir()
    day_file = journal / time.strftime("binsweep-%Y%m%d.log")
    day_file.mkdir()  # a day's file that cannot be read
    result = build.run(["/REP=" + build.target(target), "/Y", "/JOURNAL=" + build.target(journal)])
    assert result.rc == 0
    side = [p for p in os.listdir(journal) if p != day_file.name]
    assert len(side) == 1 and side[0].startswith(day_file.stem + "-"), side
    assert os.listdir(build.docs) == []


def test_journal_folder_that_is_not_there(build, tmp_path):
    target = tmp_path / "vide"
    target.mkdir()
    missing = build.target(tmp_path / "absent")
    result = build.run(["/REP=" + build.target(target), "/Y", "/JOURNAL=" + missing])
    assert result.out == build.lines(fill("NoJournalFolder", folder=missing))
    assert (result.rc, result.err) == (1, b"")
    assert os.listdir(build.docs) == []
    assert not (tmp_path / "absent").exists()


# ---- Values the options cannot take, options not known ---------------------------------------


# Words after "/REP=… /Y" that give the usage and do nothing: misspellings
# of the options that hold deletions back (each of them once purged every
# bin), words that are no option, and every value an option cannot take.
MISTAKES = [
    pytest.param(["--dry-run"], id="--dry-run"),
    pytest.param(["/dry-run"], id="/dry-run"),
    pytest.param(["-L"], id="-L"),
    pytest.param(["/LIST"], id="/LIST"),
    pytest.param(["/LL"], id="/LL"),
    pytest.param(["/AGE:30"], id="/AGE:30"),
    pytest.param(["/AGE", "30"], id="/AGE-30-in-two-words"),
    pytest.param(["-AGE=30"], id="-AGE=30"),
    pytest.param(["/PARALLEL=4"], id="/PARALLEL=4"),
    pytest.param(["Yy"], id="Yy"),
    pytest.param(["//Y"], id="//Y"),
    pytest.param(["/?x"], id="/?x"),
    pytest.param(["/"], id="slash-alone"),
    pytest.param(["eleve1"], id="positional-word"),
    pytest.param(["/REP"], id="/REP"),
    pytest.param(["/AGE"], id="/AGE"),
    pytest.param(["/JOURNAL"], id="/JOURNAL"),
    pytest.param(["/PARALLELE"], id="/PARALLELE"),
    *(pytest.param([value], id=value) for value in [
        "/AGE=0", "/AGE=x", "/AGE=", "AGE=-2", "/AGE=1.5", "/AGE=2147483648", "/JOURNAL=", "/journal=   ",
        "/PARALLELE=0", "/PARALLELE=257", "/parallele=", "/PARALLELE=-1", "/PARALLELE=+8",
        "/PARALLELE=4294967297"]),
    pytest.param(["/L", "/AGE=30", "--dry-run"], id="after-good-options"),
]


def assert_usage_and_nothing_done(build, result, root, exact):
    assert full_snapshot(root) == exact
    assert os.listdir(build.docs) == []
    assert (result.rc, result.out, result.err) == (5, build.usage_bytes(), b"")


@pytest.mark.parametrize("words", MISTAKES)
def test_a_mistake_gives_the_usage_and_does_nothing(build, tmp_path, words):
    root = tmp_path / "Eleves"
    make_tree(root, {"eleve1": Folder({"$RECYCLE.BIN": Bin({SID: Folder({"$Ra": b"a"})})})})
    exact = full_snapshot(root)
    result = build.run(["/REP=" + build.target(root), "/Y", *words], input=b"\n", cwd=root)
    assert_usage_and_nothing_done(build, result, root, exact)


def test_a_second_folder_after_the_target_gives_the_usage(build, tmp_path):
    """`/REP=D:\\a D:\\b`: neither folder is swept."""
    for name in ("a", "b"):
        make_tree(tmp_path / "racine" / name, {"$RECYCLE.BIN": Bin({"$Ra": b"a"})})
    root = tmp_path / "racine"
    exact = full_snapshot(root)
    result = build.run(["/REP=" + build.target(root / "a"), build.target(root / "b"), "/Y"], input=b"\n")
    assert_usage_and_nothing_done(build, result, root, exact)


@pytest.mark.parametrize("word", ["/YES", "YES", "/yes", "/N", "N", "n"])
def test_yes_and_n_stay_ignored(build, tmp_path, word):
    root = tmp_path / "Eleves"
    make_tree(root, {"$RECYCLE.BIN": Bin({"$Ra": b"a"})})
    result, lines = run_ok(build, ["/REP=" + build.target(root), word, "/Y"])
    assert lines == [(False, start_text(build.target(root))), (False, summary_text(1, 0, 0, 1))]
    assert os.listdir(root / "$RECYCLE.BIN") == []


def test_the_usage_lists_the_options_before_its_last_line(build):
    lines = usage_lines(build.exe_name)
    assert any("/L" in line for line in lines[8:-1])
    assert any("/AGE=" in line for line in lines[8:-1])
    assert any("/JOURNAL=" in line for line in lines[8:-1])
    assert any("/PARALLELE=" in line for line in lines[8:-1])
    assert build.run(["/?"]).out == build.usage_bytes()


@pytest.mark.parametrize("option", ["/PARALLELE=1", "parallele=256", "/PARALLELE=007"])
def test_a_worker_count_from_1_to_256_is_taken(build, tmp_path, option):
    root = tmp_path / "Eleves"
    make_tree(root, {"$RECYCLE.BIN": Bin({"$Ra": b"a"})})
    result, lines = run_ok(build, ["/REP=" + build.target(root), "/Y", option])
    assert lines == [(False, start_text(build.target(root))), (False, summary_text(1, 0, 0, 1))]
    assert os.listdir(root / "$RECYCLE.BIN") == []


# ---- The status line -----------------------------------------------------------------------------


def run_on_terminal(build, args, columns=None):
    """The whole output of a run whose standard streams are a terminal."""
    master, process = start_on_terminal(build, args, columns)
    try:
        seen = drain(master, b"", process, time.time() + TIMEOUT)
        rc = finish(process)
    finally:
        stop(process)
        os.close(master)
    return seen, rc


ERASE_TO_END = b"\x1b[K"


def last_line_shown(data):
    """The terminal's last line once `data` is written: CR goes back to its
    start, erasing to the end of the line (as Wine's console does) clears what
    follows the cursor, and other control sequences show nothing."""
    line, column = [], 0
    for n, piece in enumerate(data.split(ERASE_TO_END)):
        if n > 0:
            del line[column:]
        for ch in screen_text(piece).decode("utf-8"):
            if ch == "\r":
                column = 0
            elif ch == "\n":
                line, column = [], 0
            else:
                if column < len(line):
                    line[column] = ch
                else:
                    line.append(ch)
                column += 1
    return "".join(line).rstrip()


def progress_tree(root):
    make_tree(root, {f"eleve{i}": Folder({"$RECYCLE.BIN": Bin({SID: Folder({f"$R{j}": b"x" for j in range(50)})})})
                     for i in range(20)})


@pytest.mark.parametrize("listing", [False, True], ids=["sweep", "list-only"])
def test_status_line_on_a_terminal_is_erased_at_the_end(build, tmp_path, listing):
    native_only(build, "Wine's console redraws the screen through escape sequences: the bytes on "
                       "the terminal are not the program's own")
    root = tmp_path / "Eleves"
    progress_tree(root)
    out, rc = run_on_terminal(build, ["/REP=" + str(root), "/Y"] + (["/L"] if listing else []))
    assert rc == 0
    first = fill("ProgressListOnly" if listing else "Progress", bins="0", files="0", folders="0")
    assert ("\r" + first).encode("utf-8") in out, out[:200]
    assert last_line_shown(out) == "", out[-300:]
    if listing:
        # Its lines, the status line erased before each and drawn below it.
        assert rows_shown(out, 100000) == terminal_rows(build, 100000), out[-300:]
        return
    assert out.startswith(("\r" + first).encode("utf-8")), out[:200]
    assert b"\n" not in out
    assert out.endswith(b"\r")


def test_status_line_under_wine_leaves_nothing_on_the_screen(build, tmp_path):
    if not build.windows:
        pytest.skip("the native build's bytes are checked whole above")
    root = tmp_path / "Eleves"
    progress_tree(root)
    out, rc = run_on_terminal(build, ["/REP=" + build.target(root), "/Y"])
    assert rc == 0
    assert TEXTS["Progress"].split("{")[0].encode("utf-8") in screen_text(out)
    assert last_line_shown(out) == "", out[-300:]


CONTROL = re.compile(rb"\x1b\[([0-9;?]*)([ -/]*[@-~])|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)|[\r\n]")


def rows_shown(data, columns):
    """The rows a terminal `columns` wide shows once `data` is written, their
    trailing blanks left out. As xterm does: a character written in the last
    column leaves the cursor there, and the next one goes to the start of the
    next row; CR goes back to the row's start, LF one row down, and erasing to
    the end of the row (as Wine's console does) clears from the cursor on.
    Hiding and showing the cursor changes nothing; any other control sequence
    fails, rather than be shown wrongly."""
    rows, row, column, wrap_next = [[]], 0, 0, False

    def write(text):
        nonlocal row, column, wrap_next
        for ch in text:
            if wrap_next:
                row, column, wrap_next = row + 1, 0, False
                if row == len(rows):
                    rows.append([])
            line = rows[row]
            line.extend(" " * (column + 1 - len(line)))
            line[column] = ch
            if column == columns - 1:
                wrap_next = True
            else:
                column += 1

    end = 0
    for control in CONTROL.finditer(data):
        write(data[end:control.start()].decode("utf-8"))
        end = control.end()
        piece = control.group(0)
        if piece == b"\r":
            column, wrap_next = 0, False
        elif piece == b"\n":
            row, wrap_next = row + 1, False
            if row == len(rows):
                rows.append([])
        elif control.group(2) == b"K" and control.group(1) in (b"", b"0"):
            del rows[row][column:]
            wrap_next = False
        elif control.group(1) != b"?25":
            raise AssertionError(f"a control sequence the model does not know: {piece!r}")
    write(data[end:].decode("utf-8"))
    return ["".join(line).rstrip() for line in rows]


def terminal_rows(build, columns):
    """The rows a terminal shows of a listing's lines alone, taken from its
    day's file (the only run of the test)."""
    (log,) = build.docs.glob("binsweep-*.log")
    lines = [line.decode(build.log_encoding) for line in listed_lines(build, log.read_bytes())]
    if build.windows:  # Wine's console shows its OEM code page, 437, where "À" is not
        lines = [line.encode("cp437", errors="replace").decode("cp437") for line in lines]
    return rows_shown("".join(line + "\r\n" for line in lines).encode("utf-8"), columns)


def drawings(data):
    """What follows each CR of a native run's output: each drawing of the line."""
    assert data.startswith(b"\r") and data.endswith(b"\r"), data[:80]
    return data[1:-1].decode("utf-8").split("\r")


@pytest.mark.parametrize("columns", [40, 200])
@pytest.mark.parametrize("listing", [False, True], ids=["sweep", "list-only"])
def test_status_line_fits_the_terminal_and_leaves_nothing_on_it(build, tmp_path, columns, listing):
    root = tmp_path / "Eleves"
    progress_tree(root)
    out, rc = run_on_terminal(build, ["/REP=" + build.target(root), "/Y"] + (["/L"] if listing else []),
                              columns=columns)
    assert rc == 0
    whole = fill("ProgressListOnly" if listing else "Progress", bins="0", files="0", folders="0")
    first = whole[:columns - 1]
    assert first.encode("utf-8") in screen_text(out), out[:300]
    if listing:
        # The screen shows the listing's lines and nothing of the status line.
        assert rows_shown(out, columns) == terminal_rows(build, columns), out[-300:]
        return
    assert rows_shown(out, columns) == [""] * len(rows_shown(out, columns)), out[-300:]
    if build.windows:
        return  # Wine's console redraws its own way; what it shows is checked above
    shown = drawings(out)
    assert shown[0] == first
    assert all(len(drawing) <= columns - 1 for drawing in shown), shown
    assert shown[-1] == " " * len(shown[-2]), shown[-2:]


def test_no_status_line_when_output_is_redirected(build, tmp_path):
    root = tmp_path / "Eleves"
    progress_tree(root)
    for args in (["/L"], []):
        result = build.run(["/REP=" + build.target(root), "/Y", *args])
        # A listing prints its lines, and nothing of a status line.
        echo = listing_echo(build, result) if args else b""
        assert (result.rc, result.out, result.err) == (0, echo, b"")
        assert TEXTS["ProgressListOnly"].split(" :")[0].encode() not in result.out
    lines = build.log_lines(result)
    assert all(TEXTS["Progress"].split("{")[0] not in line.text for line in lines)
