"""The packages, the installed layout, the manual page and the identity of
the Windows executable."""

import gzip
import os
import re
import stat
import struct
import tarfile
import xml.etree.ElementTree as ElementTree
import zipfile
from pathlib import PurePosixPath

import pytest

from packaging_support import NATIVE_BUILD, REPO, WINDOWS_BUILD, need_tool, program_texts, run
from pe_image import RT_MANIFEST, RT_VERSION, PeImage, read_version_info

GUIDE = REPO / "docs" / "guide.md"
MANPAGE = REPO / "docs" / "binsweep.1"
LICENSE = REPO / "LICENSE"

# What an installation holds, relative to its prefix.
LINUX_FILES = {
    "bin/binsweep": 0o755,
    "share/man/man1/binsweep.1.gz": 0o644,
    "share/doc/binsweep/guide.md": 0o644,
    "share/doc/binsweep/copyright": 0o644,
    "share/doc/binsweep/changelog.Debian.gz": 0o644,
    "share/lintian/overrides/binsweep": 0o644,
    "share/doc/binsweep/examples/binsweep-tmpfiles.conf": 0o644,
    "lib/systemd/system/binsweep@.service": 0o644,
    "lib/systemd/system/binsweep@.timer": 0o644,
}

# The installed program's usage: its lines, the last one without a line end.
USAGE = "\n".join(program_texts.usage_lines("binsweep")).encode("utf-8")

# Windows 10 and Windows 11 share this compatibility identifier.
WINDOWS_10_11 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "shell32.dll", "advapi32.dll", "user32.dll",
               "ntdll.dll", "ole32.dll", "shlwapi.dll", "ucrtbase.dll", "bcrypt.dll"}


def files_below(root):
    """{relative path: permission bits} of the regular files under root."""
    return {p.relative_to(root).as_posix(): stat.S_IMODE(p.lstat().st_mode)
            for p in root.rglob("*") if p.is_file() and not p.is_symlink()}


def elf_section_names(path):
    data = path.read_bytes()
    assert data[:4] == b"\x7fELF" and data[4] == 2 and data[5] == 1, "not a 64-bit little-endian ELF"
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x3A)
    headers = [struct.unpack_from("<IIQQQQ", data, shoff + i * shentsize) for i in range(shnum)]
    strings_at, strings_size = headers[shstrndx][4], headers[shstrndx][5]
    strings = data[strings_at:strings_at + strings_size]
    return {strings[h[0]:strings.index(b"\0", h[0])].decode() for h in headers}


def check_debian_gzip(compressed: bytes):
    """Highest compression, no stored name and no time stamp: what Debian
    asks for. Returns the content."""
    assert compressed[:3] == b"\x1f\x8b\x08"
    flags, mtime, extra = compressed[3], struct.unpack_from("<I", compressed, 4)[0], compressed[8]
    assert flags & 0x08 == 0, "the original file name is stored"
    assert mtime == 0, "a time stamp is stored"
    assert extra == 2, "not compressed at the highest level"
    return gzip.decompress(compressed)


# ---- The Linux packages ---------------------------------------------------------------------------

def deb_fields(deb):
    done = run(["dpkg-deb", "-f", deb])
    assert done.returncode == 0, done.stderr.decode()
    fields, name = {}, None
    for line in done.stdout.decode("utf-8").splitlines():
        if line[:1] in (" ", "\t") and name:
            fields[name] += "\n" + line.strip()
        else:
            name, _, value = line.partition(":")
            fields[name] = value.strip()
    return fields


def test_deb_metadata(deb, debian_version):
    fields = deb_fields(deb)
    architecture = run(["dpkg", "--print-architecture"]).stdout.decode().strip()
    assert fields["Package"] == "binsweep"
    assert fields["Version"] == debian_version
    assert fields["Architecture"] == architecture
    assert deb.name == f"binsweep_{debian_version}_{architecture}.deb"
    assert fields["Section"] == "admin"
    assert fields["Priority"] == "optional"
    assert re.fullmatch(r"[^<>\n]+ <[^@\s<>]+@[^@\s<>]+>", fields["Maintainer"]), fields["Maintainer"]
    summary, _, long_description = fields["Description"].partition("\n")
    assert summary and len(summary) <= 80
    assert "$RECYCLE.BIN" in long_description
    assert int(fields["Installed-Size"]) > 0


