"""Run control on both builds: the usage text, the Y/N question through a pipe
and a terminal, the exit codes, the missing Documents folder, the failure
report, and whatever bytes standard input brings."""

import errno
import os
import shutil
import subprocess
import time

import pytest

from harness import (NO_DOCUMENTS, TEXTS, TIMEOUT, Bin, Folder, converse_through_pipe, converse_through_terminal,
                     error_stream_text, failed_run_err, failure_report_text, make_tree, native_only,
                     prompt_text, screen_text, start_text, summary_text, texts, usage_lines, windows_only,
                     without_the_packages_log_folder)
from test_account import holder


def assert_no_log(build):
    assert sorted(os.listdir(build.docs)) == []


# ---- Usage ------------------------------------------------------------------------------

# The usage asked for (exit code 0), and shown for a mistake: nothing was done (5).
USAGE_CASES = [
    pytest.param([], b"", 0, id="no-parameter"),
    pytest.param(["/?"], b"\n", 0, id="slash-question-mark"),
    pytest.param(["?"], b"one line\nY\nmore\n", 0, id="question-mark"),
    pytest.param(["/help"], b"", 0, id="help"),
    pytest.param(["HeLp"], b"\r\n", 0, id="help-any-case"),
    pytest.param(["/REP=x", "/?"], b"", 0, id="rep-then-question-mark"),
    pytest.param(["REP="], b"", 5, id="empty-rep"),
    pytest.param(["/REP=  \t "], b"", 5, id="blank-rep"),
    pytest.param(["/REP=", "x"], b"", 5, id="rep-split-by-blank"),
    pytest.param(["/Y", "/YES"], b"", 5, id="no-rep"),
    pytest.param(["/REP=x", "/Y", "/LIST", "/?"], b"", 5, id="mistake-before-question-mark"),
]


@pytest.mark.parametrize("args, stdin, rc", USAGE_CASES)
def test_usage_bytes_and_exit_code(build, args, stdin, rc):
    result = build.run(args, input=stdin)
    assert result.out == build.usage_bytes()
    assert result.err == b""
    assert result.rc == rc
    assert_no_log(build)


def test_usage_shows_before_its_line_is_read(build):
    last = build.console(usage_lines(build.exe_name)[-1])
    before, rest, rc = converse_through_pipe(build, ["/?"], last, b"\n")
    assert before == build.usage_bytes()
    assert rest == b""
    assert rc == 0


# ---- The question ---------------------------------------------------------------------------


@pytest.fixture
def target(build, tmp_path):
    """An empty folder to sweep, whose name the ANSI code page can write."""
    folder = tmp_path / "Répertoire élève"
    folder.mkdir()
    return folder


def test_prompt_shows_through_a_pipe_before_any_input(build, target):
    shown = build.target(target)
    before, rest, rc = converse_through_pipe(build, ["/REP=" + shown], b"Y/N ", b"N\n")
    assert before == build.prompt_bytes(shown)
    assert rest == b""
    assert rc == 0
    assert_no_log(build)


def test_prompt_shows_on_a_terminal_before_any_input(build, target):
    shown = build.target(target)
    # Wine's console takes Enter as CR, as a terminal in raw mode sends it.
    before, rest, rc = converse_through_terminal(build, ["/REP=" + shown], b"Y/N", b"N\r")
    expected = prompt_text(shown).encode("utf-8")
    if build.windows:
        # Wine's console draws the screen itself: what shows counts, not its bytes.
        assert screen_text(before).rstrip() == expected.rstrip()
    else:
        assert before == expected
    assert rc == 0
    assert_no_log(build)


# The answer typed, what the terminal echoes of it, and the exit code.
@pytest.mark.parametrize("answer, echo, code", [(b"n\n", b"n\r\n", 0), (b"\x04", b"", 5)], ids=["n", "ctrl-d"])
def test_prompt_bytes_on_a_terminal(build, target, answer, echo, code):
    native_only(build, "Wine's console redraws the screen through escape sequences (cursor "
                       "hidden and shown, the trailing blank drawn as erase-and-move): the "
                       "bytes on the terminal are not the program's own")
    before, rest, rc = converse_through_terminal(build, ["/REP=" + str(target)], b"Y/N ", answer)
    assert before == prompt_text(str(target)).encode("utf-8")
    # The program itself writes nothing more.
    assert rest == echo
    assert rc == code
    assert_no_log(build)


