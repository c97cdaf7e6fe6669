"""Trees that their users control and that turn hostile: folders swapped for
links while the sweep runs, trees deeper than any stack or any path the
system takes, file systems without extended attributes."""

import os
import subprocess
import sys
import time
from pathlib import Path

import pytest

from harness import (TIMEOUT, Bin, cannot_list_text, make_tree, native_only, snapshot, start_text,
                     summary_text, texts)

SWAPPER = Path(__file__).with_name("swapper.py")

# The full fifty rounds run with the benchmark; CI runs a shorter round.
ROUNDS = int(os.environ.get("BINSWEEP_RACE_ROUNDS", "4"))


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


def race(build, scratch, tree, victims):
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
        result = build.sweep(target)
    finally:
        stop.touch()
        swaps = int(swapper.communicate(timeout=TIMEOUT)[0] or 0)
    return result, swaps, snapshot(outside) == before


@pytest.mark.parametrize("where", ["inside a bin", "on the way to a bin"])
def test_folders_swapped_for_links_never_lead_outside(build, scratch, where):
    native_only(build, "Wine cannot make links; the swap is simulated in the unit tests")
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
        result, swaps, untouched = race(build, base, tree, paths)
        assert untouched, f"round {round_}: the outside folder changed"
        lines = texts(build.log_lines(result))
        # A refused link inside a bin leaves that bin in error: exit code 2.
        in_error = " 0 corbeille en erreur." not in lines[-1][1]
        assert result.rc == (2 if in_error else 0) and result.out == b""
        assert lines[0] == (False, start_text(build.target(base / "target")))
        assert not lines[-1][0] and " corbeille" in lines[-1][1] and lines[-1][1].endswith(
            ("supprimé", "supprimés"))
        assert swaps > 0, "the race did not happen"
        (build.docs / build.day_log(result).name).unlink()


def make_deep(root, depth, name, bin_files=3):
    """A chain of `depth` folders named `name` with a bin at its bottom,
    made through descriptors: its paths go far beyond what one path can say."""
    os.makedirs(root, exist_ok=True)
    fd = os.open(root, os.O_RDONLY)
    try:
        for _ in range(depth):
            os.mkdir(name, dir_fd=fd)
            inner = os.open(name, os.O_RDONLY, dir_fd=fd)
            os.close(fd)
            fd = inner
        os.mkdir("$RECYCLE.BIN", dir_fd=fd)
        bin_fd = os.open("$RECYCLE.BIN", os.O_RDONLY, dir_fd=fd)
        os.setxattr(bin_fd, "user.DOSATTRIB", b"0x16")
        os.mkdir("S-1", dir_fd=bin_fd)
        user = os.open("S-1", os.O_RDONLY, dir_fd=bin_fd)
        for i in range(bin_files):
            os.close(os.open(f"$R{i}", os.O_CREAT | os.O_WRONLY, dir_fd=user))
        os.close(user)
        os.close(bin_fd)
    finally:
        os.close(fd)


def bin_at_bottom_is_empty(root, depth, name):
    fd = os.open(root, os.O_RDONLY)
    try:
        for _ in range(depth):
            inner = os.open(name, os.O_RDONLY, dir_fd=fd)
            os.close(fd)
            fd = inner
        return os.listdir(os.open("$RECYCLE.BIN", os.O_RDONLY, dir_fd=fd)) == []
    finally:
        os.close(fd)


def test_a_tree_deeper_than_any_stack(build, scratch):
    if build.windows:
        # Wine resolves every path afresh, component by component: a deep
        # chain of short names takes minutes there. Long names reach Wine's
        # path limit (about 4,060 bytes of the Linux path) in a few levels.
        depth, name = (3800 - len(str(scratch))) // 201, "n" * 200
    else:
        depth, name = 10000, "d"
    make_deep(scratch / "t", depth, name)
    result = build.sweep(scratch / "t")
    assert result.rc == 0
    assert texts(build.log_lines(result))[1:] == [(False, summary_text(1, 0, 0, 3))]
    assert bin_at_bottom_is_empty(scratch / "t", depth, name)


def test_what_the_system_cannot_reach_costs_a_warning_and_the_walk_goes_on(build, scratch):
    """Natively: more levels than the descriptors allowed; under Wine: a path
    longer than Wine takes. Either way the bins beside are still emptied."""
    if build.windows:
        depth, name, wrap = (4600 - len(str(scratch))) // 201, "n" * 200, ()
    else:
        depth, name, wrap = 400, "d", ("prlimit", "--nofile=128")
    make_deep(scratch / "t" / "a-deep", depth, name)
    make_tree(scratch / "t", {"b-shallow": {"$RECYCLE.BIN": Bin({"x.txt": b"x"})}})
    result = build.sweep(scratch / "t", wrap=wrap)
    assert result.rc == 0
    lines = texts(build.log_lines(result))
    warnings = [text for warning, text in lines if warning]
    assert len(warnings) == 1, lines
    assert warnings[0].startswith(cannot_list_text(build.shown(scratch / "t", "a-deep", name), "")[:-2])
    if not build.windows:
        assert warnings[0].endswith('" Trop de fichiers ouverts')
    assert lines[-1] == (False, summary_text(1, 0, 0, 1))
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
