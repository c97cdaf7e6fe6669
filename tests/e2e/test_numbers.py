"""Folders told apart by the numbers their file system gives them, where the
numbers tell nothing or are not the ones a listing gave: a shim loaded into
the run (LD_PRELOAD) changes what the kernel reports for the folders below
the target, for either build. Wine's server keeps the true numbers."""

import shutil
import subprocess
from pathlib import Path

import pytest

from harness import Bin, error_stream_text, fill, log_shown, make_tree, plural_mark, summary_text, texts

SHIM_SOURCE = Path(__file__).with_name("ino_shim.c")
PUPILS = ("p1", "p2", "p3")


@pytest.fixture(scope="session")
def shim(tmp_path_factory):
    compiler = shutil.which("cc") or shutil.which("gcc")
    if compiler is None:
        pytest.skip("no C compiler here to build the shim")
    library = tmp_path_factory.mktemp("shim") / "ino_shim.so"
    subprocess.run([compiler, "-shared", "-fPIC", "-O1", str(SHIM_SOURCE), "-o", str(library), "-ldl"],
                   check=True, timeout=60)
    return library


@pytest.fixture(params=["1", "4"], ids=lambda n: f"{n}-workers")
def workers(request):
    return [f"/PARALLELE={request.param}"]


def pupils_tree(root):
    make_tree(root, {p: {"$RECYCLE.BIN": Bin({"S-1": {"dossier": {"f": b"x"}}})} for p in PUPILS})


def shimmed_sweep(build, shim, tree, mode, workers):
    if build.windows:
        # The server runs already, without the shim: only the program's own
        # process sees the numbers changed.
        subprocess.run(["wineserver", "-p"], env=build.environment(), timeout=60, check=False)
    return build.sweep(tree, *workers, env={"LD_PRELOAD": str(shim), "BINSWEEP_SHIM": mode,
                                            "BINSWEEP_SHIM_BELOW": str(tree)})


def test_folders_whose_numbers_tell_nothing_are_swept(build, scratch, shim, workers):
    """Every folder's number all ones, as a file system that cannot give
    unique ones reports (the Windows build sees it in FILE_ID_INFO too, widened)."""
    tree = scratch / "t"
    pupils_tree(tree)
    result = shimmed_sweep(build, shim, tree, "handle-allones", workers)
    assert result.rc == 0, result.err
    assert texts(build.log_lines(result))[1:] == [(False, summary_text(3, 0, 0, 3))]
    for pupil in PUPILS:
        assert list((tree / pupil / "$RECYCLE.BIN").iterdir()) == []


def test_folders_whose_listed_numbers_are_not_theirs_are_refused(build, scratch, shim, workers):
    if not build.windows:
        pytest.skip("Linux listings give no numbers to compare: the walk checks a folder with fstatat, "
                    "where this shim would make every one look moved; the double shows the Windows rules")
    tree = scratch / "t"
    pupils_tree(tree)
    result = shimmed_sweep(build, shim, tree, "listing", workers)
    assert result.rc == 2, result.err
    lines = texts(build.log_lines(result))
    refused = [(True, fill("NotTheListedFolder", path=build.shown(tree / pupil))) for pupil in PUPILS]
    assert sorted(lines[1:-1]) == sorted(refused)
    assert lines[-1] == (False, summary_text(0, 0, 0, 0))
    for pupil in PUPILS:
        assert (tree / pupil / "$RECYCLE.BIN" / "S-1" / "dossier" / "f").exists()
    report = fill("FoldersRefusedReport", n="3", s=plural_mark(3), path=log_shown(build, build.day_log(result)))
    assert build.lines(error_stream_text(report)) == result.err