def test_usage_on_a_terminal(build):
    native_only(build, "Wine's console redraws the screen through escape sequences")
    before, rest, rc = converse_through_terminal(build, ["/?"], b"pour terminer", b"\n")
    # The terminal turns each line end into CR LF.
    assert before == build.usage_bytes().replace(b"\n", b"\r\n")
    assert rc == 0


# (standard input, prompts shown, whether the sweep ran, exit code): the end
# of input without an answer did nothing, and says so with 5.
ANSWERS = [
    pytest.param(b"N\n", 1, False, 0, id="N"),
    pytest.param(b"n\n", 1, False, 0, id="n"),
    pytest.param(b"non merci\n", 1, False, 0, id="non"),
    pytest.param(b"  No \r\n", 1, False, 0, id="blanks-and-crlf"),
    pytest.param(b"", 1, False, 5, id="input-closed-at-once"),
    pytest.param(b"N", 1, False, 0, id="no-final-line-end"),
    pytest.param(b"oui\n\n?\nN\n", 4, False, 0, id="reprompt-until-N"),
    pytest.param(b"oui\n", 2, False, 5, id="reprompt-then-end-of-input"),
    pytest.param(b" y \n", 1, True, 0, id="y-between-blanks"),
    pytest.param(b"Yes please confirm\n", 1, True, 0, id="yes-please"),
    pytest.param(b"\ty", 1, True, 0, id="y-without-line-end"),
    pytest.param(b"\x00\x00\nN\x00Y\n", 2, False, 0, id="nul-bytes"),
    pytest.param(b"\x00y\x00\n", 1, True, 0, id="nul-trimmed"),
    pytest.param(b"\xff\xfe\x81\x8d\x90\nN\n", 2, False, 0, id="invalid-in-code-page"),
    pytest.param(b"\xc3\xbf\n\xe2\x80\n\rN\r\n", 3, False, 0, id="non-ascii-and-lone-cr"),
    pytest.param(b"x" * 5_000_000 + b"\nN\n", 2, False, 0, id="line-of-megabytes"),
    pytest.param(b"\n" * 3 + b"Y" * 3_000_000, 4, True, 0, id="megabytes-without-line-end"),
]


@pytest.mark.parametrize("stdin, prompts, ran, code", ANSWERS)
def test_answers(build, target, stdin, prompts, ran, code):
    shown = build.target(target)
    result = build.run(["/REP=" + shown], input=stdin)
    assert result.out == build.prompt_bytes(shown) * prompts
    assert result.err == b""
    assert result.rc == code
    if ran:
        lines = build.log_lines(result)
        assert texts(lines) == [(False, start_text(shown)), (False, summary_text(0, 0, 0, 0))]
    else:
        assert_no_log(build)


def test_input_from_dev_null_is_the_end_of_input(build, target):
    shown = build.target(target)
    result = build.run(["/REP=" + shown], stdin=subprocess.DEVNULL)
    assert (result.rc, result.out, result.err) == (5, build.prompt_bytes(shown), b"")
    assert_no_log(build)


def test_closed_standard_input_is_the_end_of_input(build, target):
    native_only(build, "Wine gives a process whose descriptor 0 is closed a standard input whose "
                       "reads fail with ERROR_INVALID_FUNCTION, as a folder's do; a Windows "
                       "process without standard input cannot be made from Linux")
    shown = build.target(target)
    result = build.run(["/REP=" + shown], stdin=subprocess.DEVNULL,
                       wrap=["sh", "-c", 'exec "$0" "$@" 0<&-'])
    assert (result.rc, result.out, result.err) == (5, build.prompt_bytes(shown), b"")


# ---- A failed run on the error stream ----------------------------------------------------------


def test_bins_in_error_are_told_on_the_error_stream(build, scratch):
    root = scratch / "racine"
    make_tree(root, {f"eleve{i}": Folder({"$RECYCLE.BIN": Bin({"$Ra.txt": b"a"})}) for i in (1, 2)})
    with holder(build, root / "eleve1" / "$RECYCLE.BIN" / "$Ra.txt"), \
            holder(build, root / "eleve2" / "$RECYCLE.BIN" / "$Ra.txt"):
        result = build.sweep(root)
    assert (result.rc, result.out) == (2, b"")
    assert result.err == failed_run_err(build, build.day_log(result), in_error=2)
    assert texts(build.log_lines(result))[-1] == (False, summary_text(0, 0, 2, 0))


