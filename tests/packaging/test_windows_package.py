"""The packaged binsweep.exe, hardened as shipped, starts under Wine."""

import os
import shutil
import zipfile

import pytest

from packaging_support import program_texts, run


def test_packaged_exe_prints_its_usage_under_wine(windows_zip, tmp_path):
    if shutil.which("wine") is None:
        pytest.skip("wine is not installed")
    if not os.environ.get("WINEPREFIX"):
        pytest.skip("needs a prepared Wine prefix in WINEPREFIX (tools/run-tests makes one)")
    with zipfile.ZipFile(windows_zip) as archive:
        archive.extract("binsweep.exe", tmp_path)
    environment = dict(os.environ, WINEDEBUG="-all", LANG="C.UTF-8")
    done = run(["wine", tmp_path / "binsweep.exe", "/?"], env=environment, timeout=120)
    assert done.returncode == 0, done.stderr.decode(errors="replace")
    # Windows 1252 is Wine's ANSI code page when the output is redirected.
    usage = "\r\n".join(program_texts.usage_lines("binsweep.exe")).encode("cp1252")
    assert done.stdout == usage
