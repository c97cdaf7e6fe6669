"""Helpers of the package checks: the package builds, the packages that
tools/package makes from them, and the tools the checks use."""

import shutil
import subprocess
import sys
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
PACKAGE_BUILDS = REPO / "build" / "package"
NATIVE_BUILD = PACKAGE_BUILDS / "native"
WINDOWS_BUILD = PACKAGE_BUILDS / "windows"
PACKAGES = REPO / "build" / "packages"

# What tools/package needs; without one of them it would install it.
BUILD_TOOLS = ["cmake", "ninja", "g++", "x86_64-w64-mingw32-g++-posix", "dpkg-shlibdeps", "gzip"]

# The program's own texts, for the checks of what it prints.
sys.path.insert(0, str(REPO / "tests"))
import program_texts  # noqa: E402,F401


def run(command, **options):
    """Runs a tool to its end (never on our standard input), its output captured."""
    options.setdefault("timeout", 300)
    options.setdefault("stdin", subprocess.DEVNULL)
    options.setdefault("capture_output", True)
    return subprocess.run([str(part) for part in command], **options)


def need_tool(name):
    path = shutil.which(name)
    if path is None:
        pytest.skip(f"{name} is not installed")
    return path


def make_packages():
    """Runs tools/package, as a release would, and returns its output folder."""
    for tool in BUILD_TOOLS:
        need_tool(tool)
    done = run([REPO / "tools" / "package"], cwd=REPO, timeout=900)
    assert done.returncode == 0, done.stdout.decode() + done.stderr.decode()
    return PACKAGES


def only(folder, pattern):
    found = sorted(folder.glob(pattern))
    assert len(found) == 1, f"tools/package made {found} for {pattern}"
    return found[0]
