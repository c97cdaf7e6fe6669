"""The guide and the manual page against what they describe: the paths the
Windows examples use exist once the ZIP is unpacked as the guide says, the
systemd units they give are valid, and the Samba value they explain marks a
bin for the program."""

import os
import re
import zipfile

import pytest

from packaging_support import REPO, need_tool, run

GUIDE = REPO / "docs" / "guide.md"
MANPAGE = REPO / "docs" / "binsweep.1"


def guide_text():
    return GUIDE.read_text(encoding="utf-8")


def manual_text():
    """The manual page's source with the escapes of its examples undone."""
    text = MANPAGE.read_text(encoding="utf-8")
    return text.replace("\\-", "-").replace("\\e", "\\")


def test_windows_examples_run_the_exe_that_unpacking_the_zip_gives(windows_zip):
    destinations = re.findall(r"Expand-Archive .*-DestinationPath (\S+)", guide_text())
    assert len(destinations) == 1, destinations
    with zipfile.ZipFile(windows_zip) as archive:
        unpacked = {destinations[0] + "\\" + name.replace("/", "\\") for name in archive.namelist()}
    for source, text in (("guide", guide_text()), ("manual page", manual_text())):
        programs = set(re.findall(r"[A-Z]:\\[^\s\"]*binsweep\.exe", text))
        assert programs, f"the {source} runs no binsweep.exe by its path"
        assert programs <= unpacked, f"the {source} runs {programs - unpacked}, the ZIP gives {unpacked}"
        tasks = re.findall(r'/TR "([^"\\]*(?:\\.[^"\\]*)*)', text)
        assert tasks and all(task.split(" ")[0] in unpacked for task in tasks), tasks


def systemd_units(text):
    """The service and the timer of a text, as the blocks that start with [Unit]."""
    blocks = re.findall(r"^(\[Unit\]\n.*?)(?:^```|^\.EE)", text, re.MULTILINE | re.DOTALL)
    services = [b for b in blocks if "[Service]" in b]
    timers = [b for b in blocks if "[Timer]" in b]
    assert len(services) == 1 and len(timers) == 1, blocks
    return services[0], timers[0]


@pytest.mark.parametrize("source", ["guide", "manual page"])
def test_systemd_units_wait_for_the_mount_and_verify(source, deb_root, tmp_path):
    need_tool("systemd-analyze")
    text = guide_text() if source == "guide" else manual_text()
    service, timer = systemd_units(text)
    target = re.search(r"^ExecStart=/usr/bin/binsweep /REP=(\S+) /Y$", service, re.MULTILINE)
    assert target, service
    # An unmounted share is an empty folder, swept as such: the run must wait for it.
    assert re.search(rf"^RequiresMountsFor={re.escape(target.group(1))}$", service, re.MULTILINE)
    assert re.search(r"^After=.*\blocal-fs\.target\b", service, re.MULTILINE)
    assert "systemctl daemon-reload" in text

    installed = str(deb_root / "usr/bin/binsweep")
    (tmp_path / "binsweep.service").write_text(service.replace("/usr/bin/binsweep", installed))
    (tmp_path / "binsweep.timer").write_text(timer)
    done = run(["systemd-analyze", "verify", tmp_path / "binsweep.service", tmp_path / "binsweep.timer"],
               timeout=60)
    assert (done.returncode, done.stderr.decode(), done.stdout.decode()) == (0, "", "")


def test_the_samba_value_the_guide_explains_marks_a_bin(deb_root, tmp_path):
    values = re.findall(r"^user\.DOSATTRIB=0x([0-9a-f]+)$", guide_text(), re.MULTILINE)
    assert len(values) == 1, values
    value = bytes.fromhex(values[0])
    assert value[2:4] == b"\x05\x00" and value[12] == 0x16, "the bytes the guide reads"

    bin_folder = tmp_path / "Eleves" / "alice" / "$RECYCLE.BIN"
    bin_folder.mkdir(parents=True)
    try:
        os.setxattr(bin_folder, "user.DOSATTRIB", value)
    except OSError as error:
        pytest.skip(f"no user extended attributes here: {error}")
    (bin_folder / "$RA1B2C3.txt").write_text("brouillon")
    home = tmp_path / "home"
    (home / "Documents").mkdir(parents=True)
    done = run([deb_root / "usr/bin/binsweep", f"/REP={tmp_path / 'Eleves'}", "/Y"],
               env={"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", "HOME": str(home)}, timeout=60)
    assert (done.returncode, done.stdout, done.stderr) == (0, b"", b"")
    assert sorted(p.name for p in bin_folder.iterdir()) == []
