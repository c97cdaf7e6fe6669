#!/usr/bin/python3
"""Times binsweep against the tools an administrator would use instead.

    bench/run.py                      the full run (tmpfs and disk, 5 rounds)
    bench/run.py --quick              a smaller tree, one round: checks the setup
    bench/run.py --binary PATH        another build (default build/native/binsweep)
    bench/run.py --cases standard,strace --places shm --rounds 3
    bench/run.py --cpus 0,1           every contender on processors 0 and 1 only
    bench/run.py --workers 8          binsweep with /PARALLELE=8
    bench/run.py --load idle,busy     also with every processor kept busy
    bench/run.py --baseline OLD       OLD timed beside the binary, in the same rounds
    bench/run.py --places loop        an ext4 loop device without discard
    bench/run.py --places loop-orphan-file   the same, made with ext4's orphan_file

Each contender gets its own freshly generated copy of the tree (gentree.py
builds the same bytes every time), the contenders take turns within each
round, and every run is checked afterwards: the tree it left must be exactly
what a sweep has to leave (same entries, same sizes), so that all of them did
the same work. Figures are medians over the rounds; peak memory is GNU time's
%M (the largest single process of a pipeline); system calls come from a
separate run under `strace -c -f`.

Standard library only; run it with /usr/bin/python3.
"""

import argparse
import datetime
import hashlib
import json
import os
import platform
import re
import resource
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

BENCH = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(BENCH)
sys.path.insert(0, BENCH)
sys.path.insert(0, os.path.join(REPO, "tests"))
import gentree  # noqa: E402
from program_texts import TEXTS, summary_counts  # noqa: E402

PYTHON = "/usr/bin/python3"
GNU_TIME = "/usr/bin/time"
FDFIND = "/usr/bin/fdfind"
TIMEOUT = 3600  # seconds; no run of the benchmark comes near it

DELETION_CASES = ("standard", "issue4", "wide", "deep", "onefile", "chain")
TREE_CASES = ("standard", "issue4", "nobins", "wide", "deep", "onefile", "chain")
ALL_CASES = TREE_CASES + ("log", "strace")
# The chain case runs every contender with so many descriptors: the chain is
# deeper than that, so a walk holding one a level runs short in it.
CHAIN_DESCRIPTORS = 4096


def log(message):
    print(message, file=sys.stderr, flush=True)


# ---- Tools --------------------------------------------------------------------------


def ensure_tools():
    """GNU time, strace and fd come from Debian's packages `time`, `strace` and `fd-find`."""
    missing = [pkg for pkg, path in (("time", GNU_TIME), ("strace", "/usr/bin/strace"), ("fd-find", FDFIND))
               if not os.path.exists(path)]
    if not missing:
        return
    prefix = [] if os.geteuid() == 0 else ["sudo"]
    log("installing %s (apt-get)" % " ".join(missing))
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    # another apt-get on the machine holds dpkg's lock for a while: wait for it
    install = prefix + ["apt-get", "-o", "DPkg::Lock::Timeout=300", "install", "-y"] + missing
    # apt-get's chatter goes with the progress: standard output is the figures
    quiet = dict(env=env, stdin=subprocess.DEVNULL, stdout=sys.stderr, timeout=900)
    if subprocess.run(install, **quiet).returncode != 0:
        subprocess.run(prefix + ["apt-get", "update"], **quiet)
        subprocess.run(install, check=True, **quiet)


def build_floor(scratch):
    out = os.path.join(scratch, "floor")
    subprocess.run(["g++", "-std=c++17", "-O2", "-pthread", "-o", out, os.path.join(BENCH, "floor.cpp")],
                   check=True, stdin=subprocess.DEVNULL, timeout=300)
    return out


def processors_allowed(cpus):
    """How many processors the contenders may use: the runner's own, or those
    `taskset -c CPUS` leaves them (asked of a process started that way, so that
    taskset reads the list and the kernel's limits apply as they will to them)."""
    if cpus is None:
        return len(os.sched_getaffinity(0))
    done = subprocess.run(["taskset", "-c", cpus, PYTHON, "-c", "import os; print(len(os.sched_getaffinity(0)))"],
                          capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=60)
    if done.returncode != 0:
        sys.exit("run.py: taskset -c %s: %s" % (cpus, done.stderr.strip()))
    return int(done.stdout)


def raise_open_files():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


# ---- Trees and their check ------------------------------------------------------------


def remove_tree(path):
    # rm -rf copes with any depth; shutil.rmtree recurses.
    if os.path.lexists(path):
        subprocess.run(["rm", "-rf", "--", path], check=True, stdin=subprocess.DEVNULL, timeout=TIMEOUT)


def entry_hash(line):
    return int.from_bytes(hashlib.blake2b(line, digest_size=8).digest(), "little")


def survives(parts):
    """What a sweep leaves: everything outside the bins, each bin and its top desktop.ini."""
    for i, part in enumerate(parts):
        if part == b"$RECYCLE.BIN":
            rest = len(parts) - i - 1
            return rest == 0 or (rest == 1 and parts[-1].lower() == b"desktop.ini")
    return True


