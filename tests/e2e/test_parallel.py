"""Many workers, one account: identical trees swept with one worker and with
many give the same log lines in the same order, the same console bytes, exit
code and tree afterwards, on both builds; deep chains under a low descriptor
limit; and a killed many-worker run whose file in progress the next run takes up."""

import contextlib
import os
import random
import re
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

from harness import (TEXTS, TIMEOUT, Bin, Build, Folder, HeldFile, Unprivileged, failed_run_err, fields_of, fill,
                     make_tree, native_only, parse_log, plural_mark, remove_tree, snapshot, start_text,
                     summary_counts, summary_text, texts)
from program_texts import in_error_count
from test_account import day_lines, files_in_progress, kill_and_sweep_again, taken_up_text, wait_for_file_in_progress
from test_hostile import open_chain
from test_options import record_v2

# More rounds run on demand; CI runs a short one.
ROUNDS = int(os.environ.get("BINSWEEP_PARALLEL_ROUNDS", "2"))

SID = "S-1-5-21-1004336348-1177238915-682003330-1001"
INI = b"[.ShellClassInfo]\r\n"

# The worker counts compared: one at a time, many, and the processors' choice.
WORKER_OPTIONS = {"1": ["/PARALLELE=1"], "16": ["/PARALLELE=16"], "default": []}


def root_only():
    if os.geteuid() != 0:
        pytest.skip("chattr +i needs root")


def chattr(flag, paths):
    """chattr on many paths in one go; skips where the file system refuses it."""
    missing = [p for p in paths if not os.path.lexists(p)]
    assert not missing, missing
    done = subprocess.run(["chattr", flag, *map(os.fspath, paths)], capture_output=True, timeout=TIMEOUT)
    if done.returncode != 0 and flag == "+i":
        pytest.skip(f"this file system refuses chattr +i: {done.stderr.decode(errors='replace')}")


# ---- A tree that refuses in many places -------------------------------------------------------


def chain(depth, bottom):
    """A folder holding n01, which holds n02, ... down to n{depth}; each
    n{k} holds a file $R{k}.txt, and the last one `bottom` too."""
    inner = dict(bottom)
    for level in range(depth, 0, -1):
        inner = {f"n{level:02d}": Folder({f"$R{level:02d}.txt": b"r" * level, **inner})}
    return Folder(inner)


PUPILS = 24


def pupil(i, files=20):
    return Folder({
        "$RECYCLE.BIN": Bin({
            "desktop.ini": INI,
            "$Rhaut.txt": b"h",
            SID: Folder({
                **{f"$R{k:02d}.txt": b"x" * (k % 50) for k in range(files)},
                # Deep folders in bins: the deeper a refusal, the more folders
                # above it stay, each with its warning.
                "$Rdossier": chain(2 + (i % 6) * 4, {"fond.txt": b"f", "coince.txt": b"c"}),
                "$Rautre": Folder({f"$R{k}": b"a" for k in range(10)}),
            }),
        }),
        "Documents": Folder({"devoir.txt": b"d", "classe": Folder({"a": Folder({"b": Folder({"c.txt": b"c"})})})}),
        "notes.txt": b"n",
    })


def refusing_tree(files=20):
    return {f"eleve{i:02d}": pupil(i, files) for i in range(PUPILS)}


def deep(i, depth):
    return f"eleve{i:02d}/$RECYCLE.BIN/{SID}/$Rdossier/" + "/".join(f"n{l:02d}" for l in range(1, depth + 1))