def test_deb_depends_on_every_library_the_binary_links(deb, deb_root):
    # Each shared library the program loads must come from a package it names.
    depends = {re.split(r"[\s(]", item.strip())[0] for item in deb_fields(deb).get("Depends", "").split(",")}
    binary = deb_root / "usr/bin/binsweep"
    need_tool("ldd")
    linked = re.findall(r"=> (/\S+)", run(["ldd", binary]).stdout.decode())
    assert any("libstdc++" in path for path in linked) and any("libc.so" in path for path in linked)
    for library in linked:
        owner = run(["dpkg", "-S", library])
        if owner.returncode != 0:  # a usr-merged system knows the /usr/lib path only, or the /lib one
            other = library[4:] if library.startswith("/usr/") else "/usr" + library
            owner = run(["dpkg", "-S", other])
        assert owner.returncode == 0, f"no package owns {library}"
        package = owner.stdout.decode().split(":")[0]
        assert package in depends, f"{library} comes from {package}, which Depends ({depends}) lacks"


def test_deb_lays_out_the_program_its_manual_page_and_the_guide(deb, deb_root):
    listing = run(["dpkg-deb", "-c", deb]).stdout.decode().splitlines()
    owners = {line.split()[1] for line in listing}
    assert owners == {"root/root"}
    assert files_below(deb_root) == {"usr/" + path: mode for path, mode in LINUX_FILES.items()}
    folders = [p for p in deb_root.rglob("*") if p.is_dir()]
    assert all(stat.S_IMODE(p.stat().st_mode) == 0o755 for p in folders)

    assert (deb_root / "usr/share/doc/binsweep/guide.md").read_bytes() == GUIDE.read_bytes()
    manual = check_debian_gzip((deb_root / "usr/share/man/man1/binsweep.1.gz").read_bytes())
    assert manual == MANPAGE.read_bytes()
    assert ".symtab" not in elf_section_names(deb_root / "usr/bin/binsweep"), "binary not stripped"


@pytest.mark.parametrize("arguments", [[], ["/?"]], ids=["no-argument", "question-mark"])
def test_installed_binary_prints_its_usage(deb_root, tmp_path, arguments):
    # Standard input closed, as under a scheduler: the wait for Enter ends at once.
    environment = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", "HOME": str(tmp_path)}
    done = run(["/bin/sh", "-c", 'exec "$0" "$@" <&-', deb_root / "usr/bin/binsweep", *arguments],
               env=environment, timeout=30)
    assert done.stdout == USAGE
    assert done.stderr == b""
    assert done.returncode == 0


def test_install_and_tarball_lay_out_the_same_files_as_the_deb(deb_root, tarball, tmp_path):
    prefix = tmp_path / "prefix"
    done = run(["cmake", "--install", NATIVE_BUILD, "--prefix", prefix])
    assert done.returncode == 0, done.stdout.decode() + done.stderr.decode()
    assert files_below(prefix) == LINUX_FILES
    for path in LINUX_FILES:
        if not path.startswith("bin/"):
            assert (prefix / path).read_bytes() == (deb_root / "usr" / path).read_bytes(), path

    with tarfile.open(tarball) as archive:
        members = archive.getmembers()
        top = {PurePosixPath(m.name).parts[0] for m in members}
        assert top == {tarball.name[:-len(".tar.gz")]}
        files = {PurePosixPath(*PurePosixPath(m.name).parts[1:]).as_posix(): m.mode & 0o777
                 for m in members if m.isfile()}
        assert files == LINUX_FILES
        assert not [m.name for m in members if not (m.isfile() or m.isdir())]


# ---- The manual page ------------------------------------------------------------------------------

