"""The day's log file on both builds: its lines and encoding, the earlier
runs' lines kept whatever the file held, overlapping runs, and the side file
that takes a run's lines when the day's file cannot be read or replaced."""

import contextlib
import dataclasses
import fcntl
import os
import re
import shutil
import stat
import subprocess
import time

import pytest

from harness import (BOM_UTF8, Build, HeldFile, TIMEOUT, WARNING_MARK, native_only, parse_log,
                     prompt_text, start_text, stop, summary_text, texts)

ZERO = summary_text(0, 0, 0, 0)


def line_bytes(build, line, encoding=None):
    text = line.stamp.strftime("%d/%m/%Y %H:%M:%S") + (WARNING_MARK if line.warning else "")
    return (text + " " + line.text + "\r\n").encode(encoding or build.log_encoding, errors="replace")


@pytest.fixture
def target(tmp_path):
    folder = tmp_path / "cible"
    folder.mkdir()
    return folder


def today_log(build):
    return build.docs / time.strftime("binsweep-%Y%m%d.log")


def assert_only(build, *names):
    # No lock or temporary file stays behind.
    assert sorted(os.listdir(build.docs)) == sorted(names)


# ---- A day's file of this program's own ------------------------------------------------------


@pytest.mark.parametrize("typed", ["{t}", "  {t}{s}\t"], ids=["as-is", "blanks-and-separator"])
def test_first_run_creates_the_file(build, target, typed):
    shown = build.target(target)
    result = build.run(["/REP=" + typed.format(t=shown, s=build.sep), "/Y"])
    assert (result.rc, result.out, result.err) == (0, b"", b"")
    log = build.day_log(result)
    data = log.read_bytes()
    lines = build.log_lines(result, data)
    assert texts(lines) == [(False, start_text(shown)), (False, ZERO)]
    assert data == build.new_log_mark + b"".join(line_bytes(build, line) for line in lines)
    assert_only(build, log.name)


def test_accents_in_the_new_file(build, target):
    result = build.sweep(target)
    data = build.day_log(result).read_bytes()
    if build.windows:
        assert b"r\xe9pertoire" in data and b"d\xe9j\xe0" in data
    else:
        assert data.startswith(BOM_UTF8) and "répertoire".encode() in data


def test_characters_the_code_page_lacks_become_one_question_mark_each(build, tmp_path):
    # No look-alike: "Ł" is not "L", "＼" no separator, "＂" no quote; the
    # emoji, two UTF-16 units, is one character.
    folder = tmp_path / "Łukasz＼ő＂😀"
    folder.mkdir()
    shown = build.target(folder)
    asked = build.run(["/REP=" + shown], input=b"N\n")
    assert asked.out == prompt_text(shown).encode(build.console_encoding, errors="replace")
    result = build.sweep(folder)
    data = build.day_log(result).read_bytes()
    start = start_text(shown).encode(build.log_encoding, errors="replace")
    assert data[len(build.new_log_mark):].split(b"\r\n")[0].endswith(b" " + start)
    if build.windows:
        assert b"?ukasz????" in data and b"?ukasz????" in asked.out


def test_second_run_keeps_the_first_runs_lines(build, target, tmp_path):
    first = build.sweep(target)
    before = build.day_log(first).read_bytes()
    other = tmp_path / "autre"
    other.mkdir()
    second = build.sweep(other)
    after = build.day_log(second).read_bytes()
    assert after.startswith(before)
    # The file's lines span both runs.
    lines = build.log_lines(dataclasses.replace(second, started=first.started), after)
    assert texts(lines) == [(False, start_text(build.target(target))), (False, ZERO),
                            (False, start_text(build.target(other))), (False, ZERO)]


# ---- What the administrator set on the day's file -------------------------------------------


def day_file_settings(path):
    """Owner, group, mode and every extended attribute (the ACL among them)."""
    info = os.stat(path)
    attributes = {name: os.getxattr(path, name) for name in os.listxattr(path)}
    return info.st_uid, info.st_gid, stat.S_IMODE(info.st_mode), attributes


def set_on_day_file(log):
    """What an administrator may set on the day's file: another owner and
    group, a mode, an extended attribute and, where setfacl is there, an ACL."""
    os.chown(log, 4321, 8765)
    os.chmod(log, 0o640)
    try:
        os.setxattr(log, "user.classement", b"direction")
    except OSError as error:
        pytest.skip(f"no user extended attributes here: {error}")
    if shutil.which("setfacl"):
        subprocess.run(["setfacl", "-m", "u:4322:r,g:8766:r", str(log)], check=True)
        assert "system.posix_acl_access" in os.listxattr(log)


MODES = [pytest.param([], id="sweep"), pytest.param(["/L"], id="list"), pytest.param(["/AGE=5"], id="age"),
         pytest.param(["/PARALLELE=1"], id="one-worker"), pytest.param(["/PARALLELE=16"], id="16-workers")]