# What refuses, by relative path; each kind at several depths and in several bins.
STUCK = [  # files that cannot be removed (chattr +i)
    "eleve01/$RECYCLE.BIN/$Rhaut.txt",
    f"eleve04/$RECYCLE.BIN/{SID}/$R05.txt",
    deep(8, 10) + "/coince.txt",            # at the bottom of its chain
    deep(13, 4) + "/$R04.txt",              # halfway down
    deep(19, 6) + "/$R06.txt",
    f"eleve19/$RECYCLE.BIN/{SID}/$Rautre/$R3",
    deep(23, 22) + "/coince.txt",
]
HELD = [  # under Wine, files held without sharing: what really refuses there
    f"eleve06/$RECYCLE.BIN/{SID}/$R03.txt",
    deep(11, 14) + "/$R14.txt",
    f"eleve16/$RECYCLE.BIN/{SID}/$Rautre/$R2",
]
UNLISTABLE = [  # folders: chmod 000 for user 65534 natively, held under Wine
    deep(10, 3),
    f"eleve21/$RECYCLE.BIN/{SID}/$Rautre",
    "eleve02/Documents/classe",
    "eleve12/Documents/classe/a/b",
    "eleve17/Documents",
]


@contextlib.contextmanager
def refusals(build, root, stuck=STUCK, held=HELD, unlistable=UNLISTABLE):
    """The tree at `root` refuses at every path listed while this lasts.
    chattr +i refuses on both builds (under Wine the file stays while its
    removal is counted, and only its folders warn); natively HELD are made
    immutable too."""
    chattr("+i", [root / p for p in stuck] + ([] if build.windows else [root / p for p in held]))
    with contextlib.ExitStack() as stack:
        stack.callback(chattr, "-i", [root / p for p in [*stuck, *held]])
        if build.windows:
            for p in [*held, *unlistable]:
                stack.enter_context(HeldFile(build.wine, root / p))
        else:
            for p in unlistable:
                os.chmod(root / p, 0)
                stack.callback(os.chmod, root / p, 0o755)
        yield


class Sweeper:
    """Sweeps at one path, as user 65534 natively (root lists every folder)
    or as the prefix's user under Wine; each run's log is read and removed."""

    def __init__(self, build, unprivileged):
        self.build = build
        self.u = unprivileged
        if unprivileged is None:
            self.base, self.how, self.logs = None, {}, build
        else:
            self.base = unprivileged.base
            self.how = {"exe": unprivileged.exe, "wrap": unprivileged.wrap,
                        "env": {"HOME": str(unprivileged.home)}}
            self.logs = Build(build.kind, unprivileged.home, unprivileged.docs)

    def make(self, root, layout):
        make_tree(root, layout)
        if self.u is not None:
            self.u.give(root)

    def sweep(self, root, options, wrap=()):
        how = dict(self.how, wrap=(*wrap, *self.how.get("wrap", ())))
        result = self.build.sweep(root, *options, **how)
        log = self.logs.day_log(result)
        lines = texts(self.logs.log_lines(result))
        log.unlink()
        self.last_log = log
        return result, lines

    def failed_run_err(self, in_error):
        """The error stream of the last sweep, had it `in_error` bins in error."""
        return failed_run_err(self.logs, self.last_log, in_error=in_error)


def sweep_each_way(sweeper, root, make, refusing=lambda root: contextlib.nullcontext(), wrap=(), options=()):
    """Sweeps a fresh tree, made by `make(root)` and refusing while
    `refusing(root)` lasts, with each worker count: {worker count: (exit
    code, output, error output, log lines, tree afterwards)}."""
    outcomes = {}
    for name, workers in WORKER_OPTIONS.items():
        make(root)
        with refusing(root):
            result, lines = sweeper.sweep(root, [*options, *workers], wrap)
        outcomes[name] = (result.rc, result.out, result.err, lines, snapshot(root))
        remove_tree(root)
    return outcomes


def first_difference(a, b):
    return next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))


def assert_same_outcomes(outcomes, context):
    one = outcomes["1"]
    for name, other in outcomes.items():
        where = f"{context}, {name} workers against one"
        assert other[:3] == one[:3], f"{where}: exit code and console {other[:3]} against {one[:3]}"
        if other[3] != one[3]:
            at = first_difference(other[3], one[3])
            raise AssertionError(f"{where}: the logs part at line {at}: "
                                 f"{other[3][at:at + 2]} against {one[3][at:at + 2]}")
        assert other[4] == one[4], f"{where}: the trees differ afterwards"