class Summary:
    """An order-free digest of a tree: entry count and a sum of entry hashes."""

    def __init__(self):
        self.count = 0
        self.digest = 0

    def add(self, line):
        self.count += 1
        self.digest = (self.digest + entry_hash(line)) % (1 << 64)

    def __eq__(self, other):
        return (self.count, self.digest) == (other.count, other.digest)

    def __repr__(self):
        return "%d entries, digest %016x" % (self.count, self.digest)


def summarise(root, expected_after=False):
    """Walks `root` by descriptors (no depth limit). Returns the digest of the
    tree, and with `expected_after` also that of what a sweep should leave."""
    whole, after = Summary(), Summary()
    flags = os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW
    # Depth first, one descriptor a level: a root of 100,000 folders holds
    # no more open than a chain of 10,000 levels does.
    stack = []

    def enter(fd, parts):
        folders = []
        with os.scandir(fd) as entries:
            for entry in entries:
                name = os.fsencode(entry.name)
                child = parts + [name]
                info = entry.stat(follow_symlinks=False)
                kind = b"d" if entry.is_dir(follow_symlinks=False) else b"f"
                line = kind + b"\0" + b"/".join(child) + b"\0" + str(
                    info.st_size if kind == b"f" else 0).encode()
                whole.add(line)
                if expected_after and survives(child):
                    after.add(line)
                if kind == b"d":
                    folders.append(name)
        stack.append((fd, parts, folders))

    try:
        enter(os.open(root, flags), [])
        while stack:
            fd, parts, folders = stack[-1]
            if not folders:
                os.close(fd)
                stack.pop()
                continue
            name = folders.pop()
            child = os.open(name, flags, dir_fd=fd)
            try:
                enter(child, parts + [name])
            except BaseException:
                os.close(child)
                raise
    finally:
        for fd, _, _ in stack:
            os.close(fd)
    return whole, after


class TreeMaker:
    """Generates the copies, and knows what each should look like after a sweep."""

    def __init__(self, scale, file_size):
        self.scale = scale
        self.file_size = file_size
        self.expected = {}
        self.counts = {}

    def make(self, kind, root, probe="base"):
        counts = gentree.build(kind, root, self.scale, self.file_size, probe)
        key = (kind, probe)
        if key not in self.expected:
            _, after = summarise(root, expected_after=True)
            self.expected[key] = after
            self.counts[key] = counts
        return counts

    def check(self, kind, root, probe="base"):
        left, _ = summarise(root)
        return left == self.expected[(kind, probe)], left


# ---- Contenders -----------------------------------------------------------------------


class Context:
    def __init__(self, binary, floor, home, setup):
        self.binary = binary
        self.floor = floor
        self.home = home
        self.setup = setup
        self.documents = os.path.join(home, "Documents")
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        self.env.update(HOME=home, LANG="C.UTF-8")
        self.env.pop("LC_ALL", None)


class Setup:
    """What every contender runs on: the processors it may use, and binsweep's workers."""

    def __init__(self, cpus, workers, baseline=None, only=None):
        self.cpus = cpus
        self.processors = processors_allowed(cpus)
        self.workers = workers
        self.baseline = baseline
        self.only = only  # the references to time, when not all (binsweep always runs)

    def affinity(self):
        return [] if self.cpus is None else ["taskset", "-c", self.cpus]

    def binsweep_options(self):
        # without /PARALLELE binsweep chooses its workers from the processors
        return [] if self.workers is None else ["/PARALLELE=%d" % self.workers]

    def default_workers(self):
        # the rule the README gives: twice the processors, at least 4, at most 256
        return min(256, max(4, 2 * self.processors))

    def describe(self):
        where = "sched_getaffinity" + ("" if self.cpus is None else ", under taskset -c %s" % self.cpus)
        workers = ("%d workers (no /PARALLELE given: the default)" % self.default_workers() if self.workers is None
                   else "%d worker%s (/PARALLELE=%d)" % (self.workers, "s" if self.workers > 1 else "", self.workers))
        return "processors: %d (%s), so xargs -P %d -n 32; binsweep: %s" % (
            self.processors, where, self.processors, workers)


BASELINE = "binsweep (baseline)"
SELECT = "find \"$1\" -path '*/$RECYCLE.BIN/*' -prune ! -name desktop.ini -print0"
XARGS = SELECT + " | xargs -0 -r rm -rf --"
# as many rm at once as there are processors, 32 entries each
XARGS_PARALLEL = SELECT + " | xargs -0 -r -P \"$2\" -n 32 rm -rf --"

CONTENDERS = {
    "binsweep": lambda c, root: [c.binary, "/REP=" + root, "/Y"] + c.setup.binsweep_options(),
    # another build, timed in the same rounds: paired figures for a change
    BASELINE: lambda c, root: [c.setup.baseline, "/REP=" + root, "/Y"] + c.setup.binsweep_options(),
    "find + xargs rm -rf": lambda c, root: ["sh", "-c", XARGS, "sh", root],
    "find + xargs -P N rm -rf": lambda c, root: ["sh", "-c", XARGS_PARALLEL, "sh", root, str(c.setup.processors)],
    "python os.walk": lambda c, root: [PYTHON, os.path.join(BENCH, "walk_reference.py"), root],
    "find -delete": lambda c, root: ["find", root, "-depth", "-path", "*/$RECYCLE.BIN/*", "!", "-path",
                                     "*/$RECYCLE.BIN/desktop.ini", "-delete"],
    "find -prune": lambda c, root: ["find", root, "-type", "d", "-name", "$RECYCLE.BIN", "-prune"],
    # fd walks with one thread per processor it may use
    "fdfind": lambda c, root: [FDFIND, "-H", "-I", "-t", "d", "-g", "$RECYCLE.BIN", root],
    "floor": lambda c, root: [c.floor, root],
    # the floor with a thread a processor emptying the bins the walk finds
    "floor -P N": lambda c, root: [c.floor, "-P", str(c.setup.processors), root],
}
DELETERS = ["binsweep", "find + xargs rm -rf", "find + xargs -P N rm -rf", "python os.walk", "find -delete", "floor",
            "floor -P N"]