@pytest.mark.parametrize("mode", MODES)
def test_next_run_keeps_what_was_set_on_the_day_file(build, target, mode):
    native_only(build, "Wine's ReplaceFileW puts the new Unix file in place with none of the old one's "
                       "owner, mode or attributes; PlatformWindows_test shows the replace keeping a DACL "
                       "where the system keeps one as set, and the double models it")
    if os.geteuid() != 0:
        pytest.skip("giving the day's file another owner needs root")
    first = build.sweep(target)
    log = build.day_log(first)
    set_on_day_file(log)
    before, settings = log.read_bytes(), day_file_settings(log)
    second = build.sweep(target, *mode)
    echo = build.echoed(texts(build.log_lines(second))[-2:]) if "/L" in mode else b""
    assert (second.rc, second.out, second.err) == (0, echo, b"")
    assert day_file_settings(log) == settings
    after = log.read_bytes()
    assert after.startswith(before) and after.count(b"\r\n") == before.count(b"\r\n") + 2
    assert_only(build, log.name)


def test_an_owner_that_cannot_be_kept_leaves_the_day_file_as_it_was(build, unprivileged_when_native):
    # Replaced, the file would become the runner's and its group the
    # runner's, open to people the administrator never chose.
    native_only(build, "Wine runs as root here, which may give a file any owner")
    u = unprivileged_when_native
    target = u.base / "cible"
    target.mkdir()
    u.give(target)
    log = u.docs / time.strftime("binsweep-%Y%m%d.log")
    log.write_bytes(b"ligne d'un autre\r\n")
    os.chown(log, 0, 0)
    os.chmod(log, 0o666)
    before = frozen(log)
    result = build.run(["/REP=" + str(target), "/Y"], exe=u.exe, wrap=u.wrap, env={"HOME": str(u.home)})
    assert (result.rc, result.out, result.err) == (0, b"", b"")
    assert frozen(log) == before and (log.stat().st_uid, log.stat().st_gid) == (0, 0)
    owned = Build(build.kind, u.home, u.docs)
    lines = assert_side_file(owned, result, pid=result.pid)
    assert texts(lines) == [(False, start_text(str(target))), (False, ZERO)]
    assert sorted(os.listdir(u.docs)) == sorted([log.name, owned.side_logs()[0].name])


# ---- Earlier files of every shape ------------------------------------------------------------

# (the day's file before the run, what it holds afterwards before this run's lines);
# "ansi" stands for the new file's mark, which a UTF-8 locale gives the ANSI code page.
EARLIER = [
    pytest.param(b"ligne 1\nligne 2", ["ansi", b"ligne 1\r\nligne 2\r\n"], id="lf-only-no-final-end"),
    pytest.param(b"a\rb\r", ["ansi", b"a\r\nb\r\n"], id="lone-cr"),
    pytest.param(b"a\n\rb\r\n", ["ansi", b"a\r\n\r\nb\r\n"], id="lf-cr-is-two-ends"),
    pytest.param(b"a\r\n\r\n", ["ansi", b"a\r\n\r\n"], id="two-final-ends"),
    pytest.param(b"a\r\nb\r\n", ["ansi", b"a\r\nb\r\n"], id="crlf-already"),
    pytest.param(b"", ["ansi"], id="empty-file"),
    pytest.param(b"d\xe9j\xe0 l\xe0\r\n", ["ansi", b"d\xe9j\xe0 l\xe0\r\n"], id="cp1252-bytes-kept"),
    pytest.param(b"\xef\xbb", ["ansi", b"\xef\xbb\r\n"], id="shorter-than-a-mark"),
]


@pytest.mark.parametrize("earlier, kept", EARLIER)
def test_earlier_file_without_a_mark(build, target, earlier, kept):
    log = today_log(build)
    log.write_bytes(earlier)
    result = build.sweep(target)
    assert log == build.day_log(result)
    data = log.read_bytes()
    prefix = b"".join(build.new_log_mark if part == "ansi" else part for part in kept)
    assert data.startswith(prefix)
    lines = parse_log(data[len(prefix):], build.log_encoding, result)
    assert texts(lines) == [(False, start_text(build.target(target))), (False, ZERO)]
    assert data[len(prefix):] == b"".join(line_bytes(build, line) for line in lines)
    assert_only(build, log.name)


MARKED = [
    pytest.param(BOM_UTF8, "utf-8", id="utf-8"),
    pytest.param(b"\xff\xfe", "utf-16-le", id="utf-16le"),
    pytest.param(b"\xfe\xff", "utf-16-be", id="utf-16be"),
]