def test_the_log_is_the_same_whatever_the_worker_count(build, unprivileged_when_native, scratch):
    root_only()
    sweeper = Sweeper(build, unprivileged_when_native)
    root = (sweeper.base or scratch) / "racine"
    layout = refusing_tree()
    for round_ in range(ROUNDS):
        outcomes = sweep_each_way(sweeper, root, lambda r: sweeper.make(r, layout), lambda r: refusals(build, r))
        rc, out, err, lines, _ = outcomes["1"]
        # The run itself, once: finished with bins in error, warnings from many bins and outside them.
        assert (rc, out) == (2, b""), round_
        assert err == sweeper.failed_run_err(summary_counts(lines[-1][1])[2]), round_
        assert lines[0] == (False, start_text(build.target(root)))
        warned = [text for warning, text in lines if warning]
        bins = {t.split("$RECYCLE.BIN")[0] for t in warned if "$RECYCLE.BIN" in t}
        assert len(bins) >= 10 and len(warned) > 30 and any("Documents" in t for t in warned), lines
        assert summary_counts(lines[-1][1])[2] >= 10, lines[-1]
        assert_same_outcomes(outcomes, f"round {round_}")


# ---- Past the bound of a bin's warnings ---------------------------------------------------------

LOTS, PER_LOT = 4, 300


def crowded_tree():
    """A bin whose four sub-folders hold 300 folders each with a stuck file,
    between two bins with warnings of their own."""
    lots = {f"$Rlot{k}": Folder({f"d{j:03d}": Folder({"coince.txt": b"c", "libre.txt": b"l"})
                                 for j in range(PER_LOT)}) for k in range(LOTS)}
    return {
        "a": Folder({"$RECYCLE.BIN": Bin({SID: Folder({"$Rdossier": chain(3, {"coince.txt": b"c"})})})}),
        "b": Folder({"$RECYCLE.BIN": Bin({"desktop.ini": INI, SID: Folder(lots)})}),
        "c": Folder({"$RECYCLE.BIN": Bin({SID: Folder({"$Rdossier": chain(5, {"coince.txt": b"c"})})})}),
    }


def crowded_stuck():
    stuck = [f"b/$RECYCLE.BIN/{SID}/$Rlot{k}/d{j:03d}/coince.txt" for k in range(LOTS) for j in range(PER_LOT)]
    return ["a/$RECYCLE.BIN/" + SID + "/$Rdossier/n01/n02/n03/coince.txt", *stuck,
            "c/$RECYCLE.BIN/" + SID + "/$Rdossier/n01/n02/n03/n04/n05/coince.txt"]


def warned_path(text):
    """The path a warning names, or None."""
    fields = fields_of("CannotRemove", text) or fields_of("CannotList", text)
    return fields and fields["path"]


def tells_what_was_left_out(text):
    """True for the lines that end a bin's warnings past their bounds."""
    return any(fields_of(name, text) for name in ("WarningsOmitted", "LinesOmitted", "ConsequencesOmitted"))


