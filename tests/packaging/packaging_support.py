"""Helpers of the package checks: the build folders and the tools they use."""

import shutil
import subprocess
import sys
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
NATIVE_BUILD = REPO / "build" / "native"
WINDOWS_BUILD = REPO / "build" / "windows"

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


def need_build(build, product):
    if not (build / product).is_file() or not (build / "CPackConfig.cmake").is_file():
        pytest.fail(f"{build.relative_to(REPO)} holds no built {product} with its packaging "
                    f"configuration: build the preset first (tools/run-tests does)")


def make_packages(build, folder):
    need_tool("cpack")
    done = run(["cpack", "--config", build / "CPackConfig.cmake", "-B", folder], cwd=folder)
    assert done.returncode == 0, done.stdout.decode() + done.stderr.decode()
    return folder
