"""Fixtures of the end-to-end tests: the two builds of binsweep, each run with
a home and a Documents folder of the test's own, one Wine prefix for the
whole session (one for each worker of a parallel run), and the seed of a
random test."""

import contextlib
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import TIMEOUT, Build, Unprivileged, Wine, read_until, remove_tree  # noqa: E402


def _quiet(command, env, timeout):
    # wineserver -p keeps the output pipes it inherits: it must get none.
    return subprocess.run(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, timeout=timeout)


BUILDS = ["native", "windows"]


def pytest_configure(config):
    config.addinivalue_line("markers", "xdist_group(name): tests that pytest-xdist runs on one worker")


def pytest_addoption(parser):
    parser.addoption("--build", action="append", choices=BUILDS,
                     help="run the cases of this build only (may be repeated; default: both)")


def pytest_collection_modifyitems(config, items):
    chosen = config.getoption("--build", default=None)
    if not chosen:
        return
    kept, dropped = [], []
    for item in items:
        params = getattr(item, "callspec", None)
        kind = params.params.get("build") if params else None
        (dropped if kind is not None and kind not in chosen else kept).append(item)
    if dropped:
        config.hook.pytest_deselected(items=dropped)
        items[:] = kept


SEED_VARIABLE = "BINSWEEP_TEST_SEED"


@pytest.fixture
def test_seed(request):
    """The seed of a random test: BINSWEEP_TEST_SEED's value, else a new one;
    a failure names it, so that the same draws can be made again."""
    given = os.environ.get(SEED_VARIABLE)
    seed = int(given) if given else random.randrange(1 << 30)
    request.node.binsweep_seed = seed
    return seed


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    report = (yield).get_result()
    seed = getattr(item, "binsweep_seed", None)
    if seed is not None and report.failed:
        report.sections.append(("seed", f"{SEED_VARIABLE}={seed} makes this test's draws again"))


def _copy_prefix(source, destination):
    """A prefix of its own for a worker of a parallel run: the Documents link
    and the registry copied, Windows' own files (most of the prefix, which
    Wine only reads) linked."""
    source = Path(source)
    if not (source / "system.reg").exists():
        raise AssertionError(f"{source} has no registry on disk yet: stop its server (wineserver -k) first")
    windows = source / "drive_c" / "windows"
    shutil.copytree(source, destination, symlinks=True,
                    ignore=lambda folder, names: ["windows"] if Path(folder) == windows.parent else [])
    subprocess.run(["cp", "-al", os.fspath(windows), os.path.join(destination, "drive_c", "windows")],
                   timeout=TIMEOUT).check_returncode()


def _server_and_boot(env, made):
    # The persistent server first, so that wineboot starts Wine's services
    # once under it and every run reuses them instead of starting (and
    # waiting for) its own; started by a test's run, they would keep its pipes.
    _quiet(["wineserver", "-p"], env, TIMEOUT).check_returncode()
    _quiet(["wineboot"] if made else ["wineboot", "-i"], env, 300).check_returncode()
    if not made:
        # The null display driver, as tools/run-tests sets it: the program's
        # hidden window is made at once, as on Windows, where the X11 driver
        # would wait for a display. The desktop started before it knows
        # nothing of it: the server and its services start again.
        _quiet(["wine", "reg", "add", r"HKCU\Software\Wine\Drivers", "/v", "Graphics", "/d", "null", "/f"],
               env, TIMEOUT).check_returncode()
        _quiet(["wineserver", "-k"], env, TIMEOUT)
        _quiet(["wineserver", "-w"], env, TIMEOUT)
        _quiet(["wineserver", "-p"], env, TIMEOUT).check_returncode()
        _quiet(["wineboot"], env, 300).check_returncode()


@contextlib.contextmanager
def _desktop_kept(wine):
    """Wine's desktop kept up by a hidden window for the session: ended, it
    would be started again by the next run that makes its window, and keep
    that run's output pipes open (see tests/helpers/keepdesktop.cpp)."""
    try:
        helper = wine.helper("keepdesktop")
    except AssertionError:  # no windows build: nothing makes windows
        yield
        return
    process = subprocess.Popen(["wine", helper], env=wine.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL)
    try:
        said = read_until(process.stdout.fileno(), b"", b"\n", time.time() + TIMEOUT)
        assert said.startswith(b"held"), f"keepdesktop could not make its window: {said!r}"
        yield
    finally:
        process.stdin.close()
        try:
            process.wait(TIMEOUT)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


@pytest.fixture(scope="session")
def wine_session():
    """The test command's prefix when WINEPREFIX is set, else one made here.
    The workers of a parallel run each take a copy of the given prefix: a
    prefix has one Documents folder, which each test points at its own."""
    given = os.environ.get("WINEPREFIX")
    worker = os.environ.get("PYTEST_XDIST_WORKER")
    if given and not worker:
        wine = Wine(given, owned=False)
        try:
            with _desktop_kept(wine):
                yield wine
        finally:
            wine.restore_documents()
        return
    work = tempfile.mkdtemp(prefix="bsw", dir="/tmp")
    env = dict(os.environ, WINEPREFIX=os.path.join(work, "p"), WINEDEBUG="-all", LANG="C.UTF-8")
    try:
        if given:
            _copy_prefix(given, env["WINEPREFIX"])
        else:
            os.mkdir(env["WINEPREFIX"])
        _server_and_boot(env, made=bool(given))
        wine = Wine(env["WINEPREFIX"], owned=True)
        with _desktop_kept(wine):
            yield wine
    finally:
        _quiet(["wineserver", "-k"], env, TIMEOUT)
        shutil.rmtree(work, ignore_errors=True)


@pytest.fixture(params=BUILDS)
def build(request, tmp_path):
    """One build, with an empty Documents folder in a home of this test's own."""
    home = tmp_path / "home"
    docs = home / "Documents"
    docs.mkdir(parents=True)
    if request.param == "windows":
        wine = request.getfixturevalue("wine_session")
        wine.point_documents(docs)
        yield Build("windows", home, docs, wine)
    else:
        yield Build("native", home, docs)


@pytest.fixture
def unprivileged():
    """A folder of user 65534's, for refusals that root never meets."""
    if os.geteuid() != 0 or shutil.which("setpriv") is None:
        pytest.skip("needs root and setpriv to run binsweep as user 65534")
    base = Path(tempfile.mkdtemp(prefix="bsn", dir="/tmp"))
    try:
        yield Unprivileged(base)
    finally:
        remove_tree(base)


@pytest.fixture
def unprivileged_when_native(request, build):
    """User 65534's folder for the native build; nothing for Wine."""
    return None if build.windows else request.getfixturevalue("unprivileged")


@pytest.fixture
def scratch():
    """A folder removed even when a test left it without permissions or with
    immutable files in it."""
    base = Path(tempfile.mkdtemp(prefix="bss", dir="/tmp"))
    try:
        yield base
    finally:
        remove_tree(base)