@pytest.mark.parametrize("mark, encoding", MARKED)
def test_marked_file_keeps_its_mark_and_encoding(build, target, mark, encoding):
    log = today_log(build)
    log.write_bytes(mark + "première\nligne\u20ac\r\nfin".encode(encoding))
    result = build.sweep(target)
    data = log.read_bytes()
    prefix = mark + "première\r\nligne\u20ac\r\nfin\r\n".encode(encoding)
    assert data.startswith(prefix)
    lines = parse_log(data[len(prefix):], encoding, result)
    assert texts(lines) == [(False, start_text(build.target(target))), (False, ZERO)]
    assert data[len(prefix):] == b"".join(line_bytes(build, line, encoding) for line in lines)


@pytest.mark.parametrize("mark", [b"\xff\xfe", BOM_UTF8], ids=["utf-16le", "utf-8"])
def test_file_that_is_only_a_mark(build, target, mark):
    log = today_log(build)
    log.write_bytes(mark)
    result = build.sweep(target)
    encoding = "utf-16-le" if mark == b"\xff\xfe" else "utf-8"
    lines = build.log_lines(result, encoding=encoding, mark=mark)
    assert texts(lines) == [(False, start_text(build.target(target))), (False, ZERO)]


def test_utf8_file_with_invalid_bytes_keeps_them(build, target):
    log = today_log(build)
    earlier = BOM_UTF8 + b"caf\xe9 \xff\r\n"
    log.write_bytes(earlier)
    result = build.sweep(target)
    data = log.read_bytes()
    assert data.startswith(earlier)
    lines = parse_log(data[len(earlier):], "utf-8", result)
    assert len(lines) == 2


# ---- Runs that leave the day's file as it was ------------------------------------------------


@pytest.mark.parametrize("args, stdin, code", [
    pytest.param(["/REP={t}"], b"N\n", 0, id="answer-N"),
    pytest.param(["/REP={t}"], b"", 5, id="end-of-input"),
    pytest.param(["/?"], b"\n", 0, id="usage"),
    pytest.param([], b"", 0, id="no-target"),
    pytest.param(["/REP={t}", "/Y", "--dry-run"], b"", 5, id="unknown-parameter"),
    pytest.param(["/REP={t}"], "folder", 1, id="failure-report"),
])
def test_runs_that_do_not_touch_the_file(build, target, tmp_path, args, stdin, code):
    log = today_log(build)
    log.write_bytes(b"ancienne ligne\nsans fin de ligne")
    os.utime(log, ns=(1_000_000_000_000_000_000, 1_000_000_000_000_000_000))
    before = log.stat()
    args = [a.format(t=build.target(target)) for a in args]
    if stdin == "folder":
        fd = os.open(tmp_path, os.O_RDONLY | os.O_DIRECTORY)
        try:
            result = build.run(args, stdin=fd)
        finally:
            os.close(fd)
    else:
        result = build.run(args, input=stdin)
    assert result.rc == code
    assert log.read_bytes() == b"ancienne ligne\nsans fin de ligne"
    assert log.stat().st_mtime_ns == before.st_mtime_ns
    assert_only(build, log.name)


# ---- Overlapping runs ----------------------------------------------------------------------------


def test_overlapping_runs_keep_each_others_lines(build, tmp_path):
    targets = [tmp_path / "a", tmp_path / "b"]
    for t in targets:
        t.mkdir()
    rounds = 20
    started = time.time()
    for _ in range(rounds):
        processes = [build.popen(["/REP=" + build.target(t), "/Y"], stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE) for t in targets]
        try:
            for p in processes:
                out, err = p.communicate(timeout=TIMEOUT)
                assert (p.returncode, out, err) == (0, b"", b"")
        finally:
            for p in processes:
                stop(p)
    ended = time.time()
    logs = os.listdir(build.docs)
    assert len(logs) == 1, logs  # neither a side file nor a lock left behind
    data = (build.docs / logs[0]).read_bytes()
    lines = parse_log(data[len(build.new_log_mark):], build.log_encoding)
    assert data.startswith(build.new_log_mark)
    assert len(lines) == 4 * rounds
    assert all(time.mktime(l.stamp.timetuple()) >= int(started) - 1 for l in lines)
    assert all(time.mktime(l.stamp.timetuple()) <= ended + 2 for l in lines)
    # Each run's two lines stand together, in their order.
    for start, summary in zip(lines[0::2], lines[1::2]):
        assert start.text in [start_text(build.target(t)) for t in targets]
        assert summary.text == ZERO
    for t in targets:
        assert [l.text for l in lines].count(start_text(build.target(t))) == rounds


# ---- The side file --------------------------------------------------------------------------------