def test_the_warning_bound_keeps_every_refusal_and_the_same_lines_whatever_the_worker_count(build, scratch):
    root_only()
    sweeper = Sweeper(build, None)
    root = scratch / "racine"
    stuck = crowded_stuck()
    outcomes = sweep_each_way(sweeper, root, lambda r: sweeper.make(r, crowded_tree()),
                              lambda r: refusals(build, r, stuck=stuck, held=[], unlistable=[]))
    rc, out, err, lines, _ = outcomes["1"]
    assert (rc, out, err) == (2, b"", sweeper.failed_run_err(summary_counts(lines[-1][1])[2]))
    crowded = build.shown(root, "b", "$RECYCLE.BIN")
    omitted = [i for i, (warning, text) in enumerate(lines) if warning and fields_of("WarningsOmitted", text)]
    in_b = [i for i, (_, text) in enumerate(lines) if (warned_path(text) or "").startswith(crowded + build.sep)]
    told = {warned_path(lines[i][1]) for i in in_b}
    # Every stuck file is told; under Wine, whose removal of it is counted, its folder is.
    in_crowded = [p for p in stuck if p.startswith("b/")]
    refused = {build.shown(root, *(p.split("/")[:-1] if build.windows else p.split("/"))) for p in in_crowded}
    assert refused <= told, sorted(refused - told)[:3]
    # Then the folders that stayed because of them, each lot's and the
    # per-user folder: a hundred of them, natively, the rest counted.
    left_full = LOTS * PER_LOT + LOTS + 1 if not build.windows else LOTS + 1
    if build.windows:
        assert len(in_b) == len(refused) + left_full and omitted == [], (len(in_b), omitted)
    else:
        n = left_full - 100
        assert len(in_b) == len(refused) + 100 and omitted == [in_b[-1] + 1], (len(in_b), omitted)
        where = {"where": TEXTS["OmittedInBin"], "path": crowded, "n": str(n), "s": plural_mark(n)}
        assert lines[omitted[0]][1] == fill("WarningsOmitted", **where)
        assert lines[omitted[0] + 1] == (True, fill("ConsequencesOmitted", **where))
    # The other bins keep all of theirs: each folder of their chain, and the stuck file natively.
    for name, depth in (("a", 3), ("c", 5)):
        own = [t for _, t in lines if (warned_path(t) or "").startswith(build.shown(root, name) + build.sep)]
        assert len(own) == depth + 2 + (0 if build.windows else 1), (name, own)
    assert_same_outcomes(outcomes, "the crowded bin")


# ---- Descriptors -------------------------------------------------------------------------------


def make_chains_in_bin(root, chains, depth, name="d", siblings=0):
    """A bin whose per-user folder holds `chains` folders $Rchaine0, ...,
    each the top of a chain of `depth` folders `name` with a file at each
    level, and `siblings` folders of 20 files beside them; made through
    descriptors, since their paths go beyond what one path can say."""
    old = record_v2(1577836800)  # deleted on 1 January 2020: old for any age limit of these runs
    make_tree(root, {"eleve": Folder({"$RECYCLE.BIN": Bin({SID: Folder({
        **{f"$Rchaine{c}": Folder() for c in range(chains)},
        **{f"$Ichaine{c}": old for c in range(chains)},
        **{f"$Rvoisin{k:02d}": Folder({f"$R{j}": b"v" for j in range(20)}) for k in range(siblings)}})})})})
    for c in range(chains):
        fd = open_chain(root, ["eleve", "$RECYCLE.BIN", SID, f"$Rchaine{c}"])
        try:
            for level in range(depth):
                os.mkdir(name, dir_fd=fd)
                os.close(os.open(f"$R{level}", os.O_CREAT | os.O_WRONLY, dir_fd=fd))
                inner = os.open(name, os.O_RDONLY, dir_fd=fd)
                os.close(fd)
                fd = inner
        finally:
            os.close(fd)


# Chains walked at once each hold a descriptor a level: a worker that runs
# out takes back what the others hold, so that it meets the limit where one
# worker alone would (in the last two cases, each chain fits alone).
DESCRIPTOR_CASES = [
    pytest.param(128, 1, 400, id="one chain of 400 under 128"),
    pytest.param(128, 4, 400, id="four chains of 400 under 128"),
    pytest.param(1000, 3, 700, id="three chains of 700 under 1000"),
    pytest.param(4000, 3, 3000, id="three chains of 3000 under 4000"),
]