WALKERS = ["binsweep", "find -prune", "fdfind", "floor"]
CHAIN = ["binsweep", "find + xargs -P N rm -rf", "floor"]
REFERENCES = {"find + xargs rm -rf", "find + xargs -P N rm -rf", "python os.walk", "find -delete", "find -prune",
              "fdfind"}


def contenders_for(kind, setup=None):
    names = WALKERS if kind == "nobins" else CHAIN if kind == "chain" else DELETERS
    if setup is not None and setup.only:
        names = [name for name in names if is_binsweep(name) or name in setup.only]
    if setup is not None and setup.baseline:
        names = names[:1] + [BASELINE] + names[1:]
    return names


def is_binsweep(name):
    return name in ("binsweep", BASELINE)


def clear_documents(ctx):
    for name in os.listdir(ctx.documents):
        os.unlink(os.path.join(ctx.documents, name))


def read_log_lines(ctx):
    lines = []
    for name in sorted(os.listdir(ctx.documents)):
        if name.endswith(".log"):
            with open(os.path.join(ctx.documents, name), "rb") as f:
                lines += f.read().decode("utf-8", "replace").lstrip("\ufeff").split("\r\n")
    return [line for line in lines if line]


def timed(command, ctx, scratch):
    """Wall time (our clock), then GNU time's user and system CPU seconds and
    peak resident memory in KiB (%U %S %M)."""
    out = os.path.join(scratch, "time.out")
    start = time.perf_counter()
    done = subprocess.run(ctx.setup.affinity() + [GNU_TIME, "-f", "%U %S %M", "-o", out] + command, env=ctx.env,
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, timeout=TIMEOUT)
    seconds = time.perf_counter() - start
    with open(out) as f:
        user, system, rss = f.read().split()[-3:]
    return Sample(seconds, float(user), float(system), int(rss)), done.returncode, \
        done.stderr.decode(errors="replace")[-500:]


class Sample:
    def __init__(self, seconds, user, system, rss):
        self.seconds, self.user, self.system, self.rss = seconds, user, system, rss
        self.synced = seconds
        self.discards = 0
        self.ok = True


def shorten(text, keep=70):
    return text if len(text) <= 2 * keep + 3 else text[:keep] + " … " + text[-keep:]


def binsweep_outcome(ctx, counts):
    """The summary line must report the bins and files the tree holds, without a warning."""
    lines = read_log_lines(ctx)
    # Each line is its timestamp (19 characters), the warning mark or not, a blank and its text.
    warnings = [line for line in lines if line[19:].startswith(TEXTS["WarningMark"])]
    summary = lines[-1] if lines else ""
    numbers = summary_counts(summary[20:])
    if warnings:
        return "warning: " + warnings[0]
    if not numbers or numbers[0] + numbers[1] != counts["bins"] or numbers[3] != counts["bin_files_deleted"]:
        return "summary: " + summary
    return None


# ---- Places -------------------------------------------------------------------------


class Place:
    def __init__(self, name, base, disk):
        self.name = name
        self.disk = disk
        self.work = tempfile.mkdtemp(prefix="binsweep-bench-", dir=base)
        self.stat = block_stat_of(self.work) if disk else None

    def discards(self):
        """Discard requests the place's device has completed so far (0 where it tells none)."""
        if self.stat is None:
            return 0
        with open(self.stat) as f:
            fields = f.read().split()
        # fields 12 to 15 of the block layer's stat are the discards (Linux 4.18 on)
        return int(fields[11]) if len(fields) >= 15 else 0

    def remove(self):
        remove_tree(self.work)

    def settle(self):
        # A copy just written (or a tree just removed) must not be still on its
        # way to the disk while the next contender is timed.
        if self.disk:
            os.sync()

    def supports_xattr(self):
        probe = os.path.join(self.work, "xattr-probe")
        os.mkdir(probe)
        try:
            os.setxattr(probe, "user.DOSATTRIB", gentree.BIN_MARK)
            return os.getxattr(probe, "user.DOSATTRIB") == gentree.BIN_MARK
        except OSError:
            return False
        finally:
            os.rmdir(probe)


def block_stat_of(path):
    """/sys/dev/block/MAJOR:MINOR/stat of the device holding `path`, or None (tmpfs, overlay)."""
    dev = os.stat(path).st_dev
    stat = "/sys/dev/block/%d:%d/stat" % (os.major(dev), os.minor(dev))
    return stat if os.path.exists(stat) else None