def assert_side_file(build, result, pid=None):
    """This run's lines went to NAME-YYYYMMDD-HHMMSS-PID.log, in the ANSI code page."""
    sides = build.side_logs()
    assert len(sides) == 1, sides
    name = sides[0].name
    match = re.fullmatch(r"binsweep-(\d{8})-(\d{6})-(\d+)\.log", name)
    written = time.mktime(time.strptime(match.group(1) + match.group(2), "%Y%m%d%H%M%S"))
    assert int(result.started) - 1 <= written <= result.ended + 1, name
    if pid is not None:
        assert int(match.group(3)) == pid
    return build.log_lines(result, sides[0].read_bytes())


def frozen(path):
    info = path.stat()
    with open(path, "rb") as f:
        head = f.read(1 << 16)
    return info.st_size, info.st_mtime_ns, info.st_mode, head


def test_day_file_that_cannot_be_read_natively(build, unprivileged):
    native_only(build, "reading cannot be denied to Wine running as root; test_day_file_"
                       "out_of_reach_leaves_it_and_takes_a_side_file shows the same under Wine")
    u = unprivileged
    log = u.docs / time.strftime("binsweep-%Y%m%d.log")
    log.write_bytes(b"ligne d'un autre\r\n")
    target = u.base / "cible"
    target.mkdir()
    u.give(u.home)
    u.give(target)
    os.chmod(log, 0)
    before = frozen(log)
    result = build.run(["/REP=" + str(target), "/Y"], exe=u.exe, wrap=u.wrap,
                       env={"HOME": str(u.home)})
    assert (result.rc, result.out, result.err) == (0, b"", b"")
    assert frozen(log) == before
    owned = Build(build.kind, u.home, u.docs)
    lines = assert_side_file(owned, result, pid=result.pid)
    assert texts(lines) == [(False, start_text(str(target))), (False, ZERO)]
    assert sorted(os.listdir(u.docs)) == sorted([log.name, owned.side_logs()[0].name])


# What keeps a run from the day's file, each as a context manager that sets it
# up around the run and yields how to read what must stay as it was; and the
# names, besides the day's file and the side file, left in Documents.


@contextlib.contextmanager
def held_by_another_process(build, sharing):
    if not build.windows:
        pytest.skip("Linux locks bind only the programs that take them: "
                    "test_day_file_that_cannot_be_read_natively is the native case")
    log = today_log(build)
    log.write_bytes(b"ligne d'un autre\r\n")
    with HeldFile(build.wine, log, sharing):
        yield lambda: frozen(log)


@contextlib.contextmanager
def lock_held_by_another_process(build):
    log = today_log(build)
    log.write_bytes(b"ligne\r\n")
    lock = build.docs / (log.name + ".lock")
    lock.write_bytes(b"")
    if build.windows:
        with HeldFile(build.wine, lock):
            yield lambda: frozen(log)
    else:
        with open(lock, "rb") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            yield lambda: frozen(log)


@contextlib.contextmanager
def day_file_that_is_a_folder(build):
    log = today_log(build)
    log.mkdir()
    (log / "dedans").write_bytes(b"x")
    yield lambda: os.listdir(log)


@contextlib.contextmanager
def day_file_that_is_a_pipe(build):
    # Opened to be read, a pipe would wait for a writer for ever.
    log = today_log(build)
    os.mkfifo(log)
    yield lambda: stat.S_ISFIFO(os.lstat(log).st_mode)


@contextlib.contextmanager
def day_file_of_2_gib_or_more(build):
    log = today_log(build)
    with open(log, "wb") as f:
        f.write(b"premi\xe8re ligne\r\n")
        f.truncate(1 << 31)  # sparse: no disk space taken
    try:
        yield lambda: frozen(log)
    finally:
        log.unlink()


OUT_OF_REACH = {
    "held-cannot-be-read": (lambda build: held_by_another_process(build, "none"), []),
    "held-can-be-read-not-replaced": (lambda build: held_by_another_process(build, "read"), []),
    "lock-held-by-another-process": (lock_held_by_another_process, [".lock"]),
    "a-folder": (day_file_that_is_a_folder, []),
    "a-pipe": (day_file_that_is_a_pipe, []),
    "2-gib-or-more": (day_file_of_2_gib_or_more, []),
}


@pytest.mark.parametrize("case", OUT_OF_REACH)
def test_day_file_out_of_reach_leaves_it_and_takes_a_side_file(build, target, case):
    obstacle, more = OUT_OF_REACH[case]
    log = today_log(build)
    with obstacle(build) as state:
        before = state()
        result = build.sweep(target)
        assert (result.rc, result.out, result.err) == (0, b"", b"")
        assert state() == before
        lines = assert_side_file(build, result, pid=None if build.windows else result.pid)
        assert texts(lines) == [(False, start_text(build.target(target))), (False, ZERO)]
        names = [log.name, build.side_logs()[0].name] + [log.name + suffix for suffix in more]
        assert sorted(os.listdir(build.docs)) == sorted(names)