# Every kind of run walks a bin's content the same way.
MODES = [pytest.param((), id="sweep"), pytest.param(("/L",), id="list"),
         pytest.param(("/AGE=1",), id="age"), pytest.param(("/L", "/AGE=1"), id="list-age")]


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("limit, chains, depth", DESCRIPTOR_CASES)
def test_chains_under_a_descriptor_limit_log_as_one_worker_does(build, scratch, limit, chains, depth, mode):
    """What one worker meets under a descriptor limit, many workers meet
    too, at the same levels, and nothing more."""
    native_only(build, "Wine's own descriptors leave no room for so low a limit")
    root = scratch / "racine"
    sweeper = Sweeper(build, None)
    outcomes = sweep_each_way(sweeper, root, lambda r: make_chains_in_bin(r, chains, depth, siblings=12),
                              wrap=("prlimit", f"--nofile={limit}:{limit}"), options=mode)
    rc, out, err, lines, after = outcomes["1"]
    in_error = in_error_count(lines[-1][1])
    expected_err = sweeper.failed_run_err(in_error) if rc == 2 else b""
    echo = build.echoed(lines) if "/L" in mode else b""  # a listing prints its lines
    assert rc in (0, 2) and (out, err) == (echo, expected_err), (rc, out, err)
    user = build.shown(root, "eleve", "$RECYCLE.BIN", SID)
    # Past the folders a chain's refusal keeps, the bin's bound counts them.
    assert all((warned_path(t) or "").startswith(user) for warning, t in lines[1:-1]
               if warning and not tells_what_was_left_out(t)), lines[:4]
    # Only a plain sweep takes the folders beside the chains: they have no record, and are new.
    beside = [p for p in after if b"$Rvoisin" in p]
    assert bool(beside) == bool(mode), "the folders beside the chains"
    if "/L" in mode:
        assert any(fields_of("BinToEmpty", t) for _, t in lines), lines[-2:]
    assert_same_outcomes(outcomes, f"{chains} chains of {depth} under {limit} descriptors")


def test_a_deep_chain_in_a_bin_is_purged_by_the_default_workers(build, scratch):
    """10,000 levels natively; under Wine as deep as its path limit lets a chain go."""
    if build.windows:
        # Long names reach Wine's path limit (about 4,060 bytes of the Linux path) in a few levels.
        depth, name = (3800 - len(str(scratch))) // 201, "n" * 200
    else:
        depth, name = 10000, "d"
    root = scratch / "racine"
    make_chains_in_bin(root, 1, depth, name, siblings=12)
    result = build.sweep(root)
    assert (result.rc, result.out, result.err) == (0, b"", b"")
    assert texts(build.log_lines(result))[1:] == [(False, summary_text(1, 0, 0, depth + 12 * 20 + 1))]  # and the chain's record
    assert os.listdir(root / "eleve" / "$RECYCLE.BIN") == []


# ---- Killed: what its file in progress keeps -------------------------------------------------------

KILL_ROUNDS = int(os.environ.get("BINSWEEP_KILL_ROUNDS", "3"))


def first_not_in_order(part, whole):
    """The first element of `part` that `whole` does not hold after the
    elements before it, or None when `part` is a subsequence of `whole`."""
    rest = iter(whole)
    for item in part:
        if not any(item == other for other in rest):
            return item
    return None


