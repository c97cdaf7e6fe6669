"""Trees that their users control and that turn hostile: folders swapped for
links while the sweep runs, trees deeper than any stack or any path the
system takes, file systems without extended attributes."""

import fcntl
import os
import re
import resource
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import pytest

from harness import (TEXTS, TIMEOUT, Bin, Link, Result, cannot_list_text, cannot_remove_text, failed_run_err,
                     fields_of, fill, make_tree, native_only, plural_mark, snapshot, start_text, summary_counts,
                     summary_text, texts)

from test_options import record_v2

SWAPPER = Path(__file__).with_name("swapper.py")

# The full run of hundreds of rounds goes with the benchmark; CI runs a shorter round.
ROUNDS = int(os.environ.get("BINSWEEP_RACE_ROUNDS", "4"))


@pytest.fixture(params=["1", "16"], ids=lambda n: f"{n}-workers")
def workers(request):
    """The option of a run with one worker, or with many walking and purging at once."""
    return [f"/PARALLELE={request.param}"]


def outside_tree():
    """What a hostile user would like the sweep to delete: files, and a bin."""
    return {
        "canary.txt": b"must survive",
        "nested": {"canary2.txt": b"must survive too"},
        "$RECYCLE.BIN": Bin({"S-1": {"precious.doc": b"outside bin"}}),
    }


def large_bin(victims):
    per_user = {f"$R{i:05d}.txt": b"x" for i in range(5000)}
    for v in victims:
        per_user[v] = {f"f{i}": b"y" for i in range(20)}
    return Bin({"desktop.ini": b"[.ShellClassInfo]", "S-1-5-21-1-1001": per_user})