@pytest.mark.parametrize("installed", [False, True], ids=["source", "installed"])
def test_manual_page_renders_without_warnings(installed, request):
    need_tool("man")
    page = (request.getfixturevalue("deb_root") / "usr/share/man/man1/binsweep.1.gz"
            if installed else MANPAGE)
    environment = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8",
                   "MANWIDTH": "80", "MANPAGER": "cat", "PAGER": "cat"}
    done = run(["man", "--warnings", "-l", page], env=environment, timeout=60)
    assert done.returncode == 0
    assert done.stderr.decode() == ""
    text = done.stdout.decode("utf-8")
    for heading in ["NOM", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "FICHIERS", "CODE DE RETOUR",
                    "EXEMPLES", "VOIR AUSSI"]:
        assert re.search(rf"^{heading}$", text, re.MULTILINE), heading
    # The program's own message, accents and all, once the filling is undone.
    assert program_texts.TEXTS["NoDocumentsFolder"] in " ".join(text.split())


# ---- The Windows executable and its ZIP -----------------------------------------------------------

@pytest.fixture(scope="module")
def windows_exe(packages):
    return PeImage((WINDOWS_BUILD / "binsweep.exe").read_bytes())


def check_version_resource(image, project_version):
    numbers = tuple(int(n) for n in project_version.split("."))
    quad = numbers + (0,) * (4 - len(numbers))
    info = read_version_info(image.resource(RT_VERSION, 1))
    assert info["file_version"] == quad
    assert info["product_version"] == quad
    assert list(info["tables"]) == ["040C04B0"], "French strings in UTF-16"
    assert info["translations"] == [(0x040C, 1200)]
    strings = info["tables"]["040C04B0"]
    assert strings["ProductName"] == "binsweep"
    assert strings["FileVersion"] == ".".join(map(str, quad))
    assert strings["ProductVersion"] == project_version
    assert strings["OriginalFilename"] == "binsweep.exe"
    assert strings["FileDescription"].strip()
    assert strings["CompanyName"].strip() and strings["LegalCopyright"].strip()


def test_exe_carries_its_version_resource(windows_exe, project_version):
    check_version_resource(windows_exe, project_version)


def test_exe_embeds_its_manifest(windows_exe, project_version):
    manifest = ElementTree.fromstring(windows_exe.resource(RT_MANIFEST, 1))
    everything = list(manifest.iter())

    def named(local):
        return [e for e in everything if e.tag.rsplit("}", 1)[-1] == local]

    levels = named("requestedExecutionLevel")
    assert [e.get("level") for e in levels] == ["asInvoker"]
    assert [e.get("uiAccess") for e in levels] in (["false"], [None])
    assert WINDOWS_10_11 in {e.get("Id") for e in named("supportedOS")}
    # The code pages stay the system's: no UTF-8 forced on the console or the log.
    assert not named("activeCodePage")
    identity = named("assemblyIdentity")
    assert identity and identity[0].get("version", "").startswith(project_version)


def test_exe_needs_no_dll_beside_it(windows_exe):
    dlls = {name.lower() for name in windows_exe.imported_dlls()}
    assert "kernel32.dll" in dlls
    assert dlls <= SYSTEM_DLLS | {d for d in dlls if d.startswith("api-ms-win-")}, dlls


def test_zip_holds_the_exe_the_guide_and_the_licence_at_its_root(windows_zip, project_version):
    assert windows_zip.name == f"binsweep-{project_version}-windows-x64.zip"
    with zipfile.ZipFile(windows_zip) as archive:
        # No folder of its own: unpacked into a folder, binsweep.exe is in it.
        assert sorted(archive.namelist()) == ["LICENSE.txt", "binsweep.exe", "guide.md"]
        assert archive.read("guide.md") == GUIDE.read_bytes()
        assert archive.read("LICENSE.txt") == LICENSE.read_bytes()
        packed = PeImage(archive.read("binsweep.exe"))
    check_version_resource(packed, project_version)
    assert packed.resource(RT_MANIFEST, 1) == PeImage(
        (WINDOWS_BUILD / "binsweep.exe").read_bytes()).resource(RT_MANIFEST, 1)
