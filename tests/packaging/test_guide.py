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
    destinations = re.findall(r'Expand-Archive .*-DestinationPath "([^"]+)"', guide_text())
    assert destinations == ["C:\\Program Files\\binsweep"], destinations
    with zipfile.ZipFile(windows_zip) as archive:
        unpacked = {destinations[0] + "\\" + name.replace("/", "\\") for name in archive.namelist()}
    for source, text in (("guide", guide_text()), ("manual page", manual_text())):
        programs = set(re.findall(r"[A-Z]:\\(?:[\w .-]+\\)*binsweep\.exe", text))
        assert programs, f"the {source} runs no binsweep.exe by its path"
        assert programs <= unpacked, f"the {source} runs {programs - unpacked}, the ZIP gives {unpacked}"
        # The program's path has a blank: /TR must quote it, or the task runs C:\Program.
        tasks = re.findall(r'/TR "([^"\\]*(?:\\.[^"\\]*)*)', text)
        quoted = [re.match(r'\\"([^"\\]*(?:\\[^"][^"\\]*)*)\\" ', task) for task in tasks]
        assert tasks and all(q and q.group(1) in unpacked for q in quoted), tasks


ENABLE_THE_TIMER = "systemctl enable --now binsweep@$(systemd-escape -p /srv/eleves).timer"


@pytest.mark.parametrize("source", ["guide", "manual page"])
def test_nightly_runs_use_the_packaged_units(source):
    text = guide_text() if source == "guide" else manual_text()
    assert ENABLE_THE_TIMER in text
    # No unit of its own to copy by hand: the package's are the only ones.
    assert not re.search(r"^\[(Unit|Service)\]$", text, re.MULTILINE)
    assert "binsweep.service" not in text and "binsweep.timer" not in text


def test_packaged_units_verify(deb_root, tmp_path):
    need_tool("systemd-analyze")
    units = deb_root / "usr/lib/systemd/system"
    installed = str(deb_root / "usr/bin/binsweep")
    for kind in ("service", "timer"):
        text = (units / f"binsweep@.{kind}").read_text(encoding="utf-8")
        (tmp_path / f"binsweep@srv-eleves.{kind}").write_text(text.replace("/usr/bin/binsweep", installed))
    # The manual page is not installed here: the fresh Debian checks Documentation= too.
    done = run(["systemd-analyze", "verify", "--man=no", tmp_path / "binsweep@srv-eleves.service",
                tmp_path / "binsweep@srv-eleves.timer"], timeout=60)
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


def test_icacls_over_pupils_folders_changes_links_not_their_targets():
    # Without /L, icacls /T changes the target of every symbolic link it meets.
    lines = re.findall(r"^\s*icacls .*$", guide_text(), re.MULTILINE)
    recursive = [line for line in lines if re.search(r"\s/T(\s|$)", line, re.IGNORECASE)]
    assert recursive, lines
    assert [line for line in recursive if not re.search(r"\s/L(\s|$)", line, re.IGNORECASE)] == []
