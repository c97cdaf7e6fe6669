"""What Debian asks of the .deb beyond its files: the licence in its
machine-readable form, the changelog, a hardened binary, and lintian's
verdict."""

import os
import re
import shlex

import pytest

from packaging_support import NATIVE_BUILD, REPO, WINDOWS_BUILD, need_tool, run
from test_packaging import check_debian_gzip, deb_fields, elf_section_names

DOCS = "usr/share/doc/binsweep"


def paragraphs(text):
    """The paragraphs of a Debian control-style file, as {field: value} with
    continuation lines kept (without their leading blank)."""
    found = []
    for block in re.split(r"\n\s*\n", text.strip()):
        fields, name = {}, None
        for line in block.splitlines():
            if line[:1] == " " and name:
                fields[name] += "\n" + line[1:]
            else:
                name, _, value = line.partition(":")
                fields[name] = value.strip()
        found.append(fields)
    return found


def test_copyright_is_the_licence_in_debian_machine_readable_form(deb_root):
    header, files = paragraphs((deb_root / DOCS / "copyright").read_text(encoding="utf-8"))
    assert header["Format"] == "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
    assert header["Upstream-Name"] == "binsweep"
    assert files["Files"] == "*"
    assert files["Copyright"] == "2026 the binsweep contributors"

    licence = (REPO / "LICENSE").read_text(encoding="utf-8")
    assert licence.startswith("MIT License\n")
    assert "Copyright (c) 2026 the binsweep contributors\n" in licence
    name, _, body = files["License"].partition("\n")
    assert name == "Expat"  # Debian's name for the MIT licence
    notice = licence[licence.index("Permission is hereby granted"):].strip()
    assert body.replace("\n.\n", "\n\n") == notice


def test_changelog_names_the_package_and_its_version(deb, deb_root):
    need_tool("dpkg-parsechangelog")
    text = check_debian_gzip((deb_root / DOCS / "changelog.Debian.gz").read_bytes())
    # A native package would keep it as changelog.gz: this one has a revision.
    assert not (deb_root / DOCS / "changelog.gz").exists()
    parsed = run(["dpkg-parsechangelog", "-l-"], input=text, stdin=None)
    assert parsed.returncode == 0, parsed.stderr.decode()
    fields = paragraphs(parsed.stdout.decode("utf-8"))[0]
    assert fields["Source"] == "binsweep"
    assert fields["Version"] == deb_fields(deb)["Version"]
    assert re.fullmatch(r"[^<>\n]+ <[^@\s<>]+@[^@\s<>]+>", fields["Maintainer"]), fields["Maintainer"]


def test_lintian_reports_nothing(deb):
    # Information tags too: this lintian files the missing hardening there.
    need_tool("lintian")
    done = run(["lintian", "--display-info", "--fail-on", "error,warning,info", "--tag-display-limit", "0",
                deb], timeout=600)
    tags = [line for line in done.stdout.decode().splitlines() if re.match(r"[EWI]: ", line)]
    assert tags == []
    assert done.returncode == 0, done.stdout.decode() + done.stderr.decode()


def readelf(binary, *options):
    need_tool("readelf")
    done = run(["readelf", "--wide", *options, binary])
    assert done.returncode == 0, done.stderr.decode()
    return done.stdout.decode()


def test_deb_binary_is_hardened(deb_root):
    binary = deb_root / "usr/bin/binsweep"
    assert re.search(r"Type:\s+DYN ", readelf(binary, "--file-header")), "not position-independent"
    assert "GNU_RELRO" in readelf(binary, "--program-headers"), "no RELRO segment"
    dynamic = readelf(binary, "--dynamic")
    assert re.search(r"\(FLAGS_1\)\s+Flags:.*\bPIE\b", dynamic), "not linked as PIE"
    assert re.search(r"\(FLAGS\)\s+BIND_NOW|\(FLAGS_1\)\s+Flags:.*\bNOW\b", dynamic), "no bind-now"
    assert "__stack_chk_fail" in readelf(binary, "--dyn-syms"), "no stack protector"
    sections = elf_section_names(binary)
    assert not {".comment", ".note"} & sections, "sections Debian strips are left"


