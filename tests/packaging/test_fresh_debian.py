"""The .deb on a fresh Debian: installed with the guide's command in a
throwaway root that debootstrap makes, where the manual page's examples
and the guide's Linux commands are run as root; then that system booted
with systemd-nspawn, where systemd itself runs the packaged units.

The root debootstrap makes is kept in build/debian-root between runs (each
test works on a copy of it); `rm -rf build/debian-root` makes it anew."""

import fcntl
import json
import os
import re
import shlex
import shutil
import stat
import subprocess
import time

import pytest

from packaging_support import REPO, need_tool, program_texts, run

GUIDE = REPO / "docs" / "guide.md"
MANPAGE = REPO / "docs" / "binsweep.1"
SUITE = "bookworm"
CACHE = REPO / "build" / "debian-root" / f"{SUITE}-minbase"
# A fresh Debian has systemd and the manual pages; minbase alone has neither.
DEBOOTSTRAP = ["debootstrap", "--variant=minbase", "--include=systemd,man-db", SUITE]

TARGET = "/srv/eleves"
SPACED_TARGET = "/srv/partage/Répertoire avec espaces"
HOME_TARGET = "/home/eleves"  # below ProtectHome=read-only, made writable by ReadWritePaths=
LOGS = "/var/log/binsweep"
# Hidden and system, as Samba 4 stores them (version 5).
DOSATTRIB = bytes.fromhex("0000050005000000110000001600000000803ed5deb19d01")

# What systemd-analyze security may still find open in the service, and why.
OPEN_IN_THE_SERVICE = {
    "User=/DynamicUser=": "root, to delete what the pupils own",
    "CapabilityBoundingSet=~CAP_(DAC_*|FOWNER|IPC_OWNER)": "the capabilities that deleting it takes",
    "PrivateUsers=": "a user namespace would map the pupils' files to nobody",
    "RootDirectory=/RootImage=": "the target is on the host's file system",
    "ProtectHome=": "read-only: a target below /home stays reachable",
    "DeviceAllow=": "the clock's device, read-only, that ProtectClock= leaves",
}
# The hardening the service asks for: each must be seen as set.
HARDENING = ["ProtectSystem=", "PrivateTmp=", "NoNewPrivileges=", "PrivateDevices=", "PrivateNetwork=",
             "PrivateMounts=", "ProtectKernelTunables=", "ProtectKernelModules=", "ProtectKernelLogs=",
             "ProtectControlGroups=", "ProtectClock=", "ProtectHostname=", "ProtectProc=", "ProcSubset=",
             "RestrictNamespaces=~user", "RestrictRealtime=", "RestrictSUIDSGID=", "LockPersonality=",
             "MemoryDenyWriteExecute=", "SystemCallArchitectures=", "SystemCallFilter=~@privileged",
             "SystemCallFilter=~@resources",
             "RestrictAddressFamilies=~AF_(INET|INET6)", "IPAddressDeny=", "CapabilityBoundingSet=~CAP_SYS_ADMIN",
             "UMask="]

# Guide commands the chroot does not run, and where they are run instead.
NOT_RUN = {
    "systemctl": "run in the booted system",
    "journalctl": "run in the booted system",
    "getfattr": "package attr, which the guide says to install",
    "apt install": "run by the fixture, which installs the package",
    "binsweep /REP=dossier [": "the options' synopsis, not a command: its brackets are no parameters",
}
LINUX_COMMANDS = {"binsweep", "apt", "systemctl", "systemd-escape", "systemd-analyze", "journalctl", "getfattr",
                  "grep", "cp", "mkdir"}


# ---- The throwaway root ---------------------------------------------------------------------------

def mounts_below(folder):
    with open("/proc/self/mounts", encoding="utf-8") as mounts:
        points = [line.split()[1].replace("\\040", " ") for line in mounts]
    return sorted((p for p in points if p == str(folder) or p.startswith(f"{folder}/")), reverse=True)