def race(build, scratch, tree, victims, workers):
    """Runs a sweep of `tree` while a swapper process swaps `victims` (paths
    below the target) for links to the outside folder; returns the run, the
    number of swaps, and whether the outside folder came out unchanged."""
    target, outside = scratch / "target", scratch / "outside"
    make_tree(target, tree)
    make_tree(outside, outside_tree())
    before = snapshot(outside)
    stop = scratch / "stop"
    swapper = subprocess.Popen([sys.executable, str(SWAPPER), str(stop), str(outside),
                                *(str(target / v) for v in victims)],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        time.sleep(0.05)
        result = build.sweep(target, *workers)
    finally:
        stop.touch()
        swaps = int(swapper.communicate(timeout=TIMEOUT)[0] or 0)
    return result, swaps, snapshot(outside) == before


@pytest.mark.parametrize("where", ["inside a bin", "on the way to a bin"])
def test_folders_swapped_for_links_never_lead_outside(build, scratch, where, workers):
    """Under Wine the swap is made from Linux, which Wine's sharing modes
    cannot stop: a folder the sweep holds is renamed away and a link put in
    its place. Every canary outside must survive, content, mode and
    attributes; Wine may then drop a removal silently, so the counts are
    not checked there."""
    for round_ in range(ROUNDS):
        base = scratch / f"round{round_}"
        base.mkdir()
        if where == "inside a bin":
            victims = [f"v{i}" for i in range(8)]
            tree = {"pupil": {"$RECYCLE.BIN": large_bin(victims)}}
            paths = [f"pupil/$RECYCLE.BIN/S-1-5-21-1-1001/{v}" for v in victims]
        else:
            tree = {f"pupil{i:03d}": {"$RECYCLE.BIN": Bin({"S-1": {f"f{k}": b"z" for k in range(40)}}),
                                      "Documents": {"a.txt": b"a"}} for i in range(150)}
            paths = list(tree)
        result, swaps, untouched = race(build, base, tree, paths, workers)
        assert untouched, f"round {round_}: the outside folder changed"
        lines = texts(build.log_lines(result))
        # A refused link inside a bin leaves that bin in error: exit code 2.
        in_error = " 0 corbeille en erreur." not in lines[-1][1]
        assert result.rc == (2 if in_error else 0) and result.out == b""
        assert lines[0] == (False, start_text(build.target(base / "target")))
        assert not lines[-1][0] and summary_counts(lines[-1][1]) is not None, lines[-1]
        assert swaps > 0, "the race did not happen"
        (build.docs / build.day_log(result).name).unlink()


AMBUSHER = Path(__file__).with_name("ambusher.py")


@pytest.mark.parametrize("where", ["inside a bin", "on the way"])
def test_folders_swapped_for_links_after_their_listing_never_lead_outside(build, scratch, where, workers):
    """The swap comes once the sweep has read the listing of the victims'
    folder and before it opens them: the sweep meets a link each time, so a
    build that followed links would empty the outside folder. The canary
    outside, and the refusals in the log, are checked after every round."""
    for round_ in range(ROUNDS):
        base = scratch / f"round{round_}"
        target, outside = base / "target", base / "outside"
        if where == "inside a bin":
            victims = [f"v{i}" for i in range(8)]
            make_tree(target, {"pupil": {"$RECYCLE.BIN": large_bin(victims)}})
            parent = target / "pupil" / "$RECYCLE.BIN" / "S-1-5-21-1-1001"
        else:
            victims = [f"pupil{i:03d}" for i in range(100, 150)]
            make_tree(target, {f"pupil{i:03d}": {"$RECYCLE.BIN": Bin({"S-1": {"f": b"z"}})} for i in range(150)})
            parent = target
        make_tree(outside, outside_tree())
        before = snapshot(outside)
        stop = base / "stop"
        ambusher = subprocess.Popen([sys.executable, str(AMBUSHER), str(stop), str(parent), str(outside),
                                     *(str(parent / v) for v in victims)],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            assert ambusher.stdout.readline() == b"ready\n"
            result = build.sweep(target, *workers)
        finally:
            stop.touch()
            swapped = int(ambusher.communicate(timeout=TIMEOUT)[0] or 0)
        assert snapshot(outside) == before, f"round {round_}: the outside folder changed"
        assert swapped > 0, f"round {round_}: the ambush did not happen"
        lines = texts(build.log_lines(result))
        # Under Wine a link put in from Linux is not always told as one when
        # opened (Wine acts on its target): there the canary is what holds.
        if not build.windows:
            refused = [t for w, t in lines if w and build.error_text(1921) in t]
            assert refused, f"round {round_}: no link was met: {lines[-3:]}"
        (build.docs / build.day_log(result).name).unlink()


def step_into(fd, name):
    """The folder `name` in the folder open as `fd`, opened; `fd` is closed."""
    inner = os.open(name, os.O_RDONLY, dir_fd=fd)
    os.close(fd)
    return inner


def open_chain(root, names):
    fd = os.open(root, os.O_RDONLY)
    for name in names:
        fd = step_into(fd, name)
    return fd


def make_marked_bin_in(fd):
    """A `$RECYCLE.BIN` folder in the folder open as `fd`, hidden and system
    as Samba shows them."""
    os.mkdir("$RECYCLE.BIN", dir_fd=fd)
    bin_fd = os.open("$RECYCLE.BIN", os.O_RDONLY, dir_fd=fd)
    try:
        os.setxattr(bin_fd, "user.DOSATTRIB", b"0x16")
    finally:
        os.close(bin_fd)


def make_deep(root, depth, name, bin_files=3):
    """A chain of `depth` folders named `name` with a bin at its bottom,
    made through descriptors: its paths go far beyond what one path can say."""
    os.makedirs(root, exist_ok=True)
    fd = os.open(root, os.O_RDONLY)
    try:
        for _ in range(depth):
            os.mkdir(name, dir_fd=fd)
            fd = step_into(fd, name)
        make_marked_bin_in(fd)
    finally:
        os.close(fd)
    stock_bin_at_bottom(root, depth, name, bin_files)


def open_bin_at_bottom(root, depth, name):
    fd = open_chain(root, [name] * depth)
    try:
        return os.open("$RECYCLE.BIN", os.O_RDONLY, dir_fd=fd)
    finally:
        os.close(fd)


def stock_bin_at_bottom(root, depth, name, bin_files):
    """Puts a per-user folder of `bin_files` files in the bin at the chain's bottom."""
    bin_fd = open_bin_at_bottom(root, depth, name)
    try:
        os.mkdir("S-1", dir_fd=bin_fd)
        user = os.open("S-1", os.O_RDONLY, dir_fd=bin_fd)
        for i in range(bin_files):
            os.close(os.open(f"$R{i}", os.O_CREAT | os.O_WRONLY, dir_fd=user))
        os.close(user)
    finally:
        os.close(bin_fd)


def bin_at_bottom_is_empty(root, depth, name):
    bin_fd = open_bin_at_bottom(root, depth, name)
    try:
        return os.listdir(bin_fd) == []
    finally:
        os.close(bin_fd)


def test_a_tree_deeper_than_any_stack(build, scratch):
    if build.windows:
        # Wine resolves every path afresh, component by component: a deep
        # chain of short names takes minutes there. Long names reach Wine's
        # path limit (about 4,060 bytes of the Linux path) in a few levels.
        depth, name = (3800 - len(str(scratch))) // 201, "n" * 200
    else:
        depth, name = 10000, "d"
    make_deep(scratch / "t", depth, name)
    # One chain for one worker and many: making and removing it is the slow part.
    for round_, workers in enumerate(["/PARALLELE=1", "/PARALLELE=16"]):
        if round_ > 0:
            stock_bin_at_bottom(scratch / "t", depth, name, 3)
        result = build.sweep(scratch / "t", workers)
        assert result.rc == 0, workers
        assert texts(build.log_lines(result))[1:] == [(False, summary_text(1, 0, 0, 3))], workers
        assert bin_at_bottom_is_empty(scratch / "t", depth, name), workers
        build.day_log(result).unlink()


def make_deep_with_bins_beside(root, depth, name, levels):
    """make_deep's chain and bin, and beside the chain's folder at each of
    `levels` a folder listed after it that holds a bin of one file: to reach
    it, the scan must come back to a level it went down from long before.
    Returns how many such bins were made."""
    os.makedirs(root, exist_ok=True)
    made = 0
    fd = os.open(root, os.O_RDONLY)
    try:
        for level in range(1, depth + 1):
            if level in levels and make_bin_listed_after(fd, name):
                made += 1
            elif level not in levels:
                os.mkdir(name, dir_fd=fd)
            fd = step_into(fd, name)
        make_marked_bin_in(fd)
    finally:
        os.close(fd)
    stock_bin_at_bottom(root, depth, name, 3)
    return made


def make_bin_listed_after(fd, name):
    """Folder `name` in `fd` and one beside it that the listing shows after it
    (the file system chooses the order: by name, or by when each was made),
    with a bin of one file in it."""
    for beside in (f"apres{i}" for i in range(40)):
        for first, second in ((name, beside), (beside, name)):
            os.mkdir(first, dir_fd=fd)
            os.mkdir(second, dir_fd=fd)
            listed = os.listdir(fd)
            if listed.index(beside) > listed.index(name):
                folder = os.open(beside, os.O_RDONLY, dir_fd=fd)
                try:
                    os.mkdir("$RECYCLE.BIN", dir_fd=folder)
                    bin_fd = os.open("$RECYCLE.BIN", os.O_RDONLY, dir_fd=folder)
                    os.setxattr(bin_fd, "user.DOSATTRIB", b"0x16")
                    os.close(os.open("x", os.O_CREAT | os.O_WRONLY, dir_fd=bin_fd))
                    os.close(bin_fd)
                finally:
                    os.close(folder)
                return True
            os.rmdir(first, dir_fd=fd)
            os.rmdir(second, dir_fd=fd)
    os.mkdir(name, dir_fd=fd)
    return False


def restock_bins_beside(root, depth, name, every):
    fd = os.open(root, os.O_RDONLY)
    try:
        for level in range(1, depth + 1):
            if level % every == 0:
                for beside in os.listdir(fd):
                    if beside != name:
                        os.close(os.open(f"{beside}/$RECYCLE.BIN/x", os.O_CREAT | os.O_WRONLY, dir_fd=fd))
            fd = step_into(fd, name)
    finally:
        os.close(fd)


DEEP_SCAN_DEPTH, DEEP_SCAN_LIMIT, DEEP_SCAN_EVERY = 10000, 1024, 2000


def test_bins_below_a_chain_deeper_than_the_descriptor_limit_are_reached(build, scratch):
    """10,000 levels under 1,024 descriptors, in every kind of run: the scan
    lets go of its way high up and reaches it again. The long round, 40,000
    levels under the machine's own limit, is bench/deep_scan.py's."""
    native_only(build, "Wine's handles are not Linux descriptors: prlimit bounds only Wine's own")
    depth, name, every = DEEP_SCAN_DEPTH, "b", DEEP_SCAN_EVERY
    root = scratch / "t"
    beside = make_deep_with_bins_beside(root, depth, name, range(every, depth + 1, every))
    assert beside == depth // every, "a folder listed after the chain's at each of those levels"
    bins = beside + 1
    wrap = ("prlimit", f"--nofile={DEEP_SCAN_LIMIT}:{DEEP_SCAN_LIMIT}")
    # Nothing goes in a listing, nor with an age limit: the bottom's items are
    # new, and a file named otherwise at a bin's own level is no item.
    runs = [(("/L",), summary_text(bins, 0, 0, beside + 3, listing=True)),
            (("/AGE=1",), summary_text(0, beside, 0, 0, nothing_old_enough=1)),
            (("/PARALLELE=1",), summary_text(bins, 0, 0, beside + 3)),
            (("/PARALLELE=16",), summary_text(bins, 0, 0, beside + 3)),
            ((), summary_text(bins, 0, 0, beside + 3))]
    for round_, (options, summary) in enumerate(runs):
        if round_ > 2:
            stock_bin_at_bottom(root, depth, name, 3)
            restock_bins_beside(root, depth, name, every)
        result = build.sweep(root, *options, wrap=wrap)
        lines = texts(build.log_lines(result))
        assert result.rc == 0 and not [t for w, t in lines if w], (options, result.rc, lines[-3:])
        assert lines[-1] == (False, summary), options
        if "/L" not in options and "/AGE=1" not in options:
            assert bin_at_bottom_is_empty(root, depth, name), options
        build.day_log(result).unlink()


def open_folder_numbers(pid):
    """The inode numbers of what process `pid` holds open."""
    numbers = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            numbers.add(os.stat(f"/proc/{pid}/fd/{fd}").st_ino)
        except OSError:
            pass  # closed meanwhile
    return numbers


def chain_numbers(root, depth, name):
    """The inode number of each level of the chain, by level."""
    numbers = {}
    fd = os.open(root, os.O_RDONLY)
    try:
        for level in range(1, depth + 1):
            fd = step_into(fd, name)
            numbers[level] = os.fstat(fd).st_ino
    finally:
        os.close(fd)
    return numbers


def test_a_chain_folder_moved_while_the_scan_let_go_of_it_is_no_success(build, scratch):
    """The scan, 10,000 levels down under 1,024 descriptors, has let go of
    the chain's folder at level 5, whose bin beside the chain is still to be
    walked: its owner moves it away. The run is stepped (stopped, looked at,
    let go on) until it is deep down without that folder, then the folder is
    moved: it cannot be reached again, which is told, and the run is no
    success. One worker: more would walk the bin beside while another goes down."""
    native_only(build, "Wine's handles are not Linux descriptors: prlimit bounds only Wine's own")
    depth, name = DEEP_SCAN_DEPTH, "b"
    root = scratch / "t"
    assert make_deep_with_bins_beside(root, depth, name, {6}) == 1
    numbers = chain_numbers(root, depth, name)
    moved = root.joinpath(*[name] * 5)
    process = build.popen(["/REP=" + build.target(root), "/Y", "/PARALLELE=1"], stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          wrap=["prlimit", f"--nofile={DEEP_SCAN_LIMIT}:{DEEP_SCAN_LIMIT}"])
    started = time.time()
    made = False
    try:
        os.kill(process.pid, signal.SIGSTOP)
        while process.poll() is None and not made:
            held = open_folder_numbers(process.pid)
            if numbers[5] not in held and numbers[depth // 2] in held:
                os.rename(moved, scratch / "ailleurs")
                made = True
            os.kill(process.pid, signal.SIGCONT)
            time.sleep(0.001)
            if not made:
                os.kill(process.pid, signal.SIGSTOP)
    finally:
        if process.poll() is None:
            os.kill(process.pid, signal.SIGCONT)
    out, err = process.communicate(timeout=TIMEOUT)
    result = Result(process.returncode, out, err, started, time.time(), process.pid)
    assert made, "the run ended before it was deep down without level 5 held"
    lines = texts(build.log_lines(result))
    warnings = [t for w, t in lines if w]
    assert warnings == [cannot_list_text(build.shown(root, *[name] * 5), build.error_text(3))], lines[-3:]
    assert lines[-1] == (False, summary_text(1, 0, 1, 3))
    assert result.rc == 2
    beside = [n for n in os.listdir(scratch / "ailleurs") if n != name]
    assert os.listdir(scratch / "ailleurs" / beside[0] / "$RECYCLE.BIN") == ["x"], "what moved away is left"


def test_a_folder_the_scan_cannot_open_for_want_of_descriptors_is_no_success(build, scratch, workers):
    """With no descriptor left and nothing of the scan's way to let go of,
    a folder outside bins is left unwalked: the bins below it are unknown,
    so it counts as one in error and the run ends with 2, not 0."""
    native_only(build, "Wine's own descriptors leave no room for so low a limit")
    root = scratch / "racine"
    # Open at once: standard streams (3), the file in progress, the target and a; b would be the seventh.
    make_tree(root, {"a": {"b": {"$RECYCLE.BIN": Bin({"$Ry.txt": b"y"})}}})
    limit = 6

    def low_limit():
        resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))

    process = build.popen(["/REP=" + os.fspath(root), "/Y", *workers], stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=low_limit)
    started = time.time()
    out, err = process.communicate(timeout=TIMEOUT)
    done = Result(process.returncode, out, err, started, time.time())
    assert (done.rc, out, err) == (2, b"", failed_run_err(build, build.day_log(done), in_error=1))
    assert texts(build.log_lines(done)) == [
        (False, start_text(os.fspath(root))),
        (True, cannot_list_text(os.fspath(root / "a" / "b"), build.error_text(4))),
        (False, summary_text(0, 0, 1, 0)),
    ]
    assert os.listdir(root / "a" / "b" / "$RECYCLE.BIN") == ["$Ry.txt"]


def test_what_the_system_cannot_reach_costs_a_warning_and_the_walk_goes_on(build, scratch, workers):
    """Natively: more levels than the descriptors allow at once, which the
    scan reaches by letting go of its way high up; under Wine: a path longer
    than Wine takes. Either way the bins beside are still emptied.
    The Windows walk reaches the deep bin through handles, but Wine deletes a
    file at its last close by its Linux path, and drops silently what lies
    beyond Linux's path limit: the deep bin's folder stays, not empty."""
    if build.windows:
        depth, name, wrap = (4600 - len(str(scratch))) // 201, "n" * 200, ()
    else:
        depth, name, wrap = 400, "d", ("prlimit", "--nofile=128")
    make_deep(scratch / "t" / "a-deep", depth, name)
    make_tree(scratch / "t", {"b-shallow": {"$RECYCLE.BIN": Bin({"x.txt": b"x"})}})
    result = build.sweep(scratch / "t", *workers, wrap=wrap)
    assert result.rc == (2 if build.windows else 0)  # there the deep bin stays in error
    lines = texts(build.log_lines(result))
    warnings = [text for warning, text in lines if warning]
    if not build.windows:
        assert warnings == [] and lines[-1] == (False, summary_text(2, 0, 0, 4)), lines[-3:]
        assert bin_at_bottom_is_empty(scratch / "t" / "a-deep", depth, name)
        assert not (scratch / "t" / "b-shallow" / "$RECYCLE.BIN" / "x.txt").exists()
        return
    assert len(warnings) == 1, lines
    deep = build.shown(scratch / "t", "a-deep", name)
    # No path length stops the walk there: the bin's stuck bottom keeps it in error.
    fields = fields_of("CannotRemove", warnings[0])
    assert fields and fields["path"].startswith(deep), warnings[0]
    assert fields["path"].endswith("\\$RECYCLE.BIN\\S-1") and fields["error"] == build.error_text(145)
    assert lines[-1][1].startswith(summary_text(1, 0, 1, 0).split(". ;")[0])
    assert not (scratch / "t" / "b-shallow" / "$RECYCLE.BIN" / "x.txt").exists()


def test_a_file_system_without_extended_attributes(build, scratch):
    native_only(build, "the mount is made on the Linux side; one build shows it")
    mount = scratch / "ramfs"
    mount.mkdir()
    if os.geteuid() != 0 or subprocess.run(["mount", "-t", "ramfs", "none", str(mount)],
                                           capture_output=True, timeout=TIMEOUT).returncode != 0:
        pytest.skip("cannot mount a ramfs here (needs root)")
    try:
        make_tree(mount, {"pupil": {"$RECYCLE.BIN": {"S-1": {"a": b"a"}}}})
        before = snapshot(mount)
        result = build.sweep(mount)
        assert result.rc == 0
        assert texts(build.log_lines(result))[1:] == [(False, summary_text(0, 0, 0, 0))]
        assert snapshot(mount) == before
    finally:
        subprocess.run(["umount", str(mount)], timeout=TIMEOUT)


# ---- Mounts ---------------------------------------------------------------------------------

NO_MOUNTS = ("Wine shows a Linux mount point as a plain folder; the Windows build's volume "
             "mount points are shown on the unit tests' double")


def mount(where, source=None):
    """Mounts a tmpfs at `where`, or binds `source` there; skips where mounting is not allowed."""
    if os.geteuid() != 0:
        pytest.skip("mounting needs root")
    command = ["mount", "--bind", str(source), str(where)] if source else ["mount", "-t", "tmpfs", "none", str(where)]
    done = subprocess.run(command, capture_output=True, timeout=TIMEOUT)
    if done.returncode != 0:
        pytest.skip(f"cannot mount here: {done.stderr.decode(errors='replace').strip()}")


def unmount(where):
    subprocess.run(["umount", "-l", str(where)], capture_output=True, timeout=TIMEOUT)


def can_mark_bins(folder):
    try:
        os.setxattr(folder, "user.binsweep-probe", b"1")
        os.removexattr(folder, "user.binsweep-probe")
        return True
    except OSError:
        return False


@pytest.mark.parametrize("kind", ["bind", "tmpfs"])
def test_a_mount_inside_a_bin_is_never_entered_nor_removed(build, scratch, kind, workers):
    """The administrator mounts a shared folder below a pupil's folder; the
    pupil moves the folder holding the mount point into his bin."""
    native_only(build, NO_MOUNTS)
    shared = scratch / "commun"
    make_tree(shared, {})
    root = scratch / "eleves"
    partages = "p/$RECYCLE.BIN/S-1/Partages"
    make_tree(root, {"p": {"$RECYCLE.BIN": Bin({"S-1": {"Partages": {"Commun": {}, "notes.txt": b"n"}}})}})
    point = root / partages / "Commun"
    mount(point, shared if kind == "bind" else None)
    try:
        make_tree(point, {"cours": {"maths.pdf": b"%PDF"}, "$RECYCLE.BIN": Bin({"x": b"x"})})
        before = snapshot(point)
        lines = texts(build.log_lines(build.sweep(root, *workers)))
        assert snapshot(point) == before
        assert subprocess.run(["mountpoint", "-q", str(point)], timeout=TIMEOUT).returncode == 0
    finally:
        unmount(point)
    # Told as a mount point, which no closing of sessions would free.
    mounted, not_empty = TEXTS["MountPointKept"], build.error_text(145)
    assert lines[1:] == [
        (True, cannot_remove_text(build.shown(root, *(partages + "/Commun").split("/")), mounted)),
        (True, cannot_remove_text(build.shown(root, *partages.split("/")), not_empty)),
        (True, cannot_remove_text(build.shown(root, *partages.split("/")[:-1]), not_empty)),
        (False, summary_text(0, 0, 1, 1)),
    ]
    assert not (root / partages / "notes.txt").exists()


@pytest.mark.parametrize("kind", ["bind", "tmpfs"])
def test_a_bin_on_a_mount_on_the_way_is_not_this_trees(build, scratch, kind, workers):
    native_only(build, NO_MOUNTS)
    other = scratch / "autre"
    make_tree(other, {})
    root = scratch / "eleves"
    make_tree(root, {"monte": {}, "q": {"$RECYCLE.BIN": Bin({"y": b"y"})}})
    point = root / "monte"
    mount(point, other if kind == "bind" else None)
    try:
        if not can_mark_bins(point):
            pytest.skip("no user extended attributes on the mounted file system")
        make_tree(point, {"pupil": {"$RECYCLE.BIN": Bin({"x": b"x"})}})
        before = snapshot(point)
        first = texts(build.log_lines(build.sweep(root, *workers)))
        assert snapshot(point) == before
        # The target itself may be a mount point: it is the administrator's choice.
        (build.docs / build.day_log(build.sweep(point, *workers)).name).unlink()
        assert not (point / "pupil" / "$RECYCLE.BIN" / "x").exists()
    finally:
        unmount(point)
    assert first[1:] == [(False, summary_text(1, 0, 0, 1))]


# ---- Links ----------------------------------------------------------------------------------


def test_links_in_a_bin_go_and_their_targets_are_never_looked_at(build, scratch, workers):
    native_only(build, "Wine cannot make links and acts on a link's target")
    if shutil.which("strace") is None:
        pytest.skip("strace is not installed")
    outside = scratch / "ailleurs"
    make_tree(outside, {"dossier": {"canari.txt": b"c"}, "fichier.txt": b"f", "tubes": {}})
    fifo = outside / "tubes" / "tube"
    os.mkfifo(fifo)  # opening it would block the sweep
    links = {"lien-dossier": outside / "dossier", "lien-fichier": outside / "fichier.txt",
             "lien-absent": outside / "absent", "lien-tube": fifo}
    root = scratch / "eleves"
    make_tree(root, {"p": {"$RECYCLE.BIN": Bin({
        "$R1.txt": b"r", "lien-haut": Link(os.fspath(outside / "dossier")),
        "S-1": {name: Link(os.fspath(target)) for name, target in links.items()}})}})
    before = snapshot(outside / "dossier"), (outside / "fichier.txt").read_bytes()
    trace = scratch / "trace"
    result = build.sweep(root, *workers, wrap=("strace", "-f", "-qq", "-o", str(trace), "-e", "trace=%file"))
    assert result.rc == 0
    assert (snapshot(outside / "dossier"), (outside / "fichier.txt").read_bytes()) == before
    assert stat.S_ISFIFO(os.lstat(fifo).st_mode) and not (outside / "absent").exists()
    assert os.listdir(root / "p" / "$RECYCLE.BIN") == []
    # Every link goes as a file, by one unlinkat.
    assert texts(build.log_lines(result))[1:] == [(False, summary_text(1, 0, 0, 6))]
    calls = trace.read_text(errors="replace").splitlines()
    assert not [c for c in calls if os.fspath(outside) in c], "a link's target was named"
    for name in [*links, "lien-haut"]:
        on_link = [c for c in calls if f'"{name}"' in c]
        assert on_link, f"{name} was never removed"
        following = [c for c in on_link
                     if not re.search(r"unlinkat\(\d+, \"" + name + r"\", 0\)", c)
                     and "NOFOLLOW" not in c]
        assert not following, following


# ---- Folders moved ahead of the walk ---------------------------------------------------------

MOVER = Path(__file__).with_name("mover.py")


def test_a_folder_moved_ahead_of_the_walk_is_walked_once(build, scratch, workers):
    native_only(build, "Wine opens a folder several times a walk, which the mover cannot count; "
                       "the double shows the Windows build")
    ahead = [f"E{i:03d}" for i in range(300)]
    layout = {"X": {f"s{i:04d}": {} for i in range(2000)}, **{name: {} for name in ahead}}
    layout["X"]["first"] = {}
    make_tree(scratch / "calme", layout)
    normal = build.sweep(scratch / "calme", *workers)
    make_tree(scratch / "t", layout)
    stop = scratch / "stop"
    mover = subprocess.Popen([sys.executable, str(MOVER), str(stop), str(scratch / "t" / "X"), "first",
                              *(str(scratch / "t" / name) for name in ahead)],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        assert mover.stdout.readline() == b"ready\n"
        raced = build.sweep(scratch / "t", *workers)
    finally:
        stop.touch()
        moves, walks = (int(n) for n in mover.communicate(timeout=TIMEOUT)[0].split())
    assert moves > 0, "the race did not happen"
    assert walks == 1
    assert texts(build.log_lines(raced))[-1] == (False, summary_text(0, 0, 0, 0))
    assert raced.ended - raced.started < 10 * (normal.ended - normal.started) + 2


# ---- A stuck entry at the bottom of a deep bin -------------------------------------------------

FS_IOC_GETFLAGS, FS_IOC_SETFLAGS, FS_IMMUTABLE_FL = 0x80086601, 0x40086602, 0x10


def set_immutable(fd, on):
    flags = struct.unpack("l", fcntl.ioctl(fd, FS_IOC_GETFLAGS, struct.pack("l", 0)))[0]
    flags = flags | FS_IMMUTABLE_FL if on else flags & ~FS_IMMUTABLE_FL
    fcntl.ioctl(fd, FS_IOC_SETFLAGS, struct.pack("l", flags))


def test_a_stuck_entry_deep_in_a_bin_keeps_the_log_small(build, scratch, workers):
    native_only(build, "Wine's path limit (about 4,060 bytes) stops such a chain after 15 levels; "
                       "the bound is shown on the double")
    depth, name = 2500, "n" * 255
    root = scratch / "eleves"
    make_tree(root, {"p": {"$RECYCLE.BIN": Bin({"S-1": {}})}})
    chain = ["p", "$RECYCLE.BIN", "S-1"] + [name] * depth
    fd = open_chain(root, chain[:3])
    for _ in range(depth):
        os.mkdir(name, dir_fd=fd)
        fd = step_into(fd, name)
    os.close(os.open("coince.txt", os.O_CREAT | os.O_WRONLY, dir_fd=fd))
    try:
        set_immutable(fd, True)
    except OSError as error:
        os.close(fd)
        pytest.skip(f"cannot make a folder immutable here: {error}")
    try:
        # Memory stays bounded too: the run fits in 300 MB of address space.
        result = build.sweep(root, *workers, wrap=("prlimit", "--as=300000000"))
    finally:
        set_immutable(fd, False)
        os.close(fd)
    assert result.rc == 2 and result.out == b""  # finished, with a bin in error
    log = build.day_log(result)
    assert log.stat().st_size < 2_500_000
    lines = texts(build.log_lines(result))
    assert lines[-1] == (False, summary_text(0, 0, 1, 0))
    # The stuck file is told. The deepest folder, immutable itself, is refused
    # on its own, past the bytes of the bin's refusals; the folders that stayed
    # because of it, each line longer than their whole bound, are only counted.
    told = fields_of("CannotRemove", lines[1][1])
    assert told and told["path"] == build.shown(root, *chain, "coince.txt"), lines[1][1][-200:]
    bin_ = build.shown(root, "p", "$RECYCLE.BIN")
    assert lines[2:-1] == [(True, fill("WarningsOmitted", where=TEXTS["OmittedInBin"], path=bin_, n=str(depth + 1),
                                       s=plural_mark(depth + 1))),
                           (True, fill("ConsequencesOmitted", where=TEXTS["OmittedInBin"], path=bin_, n=str(depth),
                                       s=plural_mark(depth)))]


# ---- Two sweeps at once ---------------------------------------------------------------------


def run_twice_at_once(build, root, options):
    """Two runs over `root` at the same time: the log lines of both, and the
    files each one's summary says it deleted."""
    runs = [build.popen(["/REP=" + build.target(root), "/Y", *options], stdin=subprocess.DEVNULL,
                        stdout=subprocess.PIPE, stderr=subprocess.PIPE) for _ in range(2)]
    started = time.time()
    for run in runs:
        assert run.communicate(timeout=TIMEOUT * 3)[0] == b""
        assert run.returncode == 0
    lines = build.log_lines(Result(0, b"", b"", started, time.time()))
    summaries = [line.text for line in lines if not line.warning and re.match(r"\d+ corbeilles? vidées? ; ", line.text)]
    assert len(summaries) == 2, lines
    return lines, [int(re.search(r" ; (\d+) fichiers? supprimés?$", text).group(1)) for text in summaries]


def test_two_overlapping_sweeps_count_each_file_once(build, scratch, workers):
    native_only(build, "Wine tells both of two processes that delete one file at once that they "
                       "deleted it; the double shows the Windows build")
    root = scratch / "eleves"
    bins, per_folder = 200, 50
    make_tree(root, {f"p{b:03d}": {"$RECYCLE.BIN": Bin({"S-1": {
        **{f"$R{i:03d}.txt": b"r" for i in range(per_folder)},
        "dossier": {f"f{i:03d}": b"f" for i in range(per_folder)}}})} for b in range(bins)})
    lines, files = run_twice_at_once(build, root, workers)
    assert sum(files) == bins * 2 * per_folder, files
    gone = {build.error_text(2), build.error_text(3)}
    assert not [line.text for line in lines if line.warning and any(text in line.text for text in gone)]
    for b in range(bins):
        assert os.listdir(root / f"p{b:03d}" / "$RECYCLE.BIN") == []


# ---- Every kind of run, against the same tricks ------------------------------------------------

KINDS = [pytest.param([], id="sweep"), pytest.param(["/L"], id="list"),
         pytest.param(["/AGE=5"], id="age"), pytest.param(["/L", "/AGE=5"], id="list-age")]
OLD_RECORD = record_v2(1577836800)  # deleted on 1 January 2020


def test_a_folder_moved_ahead_in_a_bin_is_walked_once_in_every_kind_of_run(build, scratch, workers):
    """X and the folders ahead of it are old items of a per-user folder, so
    that an age-limited run walks them too; each time the sweep opens X, X
    moves into the next folder not reached yet."""
    native_only(build, "Wine opens a folder several times a walk, which the mover cannot count; "
                       "the double shows the Windows build")
    for kind in ([], ["/L"], ["/AGE=5"], ["/L", "/AGE=5"]):
        base = scratch / ("-".join(k.strip("/").replace("=", "") for k in kind) or "sweep")
        ahead = [f"$RE{i:03d}" for i in range(300)]
        user = {"$IX": OLD_RECORD, "$RX": {"first": {}, **{f"s{i:04d}": {"f": b"f"} for i in range(2000)}},
                **{name: {} for name in ahead}, **{"$I" + name[2:]: OLD_RECORD for name in ahead}}
        layout = {"p": {"$RECYCLE.BIN": Bin({"S-1": user})}}
        make_tree(base / "calme", layout)
        normal = build.sweep(base / "calme", *workers, *kind)
        quiet = texts(build.log_lines(normal))
        build.day_log(normal).unlink()
        make_tree(base / "t", layout)
        stop = base / "stop"
        x = base / "t" / "p" / "$RECYCLE.BIN" / "S-1" / "$RX"
        mover = subprocess.Popen([sys.executable, str(MOVER), str(stop), str(x), "first",
                                  *(str(x.parent / name) for name in ahead)],
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            assert mover.stdout.readline() == b"ready\n"
            raced = build.sweep(base / "t", *workers, *kind)
        finally:
            stop.touch()
            moves, walks = (int(n) for n in mover.communicate(timeout=TIMEOUT)[0].split())
        assert moves > 0, (kind, "the race did not happen")
        hurried = texts(build.log_lines(raced))
        # X, no longer where the walk found it, is left wherever it went, once
        # seen moved (its first sub-folder perhaps not walked at all).
        left = (True, fill("MovedOutOfBin", path=build.shown(x))) in hurried
        assert (walks <= 1) if left else (walks == 1), kind
        # Nothing counted twice. A run that removes finds X, walked already, in
        # the last folder it was moved to, which then cannot go (nor, with an
        # age limit, that folder's record): that bin is in error.
        files = [int(re.findall(r"\d+", lines[-1][1])[-1]) for lines in (hurried, quiet)]
        assert files[0] <= files[1], (kind, files)
        if not left:
            assert files[1] - (1 if "/AGE=5" in kind else 0) <= files[0], (kind, files)
        if "/L" in kind and not left:
            assert hurried[-1] == quiet[-1], kind

        def listed(lines):
            return [{k: v for k, v in fields_of("BinToEmpty", t).items() if k != "path"}
                    for _, t in lines if fields_of("BinToEmpty", t)]
        if not left:
            assert listed(hurried)[-1:] == listed(quiet)[-1:], kind
        assert raced.ended - raced.started < 10 * (normal.ended - normal.started) + 2, kind
        for log in build.docs.glob("*.log"):
            log.unlink()


MOVER_OUT = Path(__file__).with_name("mover_out.py")


@pytest.mark.parametrize("kind", [pytest.param([], id="sweep"), pytest.param(["/AGE=5"], id="age"),
                                  pytest.param(["/L"], id="list")])
def test_a_folder_moved_out_of_its_bin_is_left_where_it_went(build, scratch, workers, kind):
    """As soon as the sweep opens X, an item of his bin with 2,000 sub-folders,
    its owner moves X into his own folder and puts a new file into each
    sub-folder: none of them goes, X is told about, the bin is in error."""
    native_only(build, "Wine's held folders cannot be renamed, as Windows' cannot")
    for round_ in range(ROUNDS):
        base = scratch / f"r{round_}"
        user = {"$IX": OLD_RECORD, "$RX": {f"s{i:04d}": {"f": b"f"} for i in range(2000)},
                "$Ia": OLD_RECORD, "$Ra": b"a"}
        make_tree(base / "t", {"p": {"$RECYCLE.BIN": Bin({"S-1": user}), "travail": {"devoir.txt": b"mine"}}})
        x = base / "t" / "p" / "$RECYCLE.BIN" / "S-1" / "$RX"
        stop = base / "stop"
        mover = subprocess.Popen([sys.executable, str(MOVER_OUT), str(stop), str(x),
                                  str(base / "t" / "p" / "travail" / "$RX"), "nouveau"],
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            assert mover.stdout.readline() == b"ready\n"
            raced = build.sweep(base / "t", *workers, *kind)
        finally:
            stop.touch()
            out = mover.communicate(timeout=TIMEOUT)[0].decode().splitlines()
        moved, put = int(out[0]), out[1:]
        # More sub-folders left at the move than one stretch between two checks takes.
        assert moved == 1 and len(put) > 256, (round_, "the race did not happen", moved, len(put))
        gone = [path for path in put if not os.path.exists(path)]
        assert gone == [], (round_, len(gone))
        assert (base / "t" / "p" / "travail" / "devoir.txt").read_bytes() == b"mine"
        lines = texts(build.log_lines(raced))
        assert lines.count((True, fill("MovedOutOfBin", path=build.shown(x)))) == 1, round_
        if "/L" in kind:
            assert len(list((base / "t" / "p" / "travail" / "$RX").glob("s*/f"))) == 2000
        else:
            assert summary_counts(lines[-1][1])[2] == 1, (round_, lines[-1])
            assert raced.rc == 2
        for log in build.docs.glob("*.log"):
            log.unlink()


def test_two_overlapping_age_limited_runs_count_each_file_once(build, scratch, workers):
    native_only(build, "Wine tells both of two processes that delete one file at once that they "
                       "deleted it; the double shows the Windows build")
    root = scratch / "eleves"
    bins, items = 200, 50
    make_tree(root, {f"p{b:03d}": {"$RECYCLE.BIN": Bin({"S-1": {
        **{f"$R{i:03d}.txt": b"r" for i in range(items)},
        **{f"$I{i:03d}.txt": OLD_RECORD for i in range(items)},
        "$Rdossier": {f"f{i:03d}": b"f" for i in range(items)}, "$Idossier": OLD_RECORD}})}
        for b in range(bins)})
    _, files = run_twice_at_once(build, root, ["/AGE=5", *workers])
    assert sum(files) == bins * (3 * items + 1), files
    for b in range(bins):
        assert os.listdir(root / f"p{b:03d}" / "$RECYCLE.BIN" / "S-1") == []


def test_folders_named_like_bins_flipped_with_links_are_no_bins_in_error(build, scratch, workers):
    """Plain folders named $RECYCLE.BIN, not hidden nor system, swapped for
    links and back while the scan goes: each is no bin, whatever the scan
    finds when it opens it."""
    native_only(build, "Wine cannot make links; the double shows a link met where a folder was listed")
    for round_ in range(ROUNDS):
        base = scratch / f"round{round_}"
        base.mkdir()
        tree = {f"pupil{i:03d}": {"$RECYCLE.BIN": {f"f{k}": b"z" for k in range(3)}, "Documents": {"a.txt": b"a"}}
                for i in range(150)}
        for i in range(3):
            tree[f"vrai{i}"] = {"$RECYCLE.BIN": Bin({"S-1": {"x": b"x"}})}
        result, swaps, untouched = race(build, base, tree, [f"pupil{i:03d}/$RECYCLE.BIN" for i in range(150)],
                                        workers)
        assert untouched, f"round {round_}: the outside folder changed"
        lines = texts(build.log_lines(result))
        assert swaps > 0, "the race did not happen"
        assert (result.rc, result.out) == (0, b""), (round_, lines[-3:])
        assert lines[-1] == (False, summary_text(3, 0, 0, 3)), lines[-3:]
        for log in build.docs.glob("*.log"):
            log.unlink()


def paths_outside_bins(root):
    found = [root]
    for folder, names, files in os.walk(root):
        names[:] = [n for n in names if n != "$RECYCLE.BIN"]
        found += [os.path.join(folder, name) for name in names + files]
    return found


def access_times(paths):
    """Read without listing anything, which would change them."""
    return {os.fspath(path): os.lstat(path).st_atime_ns for path in paths}


@pytest.mark.parametrize("kind", KINDS)
def test_access_times_outside_bins_stay(build, scratch, kind):
    """Listing a folder or reading a record changes its access time unless
    the sweep asks otherwise; a record may be a hard link to the pupil's own
    file outside the bin."""
    native_only(build, "Wine opens folders and files with no way to keep their access times")
    if os.geteuid() != 0:
        pytest.skip("only the owner of a file, or root, may open it without changing its access time")
    root = scratch / "eleves"
    make_tree(root, {f"p{i}": {"Documents": {"cours": {"a.txt": b"a"}}, "lettre.docx": OLD_RECORD,
                               "$RECYCLE.BIN": Bin({"S-1": {"$RA.docx": b"x", "$Rdossier": {"f": b"f"},
                                                            "$Idossier": OLD_RECORD}})}
                     for i in range(3)})
    for i in range(3):
        os.link(root / f"p{i}" / "lettre.docx", root / f"p{i}" / "$RECYCLE.BIN" / "S-1" / "$IA.docx")
    outside = paths_outside_bins(root)
    for path in outside:
        os.utime(path, (1577836800, 1577836800), follow_symlinks=False)
    before = access_times(outside)
    result = build.sweep(root, *kind)
    assert result.rc == 0, texts(build.log_lines(result))
    assert access_times(outside) == before


@pytest.fixture
def roomy():
    """A folder on tmpfs, whose files may be as large as 64 bits allow (ext4
    stops at 16 TiB); removed afterwards."""
    if not os.path.isdir("/dev/shm"):
        pytest.skip("no tmpfs at /dev/shm")
    base = Path(tempfile.mkdtemp(prefix="bss", dir="/dev/shm"))
    try:
        yield base
    finally:
        shutil.rmtree(base)


def test_listed_sizes_past_what_64_bits_hold_stop_at_the_largest(build, roomy):
    native_only(build, "Wine reports no file larger than its own limit")
    root = roomy / "eleves"
    try:
        make_tree(root, {"p": {"$RECYCLE.BIN": Bin({"S-1": {}})}})
        user = root / "p" / "$RECYCLE.BIN" / "S-1"
        for i in range(3):
            with open(user / f"$R{i}", "wb") as sparse:
                sparse.truncate(1 << 62)  # 4 EiB each, no block written
    except OSError as error:
        pytest.skip(f"this file system keeps no bin marks or no such sparse file: {error}")
    result = build.sweep(root, "/L")
    assert result.rc == 0
    lines = [t for _, t in texts(build.log_lines(result)) if fields_of("BinToEmpty", t)]
    assert len(lines) == 1
    assert fields_of("BinToEmpty", lines[0])["bytes"] == fill("CountBytes", n=str((1 << 63) - 1), s=plural_mark(2))