@pytest.mark.parametrize("side", [False, True], ids=["day-file", "side-file"])
def test_a_target_that_cannot_be_read_is_told_on_the_error_stream(build, tmp_path, side):
    typed = build.target(tmp_path / "Répertoire absent")
    if side:  # a day's file that cannot be read: the lines go to a side file, which the line names
        (build.docs / time.strftime("binsweep-%Y%m%d.log")).mkdir()
    result = build.sweep(typed)
    assert (result.rc, result.out) == (3, b"")
    log = build.side_logs()[0] if side else build.day_log(result)
    assert [p.name for p in build.side_logs()] == ([log.name] if side else [])
    assert result.err == failed_run_err(build, log, target=typed)


# ---- Options that show in the question ----------------------------------------------------------

# Parameters as the system hands them over, with {s} for the path separator,
# and the target the question then shows.
TARGETS = [
    pytest.param(["/REP={s}a{s}b{s}"], "{s}a{s}b", id="trailing-separator-dropped"),
    pytest.param(["/REP={s}a{s}{s}"], "{s}a{s}", id="only-one-separator-dropped"),
    pytest.param(["rep=  {s}a b  "], "{s}a b", id="no-slash-trimmed"),
    pytest.param(["/REP={s}a", "/REP={s}b"], "{s}b", id="later-rep-wins"),
    pytest.param(["/REP={s}a", "/YES", "/N", "yes", "n"], "{s}a", id="yes-and-n-ignored"),
    pytest.param(["/REP={s}é ü"], "{s}é ü", id="accents"),
]


@pytest.mark.parametrize("args, shown", TARGETS)
def test_target_shown_in_the_question(build, args, shown):
    s = build.sep
    args = [a.format(s=s) for a in args]
    result = build.run(args, input=b"N\n")
    assert result.out == build.prompt_bytes(shown.format(s=s))
    assert result.rc == 0


def test_root_target_keeps_its_separator(build):
    native_only(build, "a Windows root such as C:\\ loses its backslash: that case is "
                       "test_raw_command_line's")
    result = build.run(["/REP=/"], input=b"N\n")
    assert result.out == build.prompt_bytes("/")


def test_target_not_valid_utf8_is_shown_with_the_default_character(build):
    native_only(build, "Windows parameters are UTF-16: no byte sequence can be invalid in them")
    result = build.run([b"/REP=/tmp/caf\xe9"], input=b"N\n")
    assert result.out == build.prompt_bytes("/tmp/caf?")
    assert result.rc == 0


# ---- The Documents folder -----------------------------------------------------------------


def test_no_documents_folder(build, target):
    without_the_packages_log_folder(build)
    build.docs.rmdir()
    # Under Wine the user's Documents link now leads nowhere.
    result = build.run(["/REP=" + build.target(target)], input=b"Y\n")
    assert result.out == build.lines(NO_DOCUMENTS)
    assert result.err == b""
    assert result.rc == 1
    assert os.listdir(build.home) == []


LINUX_DOCUMENTS = ("the Linux build finds the Documents folder through user-dirs.dirs; Wine's "
                   "comes from the prefix's shell folders")


@pytest.mark.parametrize("line, folder", [
    pytest.param('XDG_DOCUMENTS_DIR="$HOME/Mes documents"\n', "Mes documents", id="home-relative"),
    pytest.param("# comment\nXDG_DOCUMENTS_DIR=\"{home}/abs\"\n", "abs", id="absolute"),
    pytest.param('XDG_DOCUMENTS_DIR="$HOME/first"\nXDG_DOCUMENTS_DIR="$HOME/last"\n', "last",
                 id="last-assignment-holds"),
])
def test_documents_named_by_user_dirs(build, target, line, folder):
    native_only(build, LINUX_DOCUMENTS)
    config = build.home / ".config"
    config.mkdir()
    (config / "user-dirs.dirs").write_text(line.format(home=build.home))
    named = build.home / folder
    named.mkdir()
    result = build.sweep(target)
    assert result.rc == 0
    assert os.listdir(build.docs) == []
    assert [p.name for p in named.iterdir()] == [build.day_log(result).name]