def remove_root(folder):
    # debootstrap mounts /proc and /sys in its target: never remove through them.
    for point in mounts_below(folder):
        run(["umount", "-l", point])
    if folder.exists():
        done = run(["rm", "-rf", "--one-file-system", folder], timeout=600)
        assert done.returncode == 0, done.stderr.decode()


def cached_debian_root():
    if os.geteuid() != 0:
        pytest.skip("a throwaway root needs root (debootstrap, chroot)")
    need_tool("debootstrap")
    need_tool("chroot")
    CACHE.parent.mkdir(parents=True, exist_ok=True)
    with open(CACHE.parent / "lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)  # one debootstrap for concurrent sessions
        if not (CACHE / "usr/bin/systemctl").exists():
            partial = CACHE.with_name(CACHE.name + ".partial")
            remove_root(partial)
            done = run([*DEBOOTSTRAP, partial], timeout=1800)
            left = mounts_below(partial)
            assert done.returncode == 0 and not left, (
                done.stdout.decode()[-3000:] + done.stderr.decode()[-3000:])
            partial.rename(CACHE)
    return CACHE


def in_root(root, command, stdin=b"", timeout=120):
    """Runs a shell command line in the root as root, with a login's environment,
    /proc mounted in a mount namespace of its own that ends with it."""
    need_tool("unshare")
    inside = ["chroot", root, "/usr/bin/env", "-i", "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
              "HOME=/root", "LANG=C.UTF-8", "/bin/sh", "-c", command]
    return run(["unshare", "--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                'mount -t proc proc "$0/proc" && exec "$@"', root, *inside],
               input=stdin, stdin=None, timeout=timeout)


def make_fresh_debian(deb, folder):
    """A copy of the cached root with the .deb installed by the guide's command."""
    root = folder / "root"
    done = run(["cp", "-a", cached_debian_root(), root], timeout=600)
    assert done.returncode == 0, done.stderr.decode()
    shutil.copy(deb, root / "root" / deb.name)
    command = re.search(r"^apt install \./(binsweep_VERSION-1_amd64\.deb)$", guide(), re.MULTILINE)
    assert command, "the guide installs the .deb with apt install ./…"
    done = in_root(root, f"cd /root && DEBIAN_FRONTEND=noninteractive apt install ./{deb.name}", timeout=300)
    assert done.returncode == 0, done.stdout.decode() + done.stderr.decode()
    return root


@pytest.fixture(scope="module")
def fresh_debian(deb, tmp_path_factory):
    folder = tmp_path_factory.mktemp("fresh-debian")
    try:
        yield make_fresh_debian(deb, folder)
    finally:
        remove_root(folder / "root")


@pytest.fixture
def another_fresh_debian(deb, tmp_path):
    try:
        yield make_fresh_debian(deb, tmp_path)
    finally:
        remove_root(tmp_path / "root")


def at(root, path):
    return root / path.lstrip("/")


def fill_bin(root, target=TARGET, pupil=None):
    """A pupil's bin with one deleted file; returns the bin's path on the host.
    With a pupil's uid, the bin is the pupil's and closed to everyone else."""
    bin_folder = at(root, target) / "alice" / "$RECYCLE.BIN"
    bin_folder.mkdir(parents=True, exist_ok=True)
    os.setxattr(bin_folder, "user.DOSATTRIB", DOSATTRIB)
    deleted = bin_folder / "S-1-5-21-1004336348-1177238915-682003330-1001" / "$RA1B2C3.txt"
    deleted.parent.mkdir(exist_ok=True)
    deleted.write_text("brouillon")
    if pupil is not None:
        for path, mode in ((bin_folder.parent, 0o1700), (bin_folder, 0o700), (deleted.parent, 0o500),
                           (deleted, 0o400)):
            os.chown(path, pupil, pupil)
            os.chmod(path, mode)
    return bin_folder


def day_log(folder):
    return folder / f"binsweep-{time.strftime('%Y%m%d')}.log"


def start_lines(log):
    text = log.read_bytes().decode("utf-8-sig") if log.exists() else ""
    return [line for line in text.split("\r\n") if " Vider les corbeilles " in line or " Lister sans " in line]


def guide():
    return GUIDE.read_text(encoding="utf-8")


def manual_examples():
    """The manual page's example lines, its escapes undone."""
    text = MANPAGE.read_text(encoding="utf-8")
    section = text[text.index(".SH EXEMPLES"):text.index(".SH \"VOIR AUSSI\"")]
    blocks = re.findall(r"^\.EX\n(.*?)^\.EE", section, re.MULTILINE | re.DOTALL)
    return [line.replace("\\-", "-").replace("\\e", "\\") for block in blocks for line in block.splitlines()]


def guide_commands():
    """The command lines of the guide's code blocks that Linux runs."""
    blocks = re.findall(r"^ *```\n(.*?)^ *```", guide(), re.MULTILINE | re.DOTALL)
    lines = [line.strip() for block in blocks for line in block.splitlines()]
    return [line for line in lines
            if line.split(" ")[0] in LINUX_COMMANDS and not re.search(r"[A-Z]:\\", line)]


# ---- The tests ------------------------------------------------------------------------------------

def test_the_package_makes_its_log_folder_and_enables_nothing(fresh_debian):
    logs = at(fresh_debian, LOGS)
    info = logs.stat()
    groups = dict(line.split(":")[0:3:2] for line in at(fresh_debian, "/etc/group").read_text().splitlines())
    assert stat.S_ISDIR(info.st_mode) and stat.S_IMODE(info.st_mode) == 0o750
    assert (info.st_uid, info.st_gid) == (0, int(groups["adm"]))
    for unit in ("binsweep@.service", "binsweep@.timer"):
        assert at(fresh_debian, f"/usr/lib/systemd/system/{unit}").is_file(), unit
    enabled = [p for p in at(fresh_debian, "/etc/systemd/system").rglob("binsweep*")]
    assert enabled == [], "the package enabled a unit"
    assert not at(fresh_debian, "/etc/tmpfiles.d/binsweep.conf").exists(), "the log rule is active"
    done = in_root(fresh_debian, "man -w binsweep")
    assert done.returncode == 0, done.stderr.decode()


def test_the_manual_pages_examples_work_right_after_installing(fresh_debian):
    examples = [line for line in manual_examples() if line.startswith("binsweep ")]
    assert len(examples) == 3, examples
    # Root has no Documents folder on a fresh Debian: the log goes to the package's folder.
    assert not at(fresh_debian, "/root/Documents").exists()
    log = day_log(at(fresh_debian, LOGS))
    for number, example in enumerate(examples, 1):
        bin_folder = fill_bin(fresh_debian)
        done = in_root(fresh_debian, example)
        # A listing prints its lines on the console as well; any other run prints nothing.
        assert (done.returncode, done.stderr) == (0, b""), example
        assert (done.stdout != b"") == ("/L" in example.split()), example
        assert len(start_lines(log)) == number, example
        emptied = [p.name for p in bin_folder.iterdir()] == []
        assert emptied == ("/L" not in example and "/AGE=" not in example), example


@pytest.mark.parametrize("documents, logs, where", [
    (True, True, "/root/Documents"),
    (False, True, LOGS),
    (False, False, None),
], ids=["documents-first", "var-log-without-documents", "neither"])
def test_the_log_goes_to_documents_else_to_var_log_binsweep(fresh_debian, documents, logs, where):
    aside = at(fresh_debian, LOGS + ".aside")
    documents_folder = at(fresh_debian, "/root/Documents")
    if documents:
        documents_folder.mkdir()
    if not logs:
        at(fresh_debian, LOGS).rename(aside)
    try:
        before = {folder: len(start_lines(day_log(at(fresh_debian, folder)))) for folder in ("/root/Documents", LOGS)}
        done = in_root(fresh_debian, f"binsweep /REP={TARGET} /Y")
        after = {folder: len(start_lines(day_log(at(fresh_debian, folder)))) for folder in ("/root/Documents", LOGS)}
    finally:
        if documents:
            shutil.rmtree(documents_folder)
        if not logs:
            aside.rename(at(fresh_debian, LOGS))
    if where is None:
        message = program_texts.TEXTS["NoDocumentsFolder"] + "\n"
        assert (done.returncode, done.stdout.decode()) == (1, message)
        assert after == before
    else:
        assert (done.returncode, done.stdout, done.stderr) == (0, b"", b"")
        assert {folder: after[folder] - before[folder] for folder in after} == {
            folder: int(folder == where) for folder in after}


def unit_text(root, name):
    return at(root, f"/usr/lib/systemd/system/{name}").read_text(encoding="utf-8")


@pytest.mark.parametrize("target", [TARGET, SPACED_TARGET], ids=["plain", "spaces"])
def test_the_units_verify_for_any_target(fresh_debian, target):
    need_tool("systemd-escape")
    at(fresh_debian, target).mkdir(parents=True, exist_ok=True)
    instance = in_root(fresh_debian, f"systemd-escape -p {shlex.quote(target)}").stdout.decode().strip()
    assert instance
    units = f"binsweep@{instance}.service binsweep@{instance}.timer"
    done = in_root(fresh_debian, f"systemd-analyze verify {shlex.quote(f'binsweep@{instance}.service')} "
                                 f"{shlex.quote(f'binsweep@{instance}.timer')}")
    assert (done.returncode, done.stdout.decode(), done.stderr.decode()) == (0, "", ""), units


def test_the_service_is_hardened_as_systemd_analyze_security_sees_it(fresh_debian):
    service = unit_text(fresh_debian, "binsweep@.service")
    # It may write its target and its log folder, nothing else; it waits for the target's mount.
    assert re.findall(r"^ReadWritePaths=(.*)$", service, re.MULTILINE) == [f"%f {LOGS}"]
    assert re.findall(r"^RequiresMountsFor=(.*)$", service, re.MULTILINE) == ["%f"]
    assert re.findall(r"^ExecStart=(.*)$", service, re.MULTILINE) == [
        f'/usr/bin/binsweep "/REP=%f" /Y /JOURNAL={LOGS}']
    done = in_root(fresh_debian, "systemd-analyze security --offline=yes --json=short binsweep@srv-eleves.service")
    assert done.returncode == 0, done.stderr.decode()
    checks = {check["name"]: check for check in json.loads(done.stdout)}
    open_checks = {name for name, check in checks.items() if check["exposure"] not in (None, "0.0")}
    assert open_checks == set(OPEN_IN_THE_SERVICE)
    assert [name for name in HARDENING if checks[name]["set"] is not True or name in open_checks] == []


def service_command(root, instance):
    """The service's ExecStart for an instance, its %f filled in as systemd does."""
    line = re.search(r"^ExecStart=(.*)$", unit_text(root, "binsweep@.service"), re.MULTILINE).group(1)
    path = in_root(root, f"systemd-escape -u -p {shlex.quote(instance)}").stdout.decode().strip()
    return [word.replace("%f", path) for word in shlex.split(line)]


def test_the_guides_timer_enables_and_its_service_sweeps_the_target(another_fresh_debian):
    root = another_fresh_debian
    enable = [line for line in guide_commands() if line.startswith("systemctl enable")]
    assert enable == ["systemctl enable --now binsweep@$(systemd-escape -p /srv/eleves).timer"]
    # --now starts the timer, which takes a running systemd: the service is run by hand below.
    done = in_root(root, enable[0].replace(" --now", ""))
    assert done.returncode == 0, done.stderr.decode()
    link = at(root, "/etc/systemd/system/timers.target.wants/binsweep@srv-eleves.timer")
    assert link.is_symlink() and os.readlink(link).endswith("/binsweep@.timer")

    # Run with no capability but those the unit keeps, on bins their pupil has closed.
    kept = re.search(r"^CapabilityBoundingSet=(.*)$", unit_text(root, "binsweep@.service"), re.MULTILINE)
    bounding = ",".join(["-all"] + ["+" + name.lower()[4:] for name in kept.group(1).split()])
    for target in (TARGET, SPACED_TARGET):
        bin_folder = fill_bin(root, target, pupil=1000)
        instance = in_root(root, f"systemd-escape -p {shlex.quote(target)}").stdout.decode().strip()
        command = service_command(root, instance)
        assert f"/REP={target}" in command
        done = in_root(root, shlex.join(["setpriv", f"--bounding-set={bounding}", "--inh-caps=-all",
                                         "--no-new-privs", *command]))
        assert (done.returncode, done.stdout, done.stderr) == (0, b"", b""), command
        assert [p.name for p in bin_folder.iterdir()] == []
        assert any(f'"{target}"' in line for line in start_lines(day_log(at(root, LOGS))))


def test_the_log_rule_ages_out_old_logs_once_enabled(another_fresh_debian):
    root = another_fresh_debian
    logs = at(root, LOGS)
    old, young = logs / "binsweep-20200101.log", logs / "binsweep-20991231.log"
    for log in (old, young):
        log.write_bytes(b"\xef\xbb\xbfligne\r\n")
    past = time.time() - 200 * 86400
    os.utime(old, (past, past))

    # Shipped as an example: the system's own cleaning leaves the logs alone.
    done = in_root(root, "systemd-tmpfiles --clean")
    assert old.exists() and young.exists(), done.stderr.decode()

    enable = [line for line in guide_commands() if line.startswith("cp ") and "tmpfiles" in line]
    assert len(enable) == 1, enable
    done = in_root(root, enable[0])
    assert done.returncode == 0, done.stderr.decode()
    done = in_root(root, "systemd-tmpfiles --clean")
    assert done.returncode == 0, done.stderr.decode()
    assert (old.exists(), young.exists()) == (False, True)
    info = logs.stat()
    assert stat.S_IMODE(info.st_mode) == 0o750 and info.st_uid == 0


def test_every_linux_command_of_the_guide_runs(another_fresh_debian):
    root = another_fresh_debian
    for target in (TARGET, SPACED_TARGET, "/srv/partage"):
        fill_bin(root, target)
    ran = []
    for line in guide_commands():
        if any(line.startswith(prefix) for prefix in NOT_RUN):
            continue
        # A question is answered N; a grep may find nothing (1), never a missing file (2).
        done = in_root(root, line, stdin=b"N\n")
        allowed = (0, 1) if line.startswith("grep ") else (0,)
        assert done.returncode in allowed, (line, done.stdout.decode(), done.stderr.decode())
        ran.append(line)
    assert any(line.startswith("binsweep ") for line in ran) and any(line.startswith("cp ") for line in ran)


# ---- The same system booted: the units run by systemd itself --------------------------------------

def container_leader(nspawn, deadline):
    """The container's systemd, once it listens on its private socket."""
    while time.monotonic() < deadline and nspawn.poll() is None:
        try:
            children = open(f"/proc/{nspawn.pid}/task/{nspawn.pid}/children").read().split()
            leader = int(children[0]) if children else None
            if leader and os.readlink(f"/proc/{leader}/exe").endswith("/systemd") and stat.S_ISSOCK(
                    os.stat(f"/proc/{leader}/root/run/systemd/private").st_mode):
                return leader
        except (OSError, ValueError):
            pass
        time.sleep(0.05)
    return None


@pytest.fixture
def booted_debian(deb, tmp_path):
    """The fresh Debian booted with systemd-nspawn; yields a way to run a
    shell command line in it as root."""
    need_tool("systemd-nspawn")
    need_tool("nsenter")
    root = make_fresh_debian(deb, tmp_path)
    for target in (TARGET, SPACED_TARGET, HOME_TARGET):
        fill_bin(root, target, pupil=1000)
    log = open(tmp_path / "boot.log", "wb")
    nspawn = subprocess.Popen(["systemd-nspawn", "--quiet", "--register=no", "--keep-unit", "--directory",
                               str(root), "--boot"], stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
    try:
        leader = container_leader(nspawn, time.monotonic() + 60)
        assert leader, (tmp_path / "boot.log").read_text(errors="replace")

        def in_booted(command, timeout=120):
            return run(["nsenter", "-t", leader, "-a", "/usr/bin/env", "-i",
                        "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C.UTF-8",
                        "/bin/sh", "-c", command], timeout=timeout)

        booted = in_booted("systemctl is-system-running --wait")
        assert booted.stdout.decode().strip() in ("running", "degraded"), (
            booted.stdout.decode() + (tmp_path / "boot.log").read_text(errors="replace"))
        yield root, in_booted
    finally:
        nspawn.terminate()  # the container is shut down, as by its own poweroff
        try:
            nspawn.wait(timeout=60)
        except subprocess.TimeoutExpired:
            nspawn.kill()
            nspawn.wait()
        log.close()
        remove_root(root)


def test_the_guides_systemd_commands_run_the_units_in_the_booted_system(booted_debian):
    root, in_booted = booted_debian
    commands = [line for line in guide_commands() if line.split(" ")[0] in ("systemctl", "journalctl")]
    assert [c.split(" ")[:2] for c in commands] == [
        ["systemctl", "enable"], ["systemctl", "list-timers"], ["systemctl", "start"], ["systemctl", "status"],
        ["journalctl", "-u"]], commands
    outputs = {}
    for command in commands:
        done = in_booted(command)
        # A oneshot service that has finished is inactive: status then says 3.
        allowed = (0, 3) if command.startswith("systemctl status") else (0,)
        assert done.returncode in allowed, (command, done.stdout.decode(), done.stderr.decode())
        outputs[command.split(" ")[1]] = done.stdout.decode()
    assert "binsweep@srv-eleves.timer" in outputs["list-timers"]
    assert "status=0/SUCCESS" in outputs["status"]
    assert (at(root, TARGET) / "alice" / "$RECYCLE.BIN").is_dir()
    assert list((at(root, TARGET) / "alice" / "$RECYCLE.BIN").iterdir()) == []

    # A folder whose name has blanks, as the guide writes its instance, and one below /home.
    for target in (SPACED_TARGET, HOME_TARGET):
        unit = f"binsweep@$(systemd-escape -p {shlex.quote(target)}).service"
        done = in_booted(f'systemctl start "{unit}"')
        assert done.returncode == 0, (target, done.stderr.decode())
        assert list((at(root, target) / "alice" / "$RECYCLE.BIN").iterdir()) == [], target
    starts = start_lines(day_log(at(root, LOGS)))
    assert [line.split(" ", 2)[2] for line in starts] == [
        f'Vider les corbeilles du répertoire "{target}"' for target in (TARGET, SPACED_TARGET, HOME_TARGET)]
    info = day_log(at(root, LOGS)).stat()
    assert stat.S_IMODE(info.st_mode) == 0o600 and info.st_uid == 0


def test_removing_keeps_the_logs_and_purging_removes_them(another_fresh_debian, deb):
    root = another_fresh_debian
    logs = at(root, LOGS)
    os.chmod(logs, 0o700)  # the administrator's own choice, kept by a reinstall
    (logs / "binsweep-20200101.log").write_bytes(b"\xef\xbb\xbfligne\r\n")
    done = in_root(root, "DEBIAN_FRONTEND=noninteractive apt-get remove -y binsweep", timeout=300)
    assert done.returncode == 0, done.stderr.decode()
    assert (logs / "binsweep-20200101.log").exists()
    done = in_root(root, f"cd /root && DEBIAN_FRONTEND=noninteractive apt install ./{deb.name}", timeout=300)
    assert done.returncode == 0, done.stderr.decode()
    assert stat.S_IMODE(logs.stat().st_mode) == 0o700
    done = in_root(root, "DEBIAN_FRONTEND=noninteractive apt-get purge -y binsweep", timeout=300)
    assert done.returncode == 0, done.stderr.decode()
    assert not logs.exists()