class LoopPlace(Place):
    """An ext4 file system on a loop device, made for the run and mounted without
    `discard`: a disk whose pace is its own writes, not the device's discards.
    `features` are given to mkfs.ext4 -O over the machine's own defaults."""

    SIZE = 8 << 30  # sparse: the image takes only what is written

    def __init__(self, base, name="loop", features=None):
        self.features = None
        self.image = None
        self.device = None
        self.mount = None
        self.image_dir = tempfile.mkdtemp(prefix="binsweep-bench-loop-", dir=base)
        try:
            self.image = os.path.join(self.image_dir, "ext4.img")
            with open(self.image, "wb") as f:
                f.truncate(self.SIZE)
            quiet = dict(check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, timeout=300)
            subprocess.run(["mkfs.ext4", "-q", "-F", "-E", "nodiscard"] + (["-O", features] if features else [])
                           + [self.image], **quiet)
            self.device = subprocess.run(["losetup", "--find", "--show", self.image], check=True,
                                         capture_output=True, text=True, stdin=subprocess.DEVNULL,
                                         timeout=60).stdout.strip()
            self.mount = os.path.join(self.image_dir, "mnt")
            os.mkdir(self.mount)
            subprocess.run(["mount", "-t", "ext4", "-o", "nodiscard", self.device, self.mount], **quiet)
            self.features = ext4_features(self.device)
            super().__init__(name, self.mount, disk=True)
        except BaseException:
            self.remove()
            raise

    def remove(self):
        if getattr(self, "work", None):
            remove_tree(self.work)
        if self.mount and os.path.ismount(self.mount):
            subprocess.run(["umount", self.mount], stdin=subprocess.DEVNULL, timeout=300)
        if self.device:
            subprocess.run(["losetup", "-d", self.device], stdin=subprocess.DEVNULL, timeout=60)
        remove_tree(self.image_dir)


def ext4_features(device):
    """The features dumpe2fs lists for the file system on `device`."""
    out = subprocess.run(["dumpe2fs", "-h", device], capture_output=True, text=True, stdin=subprocess.DEVNULL,
                         timeout=60).stdout
    for line in out.splitlines():
        if line.startswith("Filesystem features:"):
            return line.split(":", 1)[1].split()
    return []