def compile_commands(build):
    need_tool("ninja")
    done = run(["ninja", "-C", build, "-t", "commands", "binsweep"])
    assert done.returncode == 0, done.stderr.decode()
    return [shlex.split(line) for line in done.stdout.decode().splitlines()
            if " -c " in line and ".cpp" in line]


@pytest.mark.parametrize("build", [NATIVE_BUILD, WINDOWS_BUILD], ids=["native", "windows"])
def test_package_build_compiles_fortified_with_a_stack_protector(packages, build):
    # Fortification leaves no mark in a binary whose calls are all proven safe:
    # the flags themselves are checked, on both package builds.
    commands = compile_commands(build)
    assert commands, f"no compile command for binsweep in {build}"
    for command in commands:
        source = command[-1]
        levels = [flag for flag in command if re.fullmatch(r"-O[0-9s]?", flag)]
        assert levels and levels[-1] == "-O2", f"{source}: optimisation {levels}"
        fortify = [flag for flag in command if "_FORTIFY_SOURCE" in flag]
        assert fortify and fortify[-1] == "-D_FORTIFY_SOURCE=2", f"{source}: {fortify}"
        assert "-fstack-protector-strong" in command, source


def syscall_group(name):
    """The system calls of a systemd group, its nested groups expanded."""
    done = run(["systemd-analyze", "syscall-filter", name])
    assert done.returncode == 0, done.stderr.decode()
    calls = set()
    for line in done.stdout.decode().splitlines()[1:]:
        word = line.strip()
        if word.startswith("@"):
            calls |= syscall_group(word)
        elif word and not word.startswith("#"):
            calls.add(word)
    return calls


def test_the_services_sandbox_lets_every_kind_of_run_through(deb_root, tmp_path):
    # The unit's filter and restrictions, against the calls the packaged binary makes.
    need_tool("strace")
    need_tool("systemd-analyze")
    service = (deb_root / "usr/lib/systemd/system/binsweep@.service").read_text(encoding="utf-8")
    allowed = set()
    for rule in re.findall(r"^SystemCallFilter=(.*)$", service, re.MULTILINE):
        deny = rule.startswith("~")
        names = set().union(*(syscall_group(n) if n.startswith("@") else {n} for n in rule.lstrip("~").split()))
        allowed = allowed - names if deny else allowed | names
    assert re.search(r"^RestrictAddressFamilies=none$", service, re.MULTILINE)
    assert re.search(r"^ProcSubset=pid$", service, re.MULTILINE)

    logs = tmp_path / "logs"
    logs.mkdir()
    for options in (["/Y"], ["/Y", "/L"], ["/Y", "/AGE=1"], ["/Y", "/PARALLELE=1"]):
        target = tmp_path / "Eleves"
        bin_folder = target / "alice" / "$RECYCLE.BIN"
        (bin_folder / "S-1-5-21-1001" / "$RK4T2QF").mkdir(parents=True, exist_ok=True)
        try:
            os.setxattr(bin_folder, "user.DOSATTRIB", bytes.fromhex("0000050005000000110000001600000000803ed5deb19d01"))
        except OSError as error:
            pytest.skip(f"no user extended attributes here: {error}")
        (bin_folder / "S-1-5-21-1001" / "$RK4T2QF" / "photo.jpg").write_bytes(b"x")
        trace = tmp_path / "trace"
        done = run(["strace", "-f", "-qq", "-o", trace, deb_root / "usr/bin/binsweep", f"/REP={target}",
                    *options, f"/JOURNAL={logs}"], env={"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"})
        # A listing prints its lines on the console as well; any other run prints nothing.
        assert (done.returncode, done.stderr) == (0, b""), options
        assert (done.stdout != b"") == ("/L" in options), options
        lines = trace.read_text(errors="replace").splitlines()
        calls = {match.group(1) for line in lines if (match := re.match(r"\d+ +([a-z_0-9]+)\(", line))}
        assert calls and calls - allowed == set(), options
        assert "socket" not in calls, options
        proc = set(re.findall(r'"(/proc/[^"]*)"', "\n".join(lines)))
        assert {path for path in proc if not re.match(r"/proc/(self|thread-self|\d+)/", path)} == set(), options
