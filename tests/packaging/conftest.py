"""Fixtures of the package checks: tools/package is run once per session and
its packages are checked where it left them, in build/packages."""

import re
from pathlib import Path

import pytest

from packaging_support import REPO, make_packages, only, run


@pytest.fixture(scope="session")
def project_version():
    text = (REPO / "CMakeLists.txt").read_text()
    match = re.search(r"project\(\s*binsweep\s+VERSION\s+([0-9.]+)", text)
    assert match, "no project version in CMakeLists.txt"
    return match.group(1)


@pytest.fixture(scope="session")
def debian_version(project_version):
    # The project's version and the revision of its Debian packaging.
    return f"{project_version}-1"


@pytest.fixture(scope="session")
def packages():
    return make_packages()


@pytest.fixture(scope="session")
def deb(packages):
    return only(packages, "*.deb")


@pytest.fixture(scope="session")
def tarball(packages):
    return only(packages, "*.tar.gz")


@pytest.fixture(scope="session")
def windows_zip(packages):
    return only(packages, "*.zip")


@pytest.fixture(scope="session")
def deb_root(deb, tmp_path_factory):
    """The .deb unpacked into a temporary root, as dpkg would lay it out."""
    root = tmp_path_factory.mktemp("deb-root")
    done = run(["dpkg-deb", "-x", deb, root])
    assert done.returncode == 0, done.stderr.decode()
    return root


def pytest_configure(config):
    config.addinivalue_line("markers", "xdist_group(name): tests that pytest-xdist runs on one worker")


def pytest_collection_modifyitems(items):
    # The tests of tools/demo share its build, the others tools/package's: a
    # parallel run (pytest-xdist, --dist loadgroup) keeps each set on one
    # worker, one test after another.
    here = Path(__file__).resolve().parent
    for item in items:
        path = Path(item.fspath).resolve()
        if here in path.parents:
            item.add_marker(pytest.mark.xdist_group("demo" if path.name == "test_demo.py" else "packages"))