def test_a_killed_run_of_many_workers_keeps_lines_of_the_one_worker_log(build, scratch, test_seed):
    """SIGKILL at a random moment of a 16-worker run: the lines its file in progress
    kept, put in walk order, appear in the one-worker run's log in that
    order, and the next run takes them up once, in that order."""
    root_only()
    root = scratch / "racine"
    layout = refusing_tree(files=60 if build.windows else 400)
    unlistable = UNLISTABLE if build.windows else []  # root lists every folder natively

    def refusing():
        return refusals(build, root, unlistable=unlistable)

    make_tree(root, layout)
    with refusing():
        whole = build.sweep(root, "/PARALLELE=1")
        reference = texts(build.log_lines(whole))
    build.day_log(whole).unlink()
    remove_tree(root)
    make_tree(root, layout)
    with refusing():
        timed = build.sweep(root, "/PARALLELE=16")
    duration = timed.ended - timed.started
    build.day_log(timed).unlink()
    remove_tree(root)

    seed = test_seed
    rng = random.Random(seed)
    taken_up = 0
    for round_ in range(KILL_ROUNDS):
        make_tree(root, layout)
        day = build.docs / time.strftime("binsweep-%Y%m%d.log")
        with refusing():
            # The first round kills the run once its file in progress holds a line, the others at random.
            delay = rng.uniform(0, duration) if round_ else None
            in_progress, killed, earlier, result = kill_and_sweep_again(build, root, day, delay, ["/PARALLELE=16"])
        when = f"after {delay:.3f} s" if round_ else "once its file in progress held a line"
        context = f"round {round_}, seed {seed}, killed {when}"
        kept = texts(parse_log("".join(l + "\r\n" for l in killed).encode(), "utf-8"))
        assert first_not_in_order(kept, reference) is None, (context, first_not_in_order(kept, reference))
        lines = day_lines(build, day)
        summary = parse_log((lines[-1] + "\r\n").encode(build.log_encoding), build.log_encoding)[0].text
        in_error = summary_counts(summary)[2]
        assert (result.rc, result.out, result.err) == (2, b"", failed_run_err(build, day, in_error=in_error)), context
        assert lines[: len(earlier)] == earlier, context
        rest = lines[len(earlier):]
        # The day's file holds the killed run's lines as its code page can write them.
        killed = [l.encode(build.log_encoding, errors="replace").decode(build.log_encoding) for l in killed]
        already = killed and any(earlier[i:i + len(killed)] == killed for i in range(len(earlier)))
        if killed and not already:
            assert rest[: len(killed)] == killed, context
            taken = parse_log((rest[len(killed)] + "\r\n").encode(build.log_encoding), build.log_encoding)
            assert texts(taken) == [(True, taken_up_text(in_progress.name))], context
            taken_up += 1
        assert files_in_progress(build) == [], context
        for p in build.docs.iterdir():
            p.unlink()
        remove_tree(root)
    assert taken_up > 0, f"no round killed the run while its file in progress held lines (seed {seed})"


# ---- Threads the system will not start -----------------------------------------------------


class UserOfItsOwn(Unprivileged):
    """A user no other test runs as: the processes RLIMIT_NPROC counts for it
    are this run's alone."""

    UID = 64123
    wrap = ("setpriv", "--reuid", str(UID), "--regid", str(UID), "--clear-groups")


@pytest.fixture
def user_of_its_own():
    if os.geteuid() != 0 or shutil.which("setpriv") is None or shutil.which("prlimit") is None:
        pytest.skip("needs root, setpriv and prlimit to run binsweep as a user of its own under a limit")
    base = Path(tempfile.mkdtemp(prefix="bsu", dir="/tmp"))
    try:
        yield UserOfItsOwn(base)
    finally:
        remove_tree(base)


def address_space(kilobytes):
    return ("sh", "-c", f'ulimit -v {kilobytes} && exec "$@"', "sh")


def processes(count):
    # Root ignores RLIMIT_NPROC: the limit holds for the user the run becomes.
    return ("prlimit", f"--nproc={count}:{count}")


# (limit, options, whether no thread at all can start beside the first)
THREAD_LIMITS = [
    pytest.param(address_space(160000), [], True, id="160 MB of address space, the default workers"),
    pytest.param(address_space(160000), ["/PARALLELE=1"], False, id="160 MB of address space, one worker"),
    pytest.param(address_space(600000), ["/PARALLELE=256"], False, id="600 MB of address space, 256 workers"),
    pytest.param(processes(1), [], True, id="one process, the default workers"),
    pytest.param(processes(2), ["/PARALLELE=256"], False, id="two processes, 256 workers"),
]