def test_documents_from_xdg_config_home(build, target, tmp_path):
    native_only(build, LINUX_DOCUMENTS)
    config = tmp_path / "elsewhere"
    config.mkdir()
    (config / "user-dirs.dirs").write_text(f'XDG_DOCUMENTS_DIR="{tmp_path}/docs2"\n')
    (tmp_path / "docs2").mkdir()
    result = build.sweep(target, env={"XDG_CONFIG_HOME": str(config)})
    assert result.rc == 0
    assert len(os.listdir(tmp_path / "docs2")) == 1
    assert os.listdir(build.docs) == []


def test_documents_named_but_missing_is_not_found(build, target):
    native_only(build, LINUX_DOCUMENTS)
    without_the_packages_log_folder(build)
    config = build.home / ".config"
    config.mkdir()
    (config / "user-dirs.dirs").write_text('XDG_DOCUMENTS_DIR="$HOME/absent"\n')
    result = build.sweep(target)
    assert result.out == build.lines(NO_DOCUMENTS)
    assert result.rc == 1
    assert os.listdir(build.docs) == []


# ---- The executable's name -------------------------------------------------------------------

EXE_NAMES = {
    "native": [("binsweep", "binsweep"), ("Sweep.exe", "Sweep"), ("a.b.cde", "a.b"),
               ("nettoie.v2", "nettoie.v2")],
    "windows": [("Sweep.exe", "Sweep"), ("nettoie.v2.exe", "nettoie.v2")],
}


def test_executable_name_in_usage_and_log_name(build, target, tmp_path):
    for name, stem in EXE_NAMES[build.kind]:
        copy = tmp_path / "bin" / name
        copy.parent.mkdir(exist_ok=True)
        shutil.copy2(build.exe, copy)
        usage = build.run(["/?"], exe=copy)
        assert usage.out == build.usage_bytes(exe_name=name), name
        result = build.sweep(target, exe=copy)
        assert result.rc == 0
        log = build.day_log(result, stem=stem)
        assert os.listdir(build.docs) == [log.name], name
        assert len(build.log_lines(result, stem=stem)) == 2
        log.unlink()
        copy.unlink()


def test_started_by_its_short_name_it_keeps_its_long_one(build, target, tmp_path):
    windows_only(build, "8.3 names are Windows'")
    copy = tmp_path / "programmes" / "binsweep-nuit.exe"
    copy.parent.mkdir()
    shutil.copy2(build.exe, copy)
    short = subprocess.run(["wine", build.wine.helper("shortname"), build.target(copy)], env=build.wine.env,
                           capture_output=True, timeout=TIMEOUT).stdout.decode()
    if not short or short.endswith("binsweep-nuit.exe"):
        pytest.skip(f"no short name here: {short!r}")
    usage = build.run([], argv=["wine", short, "/?"])
    assert usage.out == build.usage_bytes(exe_name="binsweep-nuit.exe")
    result = build.run([], argv=["wine", short, "/REP=" + build.target(target), "/Y"])
    assert result.rc == 0
    assert os.listdir(build.docs) == [build.day_log(result, stem="binsweep-nuit").name]


# ---- Failures ----------------------------------------------------------------------------


def read_error_text(build):
    # Linux reads a folder with EISDIR; Wine's ReadFile on it fails with ERROR_INVALID_FUNCTION.
    return build.error_text(1) if build.windows else os.strerror(errno.EISDIR)


@pytest.mark.parametrize("usage", [False, True], ids=["question", "usage"])
def test_failure_report_when_input_cannot_be_read(build, target, tmp_path, usage):
    shown = build.target(target)
    args = ["/?"] if usage else ["/REP=" + shown]
    first = build.usage_bytes() if usage else build.prompt_bytes(shown)
    fd = os.open(tmp_path, os.O_RDONLY | os.O_DIRECTORY)
    try:
        result = build.run(args, stdin=fd)
    finally:
        os.close(fd)
    report = failure_report_text("std::runtime_error",
                                 TEXTS["ConsoleReadFailed"] + " : " + read_error_text(build))
    assert result.out == first + build.lines(report)
    assert result.err == b""
    assert result.rc == 1
    assert_no_log(build)


def broken_pipe():
    read, write = os.pipe()
    os.close(read)
    return write


