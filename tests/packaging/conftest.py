"""Fixtures of the package checks: the packages are made once per session,
with cpack, from the presets' build folders into a temporary folder."""

import re

import pytest

from packaging_support import (NATIVE_BUILD, REPO, WINDOWS_BUILD, make_packages, need_build,
                               need_tool, run)


@pytest.fixture(scope="session")
def project_version():
    text = (REPO / "CMakeLists.txt").read_text()
    match = re.search(r"project\(\s*binsweep\s+VERSION\s+([0-9.]+)", text)
    assert match, "no project version in CMakeLists.txt"
    return match.group(1)


@pytest.fixture(scope="session")
def linux_packages(tmp_path_factory):
    need_build(NATIVE_BUILD, "binsweep")
    need_tool("dpkg-deb")
    need_tool("dpkg-shlibdeps")
    return make_packages(NATIVE_BUILD, tmp_path_factory.mktemp("linux-packages"))


@pytest.fixture(scope="session")
def deb(linux_packages):
    found = sorted(linux_packages.glob("*.deb"))
    assert len(found) == 1, f"cpack made {found}"
    return found[0]


@pytest.fixture(scope="session")
def tarball(linux_packages):
    found = sorted(linux_packages.glob("*.tar.gz"))
    assert len(found) == 1, f"cpack made {found}"
    return found[0]


@pytest.fixture(scope="session")
def deb_root(deb, tmp_path_factory):
    """The .deb unpacked into a temporary root, as dpkg would lay it out."""
    root = tmp_path_factory.mktemp("deb-root")
    done = run(["dpkg-deb", "-x", deb, root])
    assert done.returncode == 0, done.stderr.decode()
    return root


@pytest.fixture(scope="session")
def windows_zip(tmp_path_factory):
    need_build(WINDOWS_BUILD, "binsweep.exe")
    folder = make_packages(WINDOWS_BUILD, tmp_path_factory.mktemp("windows-packages"))
    found = sorted(folder.glob("*.zip"))
    assert len(found) == 1, f"cpack made {found}"
    return found[0]