# One worker of a parallel test run takes them all: the limit on processes
# counts every process of the user, and they all run as the same one.
@pytest.mark.xdist_group("user-of-its-own")
@pytest.mark.parametrize("mode", [[], ["/L"], ["/AGE=1"]], ids=["sweep", "list", "age"])
@pytest.mark.parametrize("limit, options, none_started", THREAD_LIMITS)
def test_a_run_short_of_threads_sweeps_with_those_it_could_start(build, user_of_its_own, limit, options,
                                                                 none_started, mode):
    """Where the system refuses threads, the run sweeps with those it has:
    exit code, console, tree and log as with one worker, and one warning
    when many were asked for and none could start beside the first."""
    native_only(build, "Wine's own processes and address space do not leave a limit to the Windows program alone")
    root_only()
    sweeper = Sweeper(build, user_of_its_own)
    root = sweeper.base / "racine"
    layout = refusing_tree()
    outcomes = {}
    for name, wrap, opts in (("1", (), ["/PARALLELE=1"]), ("limited", limit, options)):
        sweeper.make(root, layout)
        with refusals(build, root):
            result, lines = sweeper.sweep(root, [*mode, *opts], wrap)
        outcomes[name] = (result.rc, result.out, result.err, lines, snapshot(root))
        remove_tree(root)
    rc, out, err, lines, _ = outcomes["1"]
    in_error = in_error_count(lines[-1][1])
    assert rc in (0, 2) and len(lines) > 2, (rc, err, lines)
    assert err == (sweeper.failed_run_err(in_error) if rc == 2 else b""), err
    limited = outcomes["limited"]
    warning = (True, TEXTS["NoParallelWorker"])
    if none_started:
        assert limited[3][1] == warning, limited[3][:3]
        # A listing prints its lines: the warning's too, which one worker has not.
        echoed = build.console(TEXTS["WarningMark"].lstrip() + " " + warning[1]) + build.nl
        out = limited[1].replace(echoed, b"", 1) if "/L" in mode else limited[1]
        outcomes["limited"] = (limited[0], out, limited[2], limited[3][:1] + limited[3][2:], limited[4])
    assert warning not in outcomes["limited"][3]
    assert_same_outcomes(outcomes, "short of threads")


# ---- The file in progress within the log's bounds ---------------------------------------------

BIG_LOTS, BIG_PER_LOT = 30, 110
# A bin's bounds: about a megabyte of refusals, and 100,000 characters of the
# folders they kept.
BIN_UNITS = 1_000_000 + 100_000
LONG = "x" * 120  # long paths: past the bin's bound in bytes


def big_crowded_tree():
    """One bin of thirty sub-folders, each with 110 folders holding a stuck file."""
    lots = {f"$Rlot{k:02d}": Folder({f"{LONG}{j:03d}": Folder({"coince.txt": b"c", "libre.txt": b"l"})
                                     for j in range(BIG_PER_LOT)}) for k in range(BIG_LOTS)}
    return {"b": Folder({"$RECYCLE.BIN": Bin({"desktop.ini": INI, SID: Folder(lots)})})}


def big_crowded_stuck():
    return [f"b/$RECYCLE.BIN/{SID}/$Rlot{k:02d}/{LONG}{j:03d}/coince.txt"
            for k in range(BIG_LOTS) for j in range(BIG_PER_LOT)]