class BusyProcessors:
    """N processes that keep N processors busy (`yes > /dev/null`, under the
    contenders' own affinity), for as long as the `with` lasts, whatever ends it."""

    def __init__(self, setup, count):
        self.command = setup.affinity() + ["yes"]
        self.count = count
        self.processes = []

    def __enter__(self):
        try:
            for _ in range(self.count):
                self.processes.append(subprocess.Popen(self.command, stdin=subprocess.DEVNULL,
                                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        except BaseException:
            self.__exit__()
            raise
        return self

    def __exit__(self, *_):
        for p in self.processes:
            p.kill()
        for p in self.processes:
            p.wait()
        self.processes = []


def discard_rate(place, folders=20000):
    """Discards a second the place's device completes, measured on the spot: a plain
    rmdir of many empty folders, flushed, between two readings of its counters."""
    probe = os.path.join(place.work, "discard-probe")
    os.mkdir(probe)
    for i in range(folders):
        os.mkdir(os.path.join(probe, "%05d" % i))
    os.sync()
    before = place.discards()
    start = time.perf_counter()
    subprocess.run(["sh", "-c", 'cd "$1" && exec find . -mindepth 1 -maxdepth 1 -type d -exec rmdir -- {} +',
                    "sh", probe], check=True, stdin=subprocess.DEVNULL, timeout=TIMEOUT)
    os.sync()
    seconds = time.perf_counter() - start
    done = place.discards() - before
    os.rmdir(probe)
    return done / seconds if done else None, done, seconds


def file_system_of(path):
    best, fs, options = "", "?", ""
    with open("/proc/mounts") as f:
        for line in f:
            _, point, kind, opts = line.split()[:4]
            if (path == point or path.startswith(point.rstrip("/") + "/")) and len(point) >= len(best):
                best, fs, options = point, kind, opts
    return "%s (%s, %s)" % (best, fs, options)


# ---- Timed cases --------------------------------------------------------------------


def run_case(kind, place, trees, ctx, rounds, scratch, problems, notes, load="idle"):
    names = contenders_for(kind, ctx.setup)
    samples = {name: [] for name in names}
    for r in range(rounds):
        order = names[r % len(names):] + names[:r % len(names)]
        for name in order:
            root = os.path.join(place.work, "tree")
            remove_tree(root)
            counts = trees.make(kind, root)
            clear_documents(ctx)
            place.settle()
            before = place.discards()
            limit = ["prlimit", "--nofile=%d" % CHAIN_DESCRIPTORS, "--"] if kind == "chain" else []
            sample, rc, err = timed(limit + CONTENDERS[name](ctx, root), ctx, scratch)
            if place.disk:
                # what the run left for the device to do is part of its cost there
                start = time.perf_counter()
                os.sync()
                sample.synced = sample.seconds + time.perf_counter() - start
                sample.discards = place.discards() - before
            same, left = trees.check(kind, root)
            note = None
            if is_binsweep(name):
                note = binsweep_outcome(ctx, counts) if rc == 0 else "exit code %d" % rc
            elif rc != 0:
                note = "exit code %d: %s" % (rc, shorten(err.strip().splitlines()[-1] if err.strip() else ""))
            if not same:
                note = (note + "; " if note else "") + "tree left differs (%r)" % left
            if note:
                # the references are not held to the deep tree: how they fare is a finding
                (notes if kind in ("deep", "chain") and name in REFERENCES else problems).append(
                    "%s/%s/%s/%s round %d: %s" % (place.name, load, kind, name, r + 1, note))
            sample.ok = note is None
            samples[name].append(sample)
            log("  %-5s %-4s %-8s %-24s round %d: %7.3f s %8d KiB%s%s" % (
                place.name, load, kind, name, r + 1, sample.seconds, sample.rss,
                " %d discards" % sample.discards if place.disk else "",
                "" if note is None else "  ! " + note))
            remove_tree(root)
            place.settle()
    return samples


def idle_rss(place, ctx, scratch):
    """binsweep's peak memory on an empty folder: what it needs whatever the tree."""
    target = os.path.join(place.work, "empty-target")
    os.makedirs(target, exist_ok=True)
    clear_documents(ctx)
    sample, _, _ = timed(CONTENDERS["binsweep"](ctx, target), ctx, scratch)
    clear_documents(ctx)
    return sample.rss


def write_day_log(path, size):
    """A day's log as the program writes it: UTF-8 with its mark, CR LF lines."""
    lines = [
        '20/12/2026 03:06:54 Vider les corbeilles du répertoire "/srv/eleves"\r\n',
        '20/12/2026 03:06:54 (avertissement) Erreur en supprimant "/srv/eleves/eleve0001/'
        '$RECYCLE.BIN/S-1-5-21-1004336348-1177238915-682003330-1002/$RA1B2C3.docx". Accès refusé\r\n',
        "20/12/2026 03:06:55 2 corbeilles vidées ; 1 corbeille déjà vide ; 1 corbeille en erreur. ; "
        "5 fichiers supprimés\r\n",
    ]
    block = "".join(lines).encode("utf-8") * 1000
    with open(path, "wb") as f:
        f.write(b"\xef\xbb\xbf")
        written = 3
        while written < size:
            f.write(block)
            written += len(block)
    return os.path.getsize(path)


def log_file_name(binary):
    name = os.path.basename(binary)
    if len(name) > 4 and name[-4] == ".":
        name = name[:-4]
    return "%s-%s.log" % (name, datetime.date.today().strftime("%Y%m%d"))


def run_log_case(place, ctx, rounds, scratch, size, problems):
    """A sweep of an empty folder with and without a large day's log."""
    target = os.path.join(place.work, "empty-target")
    os.makedirs(target, exist_ok=True)
    pristine = os.path.join(place.work, "pristine.log")
    size = write_day_log(pristine, size)
    programs = ["binsweep"] + ([BASELINE] if ctx.setup.baseline else [])
    samples = {}
    for program in programs:
        samples[program + ", with the day's log"] = []
        samples[program + ", no log"] = []
    for r in range(rounds):
        for name in (list(samples) if r % 2 == 0 else list(samples)[::-1]):
            program = name.split(", ")[0]
            clear_documents(ctx)
            day_log = os.path.join(ctx.documents, log_file_name(ctx.binary))
            if "day's log" in name:
                shutil.copyfile(pristine, day_log)
            place.settle()
            sample, rc, _ = timed(CONTENDERS[program](ctx, target), ctx, scratch)
            ok = rc == 0
            if "day's log" in name:
                grown = os.path.getsize(day_log) - size if os.path.exists(day_log) else -1
                with open(day_log, "rb") as f, open(pristine, "rb") as p:
                    kept = f.read(1 << 20) == p.read(1 << 20)
                ok = ok and 100 < grown < 1000 and kept
                if not ok:
                    problems.append("%s/log round %d: exit %d, grew by %d bytes, start kept: %s"
                                    % (place.name, r + 1, rc, grown, kept))
            sample.ok = ok
            samples[name].append(sample)
            log("  %-5s log      %-28s round %d: %7.3f s %8d KiB" % (
                place.name, name, r + 1, sample.seconds, sample.rss))
    clear_documents(ctx)
    os.unlink(pristine)
    return samples, size


# ---- System calls -------------------------------------------------------------------


def parse_strace_summary(path):
    calls = {}
    with open(path) as f:
        for line in f:
            fields = line.split()
            if len(fields) < 5 or not re.match(r"^[\d.]+$", fields[0]) or fields[-1] == "total":
                continue
            calls[fields[-1]] = calls.get(fields[-1], 0) + int(fields[3])
    return calls


def straced(command, ctx, scratch):
    # taskset outside strace: its own calls are not counted
    out = os.path.join(scratch, "strace.out")
    done = subprocess.run(ctx.setup.affinity() + ["strace", "-c", "-f", "-o", out, "--"] + command, env=ctx.env,
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, timeout=TIMEOUT)
    return parse_strace_summary(out), done.returncode


def count_calls(kind, name, place, trees, ctx, scratch, problems, probe="base"):
    root = os.path.join(place.work, "tree")
    remove_tree(root)
    counts = trees.make(kind, root, probe)
    clear_documents(ctx)
    calls, _ = straced(CONTENDERS[name](ctx, root), ctx, scratch)
    same, left = trees.check(kind, root, probe)
    if not same:
        problems.append("strace %s/%s/%s: tree left differs (%r)" % (kind, probe, name, left))
    remove_tree(root)
    return calls, counts


# What each probe adds, how to count it, and what the floor pays for one.
PROBE_UNITS = [
    ("files", "deleted file", "bin_files_deleted", 1),
    ("folders_deleted", "deleted folder", "bin_folders_deleted", 5),
    ("folders_walked", "folder walked", "folders_total", 4),
    ("ordinary_files", "ordinary file", "ordinary_files", 0),
    ("bins", "bin", "bins", 5),
]


def run_strace(place, trees, ctx, scratch, problems):
    whole = {}
    for kind in ("standard", "nobins"):
        for name in contenders_for(kind):
            log("  strace %s %s" % (kind, name))
            whole[(kind, name)] = count_calls(kind, name, place, trees, ctx, scratch, problems)
    marginal = {}
    detail = {}
    for name in DELETERS:
        log("  strace probes %s" % name)
        base, base_counts = count_calls("probe", name, place, trees, ctx, scratch, problems, "base")
        for probe, label, key, _ in PROBE_UNITS:
            calls, counts = count_calls("probe", name, place, trees, ctx, scratch, problems, probe)
            units = counts[key] - base_counts[key]
            delta = {k: (calls.get(k, 0) - base.get(k, 0)) / units for k in set(calls) | set(base)}
            if probe == "bins":
                # each added bin holds one file: that file's calls are not the bin's
                for k, v in detail[(name, "files")].items():
                    delta[k] = delta.get(k, 0) - v
            marginal[(name, probe)] = sum(delta.values())
            detail[(name, probe)] = delta
    return whole, marginal, detail


# ---- Report -------------------------------------------------------------------------


def median(values):
    return statistics.median(values) if values else float("nan")


def machine_description(places):
    model = "?"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as f:
        memory = int(f.readline().split()[1]) // (1024 * 1024)
    lines = ["- date: %s" % datetime.datetime.now().strftime("%Y-%m-%d %H:%M"),
             "- machine: %s, %d cores (os.cpu_count), %d GiB, Linux %s, %s" % (
                 model, os.cpu_count(), memory, platform.release(), platform.freedesktop_os_release().get(
                     "PRETTY_NAME", "?") if hasattr(platform, "freedesktop_os_release") else "?")]
    for place in places:
        lines.append("- %s: %s" % (place.name, file_system_of(place.work)))
        if getattr(place, "features", None):
            lines.append("  (ext4 features: %s)" % " ".join(place.features))
    return lines


def version_of(binary):
    commit = subprocess.run(["git", "-C", REPO, "rev-parse", "--short", "HEAD"], capture_output=True,
                            text=True, stdin=subprocess.DEVNULL, timeout=60).stdout.strip() or "?"
    stamp = datetime.datetime.fromtimestamp(os.path.getmtime(binary)).strftime("%Y-%m-%d %H:%M")
    return "checkout at %s, binary built %s" % (commit, stamp)


def device_table(samples, rate):
    """On a disk: the discards each contender made, and its time against what the
    device needs for them at the rate measured (the device's floor)."""
    rows = ["| contender | discards | s with the flush | device floor s | × device floor |",
            "| --- | ---: | ---: | ---: | ---: |"]
    for n in samples:
        discards = median([s.discards for s in samples[n]])
        synced = median([s.synced for s in samples[n]])
        floor = discards / rate if rate and discards else None
        rows.append("| %s | %d | %.3f | %s | %s |" % (n, discards, synced, "%.3f" % floor if floor else "–",
                                                     "%.2f" % (synced / floor) if floor else "–"))
    return rows


def timing_table(kind, samples, counts):
    # a reference that did not do the work on every round is no yardstick
    refs = [n for n in samples if n in REFERENCES and all(s.ok for s in samples[n])]
    med = {n: median([s.seconds for s in samples[n]]) for n in samples}
    fastest = min(refs, key=lambda n: med[n]) if refs else None
    floor = med.get("floor")
    rows = ["| contender | median s | min–max s | × fastest ref | × floor | user s | sys s | peak KiB | runs ok |",
            "| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |"]
    for n in samples:
        times = [s.seconds for s in samples[n]]
        rows.append("| %s%s | %.3f | %.3f–%.3f | %s | %s | %.2f | %.2f | %d | %d/%d |" % (
            n, " (fastest ref)" if n == fastest else "", med[n], min(times), max(times),
            "%.2f" % (med[n] / med[fastest]) if fastest else "–",
            "%.2f" % (med[n] / floor) if floor else "–",
            median([s.user for s in samples[n]]), median([s.system for s in samples[n]]),
            median([s.rss for s in samples[n]]), sum(1 for s in samples[n] if s.ok), len(times)))
    return rows


def describe_counts(kind, c):
    if kind == "wide":
        return ("one bin, %d files to delete in one folder; their names %d bytes"
                % (c["bin_files_deleted"], c["name_bytes_largest_folder"]))
    if kind == "deep":
        return ("the bin under %d levels; %d folders, %d files to delete inside it"
                % (c["folders_total"] - c["bin_folders_deleted"] - 2, c["bin_folders_deleted"],
                   c["bin_files_deleted"]))
    return ("%d folders (all listed), %d bins, %d files and %d folders to delete, %d files outside "
            "the bins; floor %d calls" % (c["folders_total"], c["bins"], c["bin_files_deleted"],
                                          c["bin_folders_deleted"], c["ordinary_files"], c["floor_calls"]))


def strace_tables(whole, marginal, detail, trees):
    out = []
    for kind in ("standard", "nobins"):
        names = contenders_for(kind)
        counts = trees.counts[(kind, "base")]
        calls = {n: whole[(kind, n)][0] for n in names}
        syscalls = sorted({s for n in names for s in calls[n]},
                          key=lambda s: -max(calls[n].get(s, 0) for n in names))
        out += ["", "System calls, %s tree (whole run, `strace -c -f`; floor %d):" % (kind, counts["floor_calls"]),
                "", "| syscall | " + " | ".join(names) + " |", "| --- |" + " ---: |" * len(names)]
        for s in syscalls:
            if max(calls[n].get(s, 0) for n in names) >= 100:
                out.append("| %s | " % s + " | ".join(str(calls[n].get(s, 0)) for n in names) + " |")
        totals = {n: sum(calls[n].values()) for n in names}
        out.append("| **total** | " + " | ".join(str(totals[n]) for n in names) + " |")
        out.append("| × floor | " + " | ".join("%.2f" % (totals[n] / counts["floor_calls"]) for n in names) + " |")
    out += ["", "System calls per unit, from the probes (100 users; each variant adds one kind of entry; "
            "the difference in calls divided by the entries added):", "",
            "| contender | " + " | ".join("per %s" % label for _, label, _, _ in PROBE_UNITS) + " |",
            "| --- |" + " ---: |" * len(PROBE_UNITS),
            "| ideal | " + " | ".join(str(f) for _, _, _, f in PROBE_UNITS) + " |"]
    for name in DELETERS:
        out.append("| %s | " % name + " | ".join("%.2f" % marginal[(name, p)] for p, _, _, _ in PROBE_UNITS) + " |")
    for name in ("binsweep", "floor"):
        out += ["", "%s, calls per unit by system call:" % name, ""]
        for probe, label, _, _ in PROBE_UNITS:
            parts = ["%s %.2f" % (k, v) for k, v in sorted(detail[(name, probe)].items(), key=lambda kv: -abs(kv[1]))
                     if abs(v) >= 0.005]
            out.append("- per %s: %s" % (label, ", ".join(parts) if parts else "none"))
    return out


def collapse(notes):
    """One line per contender and tree, however many rounds said the same."""
    seen = {}
    for note in notes:
        key, _, rest = note.partition(" round ")
        rest = rest.split(": ", 1)[1] if ": " in rest else rest
        seen.setdefault((key, rest), 0)
        seen[(key, rest)] += 1
    return ["%s (%d round%s): %s" % (key, n, "s" if n > 1 else "", rest) for (key, rest), n in seen.items()]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--binary", default=os.path.join(REPO, "build", "native", "binsweep"))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--quick", action="store_true", help="trees a tenth of the size, one round")
    parser.add_argument("--places", default="shm,disk",
                        help="shm (/dev/shm), disk (--disk-dir), loop (an ext4 loop device in --disk-dir, "
                        "without discard; as root), loop-orphan-file (the same with ext4's orphan_file, "
                        "which lets removals run in parallel)")
    parser.add_argument("--load", default="idle", help="idle and/or busy (N processes keep the N processors "
                        "busy while the contenders run)")
    parser.add_argument("--baseline", help="another binsweep, timed beside --binary in the same rounds")
    parser.add_argument("--shm-dir", default="/dev/shm")
    parser.add_argument("--disk-dir", default="/var/tmp")
    parser.add_argument("--cases", default=",".join(ALL_CASES), help=",".join(ALL_CASES))
    parser.add_argument("--file-size", type=int, default=0, help="bytes per file (4096: 4 KiB files)")
    parser.add_argument("--log-size", type=int, default=100_000_000, help="bytes of the day's log")
    parser.add_argument("--report", help="also write the figures (Markdown) to this file")
    parser.add_argument("--cpus", help="run every contender under taskset -c CPUS (0,1: two processors)")
    parser.add_argument("--workers", type=int, help="binsweep's worker count, given as /PARALLELE=N")
    parser.add_argument("--only", help="time only these other contenders, by name, comma-separated "
                        "(\"find + xargs -P N rm -rf,floor\"); binsweep always runs")
    args = parser.parse_args()
    if args.workers is not None and args.workers < 1:
        parser.error("--workers takes a whole number from 1")
    scale = 10 if args.quick else 1
    rounds = 1 if args.quick else args.rounds
    log_size = args.log_size // scale
    cases = [c for c in args.cases.split(",") if c]
    for c in cases:
        if c not in ALL_CASES:
            parser.error("unknown case %s" % c)
    loads = [x for x in args.load.split(",") if x]
    if not loads or any(x not in ("idle", "busy") for x in loads):
        parser.error("--load takes idle, busy or both")
    for name in args.places.split(","):
        if name not in ("shm", "disk", "loop", "loop-orphan-file"):
            parser.error("unknown place %s" % name)
    binary = os.path.abspath(args.binary)
    if not os.access(binary, os.X_OK):
        sys.exit("run.py: no binary at %s (cmake --preset native && cmake --build --preset native, "
                 "or give --binary)" % binary)

    # Stopped by a signal, it still removes its trees (a background job ignores SIGINT).
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    signal.signal(signal.SIGINT, signal.default_int_handler)
    baseline = os.path.abspath(args.baseline) if args.baseline else None
    if baseline and not os.access(baseline, os.X_OK):
        sys.exit("run.py: no baseline binary at %s" % baseline)
    only = set(args.only.split(",")) if args.only else None
    if only and not only <= set(CONTENDERS):
        sys.exit("run.py: no contender named %s" % ", ".join(sorted(only - set(CONTENDERS))))
    setup = Setup(args.cpus, args.workers, baseline, only)
    log(setup.describe())
    ensure_tools()
    raise_open_files()
    scratch = tempfile.mkdtemp(prefix="binsweep-bench-")
    places = []
    try:
        floor = build_floor(scratch)
        for name in args.places.split(","):
            if name == "loop":
                place = LoopPlace(args.disk_dir)
            elif name == "loop-orphan-file":
                place = LoopPlace(args.disk_dir, name, features="orphan_file")
            else:
                place = Place(name, {"shm": args.shm_dir, "disk": args.disk_dir}[name], disk=name == "disk")
            places.append(place)
            if not place.supports_xattr():
                sys.exit("run.py: %s keeps no user.* extended attributes" % base)
        trees = TreeMaker(scale, args.file_size)
        problems, notes = [], []
        report = ["## Figures", ""] + machine_description(places) + [
            "- binsweep: %s" % version_of(binary),
            "- " + setup.describe(),
            "- load average at the start: %s" % " ".join(open("/proc/loadavg").read().split()[:3]),
            "- %d round(s)%s%s" % (rounds, ", quick mode (trees a tenth of the size)" if args.quick else "",
                                   ", files of %d bytes" % args.file_size if args.file_size else ", empty files")]
        for place in places:
            home = os.path.join(place.work, "home")
            os.makedirs(os.path.join(home, "Documents"))
            ctx = Context(binary, floor, home, setup)
            rate = None
            if place.disk and any(k in cases for k in DELETION_CASES):
                rate, done, seconds = discard_rate(place)
                report += ["", "### %s, the device's floor: %s" % (place.name, (
                    "%d discards in %.3f s (rmdir of 20000 empty folders, flushed): %.0f a second"
                    % (done, seconds, rate)) if rate else "no discards made (rmdir of 20000 empty folders, "
                    "flushed in %.3f s): the device is not asked for them" % seconds)]
            for load in loads:
                for kind in TREE_CASES:
                    if kind not in cases:
                        continue
                    with BusyProcessors(setup, setup.processors if load == "busy" else 0):
                        samples = run_case(kind, place, trees, ctx, rounds, scratch, problems, notes, load)
                    counts = trees.counts[(kind, "base")]
                    report += ["", "### %s, %s, %s tree: %s" % (place.name, load, kind,
                                                                describe_counts(kind, counts)), ""]
                    report += timing_table(kind, samples, counts)
                    if place.disk:
                        report += [""] + device_table(samples, rate)
                    if kind == "wide":
                        rss = median([s.rss for s in samples["binsweep"]]) * 1024
                        idle = idle_rss(place, ctx, scratch) * 1024
                        names = counts["name_bytes_largest_folder"]
                        report += ["", "binsweep's peak memory: %.1f MB; %.1f MB above its peak on an empty "
                                   "folder (%.1f MB), that is %.2f × the names' %.1f MB" % (
                                       rss / 1e6, (rss - idle) / 1e6, idle / 1e6, (rss - idle) / names,
                                       names / 1e6)]
            if "log" in cases:
                samples, size = run_log_case(place, ctx, rounds, scratch, log_size, problems)
                report += ["", "### %s, run log: an empty target, the day's log %d bytes or none" % (
                    place.name, size), ""]
                report += ["| run | median s | user s | sys s | peak KiB | runs ok |",
                           "| --- | ---: | ---: | ---: | ---: | ---: |"]
                for name, s in samples.items():
                    report.append("| %s | %.3f | %.2f | %.2f | %d | %d/%d |" % (
                        name, median([x.seconds for x in s]), median([x.user for x in s]),
                        median([x.system for x in s]), median([x.rss for x in s]),
                        sum(1 for x in s if x.ok), len(s)))
        if "strace" in cases:
            place = places[0]
            ctx = Context(binary, floor, os.path.join(place.work, "home"), setup)
            whole, marginal, detail = run_strace(place, trees, ctx, scratch, problems)
            report += ["", "### System calls (%s)" % place.name] + strace_tables(whole, marginal, detail, trees)
        if notes:
            report += ["", "Notes:"] + ["- " + n for n in collapse(notes)]
        report += ["", "Problems: " + ("none" if not problems else "")] + ["- " + p for p in problems]
        text = "\n".join(report) + "\n"
        print(text)
        if args.report:
            with open(args.report, "w") as f:
                f.write(text)
        return 1 if problems else 0
    finally:
        for place in places:
            place.remove()
        remove_tree(scratch)


if __name__ == "__main__":
    sys.exit(main())