@pytest.mark.parametrize("where", ["dev-full", "closed-pipe"])
def test_failure_that_cannot_be_reported(build, target, where):
    if where == "dev-full":
        out = os.open("/dev/full", os.O_WRONLY)
        reason = build.error_text(112) if build.windows else os.strerror(errno.ENOSPC)
    else:
        out = broken_pipe()
        reason = build.error_text(233) if build.windows else os.strerror(errno.EPIPE)
    try:
        result = build.run(["/REP=" + build.target(target)], input=b"N\n", stdout=out)
    finally:
        os.close(out)
    expected = error_stream_text(failure_report_text("std::runtime_error",
                                                     TEXTS["ConsoleWriteFailed"] + " : " + reason))
    assert result.err == build.lines(expected)
    assert result.rc == 1
    assert_no_log(build)


# ---- The Windows command line ---------------------------------------------------------------

MISTAKE = object()
NO_RAW_LINE = "Linux hands binsweep its parameters already split: there is no raw command line"

# The raw command line ({t}: a folder that exists), and the target the question
# shows: None for the usage asked for, MISTAKE for the usage shown for a
# mistake, "" when the run goes on without a question.
RAW_LINES = [
    pytest.param('bs /REP=C:\\Data', "C:\\Data", id="plain"),
    pytest.param('"C:\\Program Files\\bs.exe" /REP=C:\\Data', "C:\\Data", id="quoted-program"),
    pytest.param('bs "/REP=E:\\Répertoire avec espaces"', "E:\\Répertoire avec espaces",
                 id="whole-option-quoted"),
    pytest.param('bs /REP="E:\\Répertoire avec espaces"', "E:\\Répertoire avec espaces",
                 id="quoted-after-equals"),
    pytest.param('bs /REP=E:\\R"épertoire av"ec" espaces"', "E:\\Répertoire avec espaces",
                 id="quotes-in-the-middle"),
    pytest.param('bs "rep=   C:\\Data  "', "C:\\Data", id="blanks-inside-quotes-trimmed"),
    pytest.param('bs "" /REP=C:\\Data ""', "C:\\Data", id="empty-pairs"),
    pytest.param('bs """"/REP=C:\\Data', "C:\\Data", id="pairs-at-start-of-parameter"),
    pytest.param('bs /REP=C:\\Data "', "C:\\Data", id="quote-last-on-line"),
    pytest.param('bs /REP="C:\\Da ta', "C:\\Da ta", id="unbalanced-quote"),
    pytest.param('bs "/REP=C:\\Data\\" N', "C:\\Data", id="no-backslash-escape"),
    pytest.param('bs\t/REP=C:\\Data\x01/N\x1f', "C:\\Data", id="control-characters-separate"),
    pytest.param('bs /REP=C:\\Da\xa0ta', "C:\\Da\xa0ta", id="no-break-space-belongs"),
    pytest.param('bs /REP=C:\\', "C:", id="root-loses-backslash"),
    pytest.param('bs /REP=C:\\a\\\\', "C:\\a\\", id="one-backslash-dropped"),
    pytest.param('bs /REP= C:\\Data', MISTAKE, id="blank-after-equals"),
    pytest.param('bs /REP=C:\\Data C:\\Autre', MISTAKE, id="positional-word"),
    pytest.param('bs /REP=C:\\Data /Y /AGE 30', MISTAKE, id="age-split-by-a-blank"),
    pytest.param('bs ""', None, id="only-an-empty-pair"),
    pytest.param('bs /REP=C:\\Data /?', None, id="question-mark-wins"),
    pytest.param('bs "/REP={t}" y', "", id="y-clears-the-question"),
]


@pytest.mark.parametrize("line, shown", RAW_LINES)
def test_raw_command_line(build, target, line, shown):
    windows_only(build, NO_RAW_LINE)
    line = line.format(t=build.target(target))
    rawcmd = ["wine", build.wine.helper("rawcmd"), build.target(build.exe)]
    result = build.run([], argv=rawcmd, input=b"N\n", env={"RAWCMD_LINE": line})
    if shown is None or shown is MISTAKE:
        assert result.out == build.usage_bytes()
        assert result.rc == (5 if shown is MISTAKE else 0)
        return
    elif shown == "":
        assert result.out == b""
        lines = build.log_lines(result)
        assert texts(lines) == [(False, start_text(build.target(target))),
                                (False, summary_text(0, 0, 0, 0))]
    else:
        assert result.out == build.prompt_bytes(shown)
    assert result.rc == 0