def run_keeping_its_file_in_progress(build, root, options):
    """Runs a sweep whose lines can be saved nowhere, so that it keeps its file
    in progress, complete: its lines are held at the save by the day's lock
    until Documents refuses new files. Returns that file's bytes."""
    lock = build.docs / time.strftime("binsweep-%Y%m%d.log.lock")
    lock.write_bytes(b"")
    frozen = False
    try:
        with contextlib.ExitStack() as held:
            if build.windows:
                held.enter_context(HeldFile(build.wine, lock))
            else:
                import fcntl

                f = held.enter_context(open(lock, "rb"))
                fcntl.flock(f, fcntl.LOCK_EX)
            process = build.popen(["/REP=" + build.target(root), "/Y", *options], stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            assert wait_for_file_in_progress(build, process, time.time() + TIMEOUT) is not None, "no file in progress"
            chattr("+i", [build.docs])
            frozen = True
        out, err = process.communicate(timeout=TIMEOUT)
        assert process.returncode == 1, (process.returncode, out, err)
    finally:
        if frozen:
            chattr("-i", [build.docs])
        lock.unlink(missing_ok=True)
    left = files_in_progress(build)
    assert len(left) == 1, left
    return left[0].read_bytes()


def records_of(data):
    """A file in progress's whole records: (place, line or None for a drop)."""
    body = data[3:]
    out = []
    for record in body[: body.rfind(b"\r\n") + 2].split(b"\r\n")[:-1]:
        place, _, line = record.partition(b" ")
        out.append((place.rstrip(b"-"), None if place.endswith(b"-") and not line else line))
    return out


def lines_in_bin(lines, bin_shown, sep):
    return [t for _, t in lines if (warned_path(t) or "").startswith(bin_shown + sep)]


def taken_up_part(build):
    """The lines a run took up from a killed run's file in progress: those of
    the day's file before the warning that says so; the day's file is removed."""
    return taken_up_and_own_parts(build)[0]


def taken_up_and_own_parts(build):
    """The lines a run took up from a killed run's file in progress, and the
    run's own lines after the warning that says so; the day's file is removed."""
    day = build.docs / time.strftime("binsweep-%Y%m%d.log")
    raw = day_lines(build, day)
    day.unlink()
    parsed = parse_log("".join(l + "\r\n" for l in raw).encode(build.log_encoding), build.log_encoding)
    lines = texts(parsed)
    at = [i for i, (w, t) in enumerate(lines) if w and fields_of("FileInProgressTakenUp", t)]
    # Each run's times never go back, the taken-up ones as the next run's.
    for part in ([parsed[: at[0]], parsed[at[0] + 1:]] if at else [parsed]):
        assert all(a.stamp <= b.stamp for a, b in zip(part, part[1:])), "a time goes back"
    return (lines[: at[0]], lines[at[0] + 1:]) if at else ([], lines)


KILLED_ROUNDS = int(os.environ.get("BINSWEEP_KILL_ROUNDS", "3"))


@pytest.mark.parametrize("workers", ["1", "30", "default"])
def test_the_file_in_progress_stays_within_the_logs_bounds(build, scratch, workers, test_seed):
    """With many workers and a bin far past its bound, the file in progress
    holds about what the log keeps of the bin, not every warning made; a run
    killed at any moment leaves lines within the bin's bounds to the next run."""
    root_only()
    root = scratch / "racine"
    make_tree(root, big_crowded_tree())
    options = {"1": ["/PARALLELE=1"], "30": ["/PARALLELE=30"], "default": []}[workers]
    crowded = build.shown(root, "b", "$RECYCLE.BIN")
    seed = test_seed
    rng = random.Random(seed)
    with refusals(build, root, stuck=big_crowded_stuck(), held=[], unlistable=[]):
        # Its lines saved nowhere, the run keeps its file in progress, complete.
        started = time.time()
        data = run_keeping_its_file_in_progress(build, root, options)
        duration = time.time() - started
        assert "corbeille en erreur.".encode() in data, "the run never reached its summary"
        written = [line for _, line in records_of(data) if line is not None]
        units = sum(len(line.decode("utf-8")) for line in written)
        # What the log keeps of the bin, and at most as much again for lines
        # written ahead of their turn.
        assert units <= 2 * BIN_UNITS + 10_000, (workers, units)
        assert build.sweep(root).rc == 2
        taken, own = taken_up_and_own_parts(build)
        # The next run's own log keeps what the file in progress held: every
        # refusal the bin's bytes allow, past the thousand lines of old.
        kept = lines_in_bin(own, crowded, build.sep)
        assert lines_in_bin(taken, crowded, build.sep) == kept, workers
        assert len(kept) > 1000 and sum(len(t) for t in kept) <= BIN_UNITS, (workers, len(kept))
        assert len(written) <= 2 * len(kept) + 10, (workers, len(written))
        # Killed at random moments: what is taken up stays within the bin's bounds.
        for round_ in range(KILLED_ROUNDS):
            delay = rng.uniform(0, duration)
            context = f"{workers} workers, killed after {delay:.3f} s (seed {seed})"
            kill_and_sweep_again(build, root, build.docs / time.strftime("binsweep-%Y%m%d.log"), delay, options)
            in_bin = lines_in_bin(taken_up_part(build), crowded, build.sep)
            assert len(in_bin) <= len(kept), context
            assert sum(len(t) for t in in_bin) <= BIN_UNITS, context
