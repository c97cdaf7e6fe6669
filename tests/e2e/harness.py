"""What the end-to-end tests share: the two builds of binsweep run on folder
trees made for each test, with a home and a Documents folder of their own,
and readers for what a run leaves behind (console bytes, tree, log file)."""

import datetime
import fcntl
import os
import pty
import re
import select
import shutil
import stat
import struct
import subprocess
import sys
import termios
import time
from dataclasses import dataclass, field
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]


def build_folder(kind):
    """The preset's build folder, unless the suite's runner names another."""
    return Path(os.environ.get(f"BINSWEEP_{kind.upper()}_BUILD", REPO / "build" / kind))


NATIVE_EXE = build_folder("native") / "binsweep"
WINDOWS_EXE = build_folder("windows") / "binsweep.exe"
HELPERS = build_folder("windows") / "tests" / "helpers"

sys.path.insert(0, str(REPO / "tests"))
import program_texts  # noqa: E402
from program_texts import (TEXTS, fields_of, fill, plural_mark, summary_counts,  # noqa: E402,F401
                           summary_text, usage_lines)

# No run here takes more than a few seconds; a hang must fail, not wait.
TIMEOUT = 60
# A killed process is gone at once; what it left running may hold its pipes.
AFTER_KILL = 10

BOM_UTF8 = b"\xef\xbb\xbf"

NO_DOCUMENTS = TEXTS["NoDocumentsFolder"]
WARNING_MARK = TEXTS["WarningMark"]

# The error texts of the Linux layer, by Windows code.
NATIVE_ERROR_TEXTS = program_texts.ERROR_TEXTS


def prompt_text(target):
    return fill("Question", target=target)


def start_text(target):
    return fill("RunStart", target=target)


def cannot_list_text(path, error):
    return fill("CannotList", path=path, error=error)


def cannot_remove_text(path, error):
    return fill("CannotRemove", path=path, error=error)


def failure_report_text(kind, reason):
    return fill("FailureReport", kind=kind, reason=reason)


def error_stream_text(report):
    return fill("ErrorStreamReport", report=report)


def log_shown(build, log):
    """A log file as the program names it: under Wine, the Documents folder
    is the prefix's user's."""
    log = Path(log)
    if build.windows and log.parent == build.docs:
        return "C:\\users\\" + build.wine.documents.parent.name + "\\Documents\\" + log.name
    return build.target(log)


def failed_run_err(build, log, in_error=None, target=None):
    """The one line on the error stream of a run that ended with bins in
    error (`in_error` of them), or whose `target` could not be read."""
    if target is not None:
        report = fill("TargetUnreadableReport", target=target, path=log_shown(build, log))
    else:
        report = fill("BinsInErrorReport", n=str(in_error), s=plural_mark(in_error), path=log_shown(build, log))
    return build.lines(error_stream_text(report))


# ---- Runs ---------------------------------------------------------------------------


@dataclass
class Result:
    rc: int
    out: bytes
    err: bytes
    started: float
    ended: float
    pid: int = 0


@dataclass
class LogLine:
    stamp: datetime.datetime
    warning: bool
    text: str


STAMP = re.compile(r"(\d\d)/(\d\d)/(\d{4}) (\d\d):(\d\d):(\d\d)(" + re.escape(WARNING_MARK) + r")? (.*)\Z", re.S)


class Build:
    """One build of binsweep, bound to one test's home and Documents folder."""

    def __init__(self, kind, home, docs, wine=None):
        self.kind = kind
        self.home = Path(home)
        self.docs = Path(docs)
        self.wine = wine
        self.windows = kind == "windows"
        self.exe = WINDOWS_EXE if self.windows else NATIVE_EXE
        self.exe_name = self.exe.name
        self.nl = b"\r\n" if self.windows else b"\n"
        # Redirected output: the ANSI code page under Wine, the locale's UTF-8 natively.
        self.console_encoding = "cp1252" if self.windows else "utf-8"
        self.sep = "\\" if self.windows else "/"

    def __repr__(self):
        return self.kind

    # -- paths as the program is given them and shows them
    def target(self, path):
        path = os.fspath(path)
        return "Z:" + path.replace("/", "\\") if self.windows else path

    def shown(self, path, *names):
        """The display form of `path`, joined with `names` as a warning line shows it."""
        text = self.target(path) if isinstance(path, Path) else path
        for name in names:
            if not text.endswith(self.sep):
                text += self.sep
            text += name
        return text

    # -- console
    def console(self, text):
        return text.encode(self.console_encoding)

    def lines(self, *texts, last_open=False):
        data = b"".join(self.console(t) + self.nl for t in texts)
        return data[: -len(self.nl)] if last_open and texts else data

    def echoed(self, lines):
        """What a listing prints of its log `lines` ((warning, text) pairs):
        each line after its stamp, in the console's code page."""
        mark = TEXTS["WarningMark"].lstrip() + " "
        return b"".join((mark + t if w else t).encode(self.console_encoding, errors="replace") + self.nl
                        for w, t in lines)

    def usage_bytes(self, exe_name=None):
        return self.lines(*usage_lines(exe_name or self.exe_name), last_open=True)

    def prompt_bytes(self, target):
        return self.console(prompt_text(target))

    # -- log file
    @property
    def new_log_mark(self):
        return b"" if self.windows else BOM_UTF8

    @property
    def log_encoding(self):
        return "cp1252" if self.windows else "utf-8"

    def error_text(self, code):
        if self.windows:
            return self.wine.error_text(code)
        return NATIVE_ERROR_TEXTS[code]

    # -- running
    def command(self, args, exe=None):
        exe = Path(exe) if exe else self.exe
        if not exe.exists():
            raise AssertionError(f"{exe} is missing: build the {self.kind} preset first")
        if self.windows:
            return ["wine", str(exe), *args]
        return [str(exe), *args]

    def environment(self, extra=None):
        env = dict(self.wine.env) if self.windows else dict(os.environ)
        for name in list(env):
            if name.startswith("LC_") or name in ("LANGUAGE", "XDG_CONFIG_HOME"):
                del env[name]
        env["LANG"] = "C.UTF-8"
        if not self.windows:
            env["HOME"] = str(self.home)
        env.update(extra or {})
        return env

    def popen(self, args, exe=None, env=None, wrap=(), argv=None, **kwargs):
        """`argv`, when given, is the whole command instead of the build's binary."""
        command = argv if argv is not None else [*wrap, *self.command(args, exe)]
        return subprocess.Popen(command, env=self.environment(env), **kwargs)

    def run(self, args, input=b"", cwd=None, stdout=subprocess.PIPE, stdin=None, exe=None,
            env=None, wrap=(), argv=None, timeout=TIMEOUT):
        started = time.time()
        process = self.popen(args, exe=exe, env=env, wrap=list(wrap), argv=argv, cwd=cwd,
                             stdin=stdin if stdin is not None else subprocess.PIPE,
                             stdout=stdout, stderr=subprocess.PIPE)
        try:
            out, err = process.communicate(None if stdin is not None else input, timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"{args} did not end within {timeout} s")
        finally:
            stop(process)
        ended = time.time()
        return Result(process.returncode, out or b"", err or b"", started, ended, process.pid)

    def sweep(self, target, *more, **kwargs):
        """A confirmed run on `target` (a Path, or a text given as is)."""
        text = self.target(target) if isinstance(target, Path) else target
        return self.run(["/REP=" + text, "/Y", *more], **kwargs)

    # -- the day's log
    def day_log(self, result, stem="binsweep"):
        """The day's file of a run: named after its local start date."""
        names = [self.docs / f"{stem}-{time.strftime('%Y%m%d', time.localtime(t))}.log"
                 for t in (result.started, result.ended)]
        for name in names:
            if name.exists():
                return name
        return names[0]

    def side_logs(self, stem="binsweep"):
        return sorted(p for p in self.docs.iterdir() if re.fullmatch(stem + r"-\d{8}-\d{6}-\d+\.log", p.name))

    def log_lines(self, result, data=None, encoding=None, mark=None, stem="binsweep"):
        """The lines of the day's file, each checked for its timestamp and CR LF."""
        if data is None:
            data = self.day_log(result, stem).read_bytes()
        mark = self.new_log_mark if mark is None else mark
        assert data.startswith(mark), data[:16]
        return parse_log(data[len(mark):], encoding or self.log_encoding, result)

    def encode_log(self, text):
        return text.encode(self.log_encoding, errors="replace")


def parse_log(body, encoding, result=None):
    text = body.decode(encoding)
    assert text == "" or text.endswith("\r\n"), repr(text[-40:])
    lines = []
    for raw in text.split("\r\n")[:-1] if text else []:
        assert "\r" not in raw and "\n" not in raw, repr(raw)
        match = STAMP.match(raw)
        assert match, f"not a log line: {raw!r}"
        day, month, year, hour, minute, second = (int(g) for g in match.groups()[:6])
        stamp = datetime.datetime(year, month, day, hour, minute, second)
        lines.append(LogLine(stamp, match.group(7) is not None, match.group(8)))
    if result is not None:
        low = datetime.datetime.fromtimestamp(int(result.started) - 1)
        high = datetime.datetime.fromtimestamp(int(result.ended) + 2)
        for line in lines:
            assert low <= line.stamp <= high, (line, low, high)
    return lines


def texts(lines):
    """The log lines as (warning, text) pairs."""
    return [(line.warning, line.text) for line in lines]


# ---- Interactive runs ------------------------------------------------------------------


def read_until(fd, seen, marker, deadline):
    """Reads `fd` into `seen` until `marker` shows or the deadline passes."""
    while marker not in seen and time.time() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.1)
        if not ready:
            continue
        try:
            chunk = os.read(fd, 65536)
        except OSError:  # a terminal whose other end has closed
            break
        if not chunk:
            break
        seen += chunk
    return seen


def drain(fd, seen, process, deadline):
    while time.time() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.1)
        if ready:
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                break
            if not chunk:
                break
            seen += chunk
        elif process.poll() is not None:
            break
    return seen


def finish(process, timeout=TIMEOUT):
    try:
        return process.wait(timeout)
    except subprocess.TimeoutExpired:
        stop(process)
        raise AssertionError("the program did not end")


def stop(process):
    """Kills `process` if it still runs, closes its pipes without reading them
    (a child it left behind may hold their other ends) and reaps it."""
    if process.poll() is None:
        process.kill()
    for pipe in (process.stdin, process.stdout, process.stderr):
        if pipe is not None:
            try:
                pipe.close()
            except OSError:  # input still buffered for a reader that is gone
                pass
    try:
        process.wait(AFTER_KILL)
    except subprocess.TimeoutExpired:
        raise AssertionError(f"process {process.pid} outlived its kill by {AFTER_KILL} s")


def converse_through_pipe(build, args, marker, answer, wait=20):
    """Starts a run with its output to a pipe, waits until `marker` has come out
    before anything is sent, then sends `answer` and closes the input."""
    process = build.popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        before = read_until(process.stdout.fileno(), b"", marker, time.time() + wait)
        process.stdin.write(answer)
        process.stdin.close()
        rest = drain(process.stdout.fileno(), b"", process, time.time() + TIMEOUT)
        rc = finish(process)
        drain(process.stderr.fileno(), b"", process, time.time() + AFTER_KILL)
    finally:
        stop(process)
    return before, rest, rc


def start_on_terminal(build, args, columns=None):
    """A run whose standard streams are a new pseudo-terminal: (its master
    side, the process)."""
    master, slave = pty.openpty()
    if columns is not None:
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 50, columns, 0, 0))
    try:
        process = build.popen(args, stdin=slave, stdout=slave, stderr=slave, start_new_session=True,
                              env={"TERM": "xterm"})
    finally:
        os.close(slave)
    return master, process


def converse_through_terminal(build, args, marker, answer, wait=20):
    """The same with standard input, output and error on a pseudo-terminal."""
    # Wide enough that no line of the program wraps on the screen.
    master, process = start_on_terminal(build, args, columns=500)
    try:
        before = read_until(master, b"", marker, time.time() + wait)
        if build.windows:
            # Wine's console reads the terminal in raw mode once it has set it
            # up: typed earlier, the line discipline would turn CR into LF.
            deadline = time.time() + wait
            while termios.tcgetattr(master)[3] & termios.ICANON and time.time() < deadline:
                time.sleep(0.02)
        os.write(master, answer)
        rest = drain(master, b"", process, time.time() + TIMEOUT)
        rc = finish(process)
    finally:
        stop(process)
        os.close(master)
    return before, rest, rc


ESCAPES = re.compile(rb"\x1b\[[0-9;?]*[ -/]*[@-~]|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)|\x1b[=>()][0-9A-Za-z]?")


def screen_text(data):
    """What a terminal shows of `data`, its control sequences left out."""
    return ESCAPES.sub(b"", data)


# ---- Folder trees -------------------------------------------------------------------------


class Folder(dict):
    """A folder; `attrib` is its user.DOSATTRIB value (None: no attribute)."""

    attrib = None


class Bin(Folder):
    """A recycle bin: a folder that is hidden and system."""

    attrib = b"0x16"


class Marked(Folder):
    def __init__(self, attrib, entries=None):
        super().__init__(entries or {})
        self.attrib = attrib


@dataclass
class Link:
    target: str


@dataclass
class ReadOnly:
    content: bytes


def make_tree(root, layout):
    """Builds `layout` (name -> bytes, Folder, Link or ReadOnly) below `root`."""
    root = os.fsencode(root)
    os.makedirs(root, exist_ok=True)
    for name, entry in layout.items():
        path = os.path.join(root, os.fsencode(name))
        if isinstance(entry, dict):
            os.mkdir(path)
            make_tree(path, entry)
            if getattr(entry, "attrib", None) is not None:
                os.setxattr(path, "user.DOSATTRIB", entry.attrib)
        elif isinstance(entry, Link):
            os.symlink(os.fsencode(entry.target), path)
        elif isinstance(entry, ReadOnly):
            with open(path, "wb") as f:
                f.write(entry.content)
            os.chmod(path, 0o444)
        else:
            with open(path, "wb") as f:
                f.write(entry)


def snapshot(root):
    """Every entry below `root`: relative path (bytes) -> what it is and holds.
    Walked through one descriptor at a time, up by "..": a tree may be deeper
    than any path, stack or descriptor limit."""
    found = {}
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    try:
        levels = [(b"", _snapshot_level(fd, b"", found))]  # each level's sub-folders still to walk
        while levels:
            relative, folders = levels[-1]
            if folders:
                name = folders.pop()
                inner = os.open(name, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW, dir_fd=fd)
                os.close(fd)
                fd = inner
                rel = os.path.join(relative, name) if relative else name
                levels.append((rel, _snapshot_level(fd, rel, found)))
                continue
            levels.pop()
            if levels:
                outer = os.open(b"..", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
                os.close(fd)
                fd = outer
    finally:
        os.close(fd)
    return found


def _snapshot_level(fd, relative, found):
    """Records the entries of the folder open as `fd`; returns the names of its sub-folders."""
    folders = []
    for name in sorted(os.fsencode(entry.name) for entry in os.scandir(fd)):
        rel = os.path.join(relative, name) if relative else name
        info = os.stat(name, dir_fd=fd, follow_symlinks=False)
        try:
            attrib = os.getxattr(b"/proc/self/fd/%d/%s" % (fd, name), "user.DOSATTRIB", follow_symlinks=False)
        except OSError:
            attrib = None
        if stat.S_ISLNK(info.st_mode):
            found[rel] = ("link", os.readlink(name, dir_fd=fd))
        elif stat.S_ISDIR(info.st_mode):
            found[rel] = ("folder", attrib, info.st_mode & 0o7777)
            folders.append(name)
        else:
            file = os.open(name, os.O_RDONLY | os.O_NOFOLLOW, dir_fd=fd)
            with open(file, "rb") as f:
                found[rel] = ("file", attrib, info.st_mode & 0o7777, f.read())
    return folders[::-1]


def without(tree, *removed):
    """`tree` less the entries `removed` (relative paths, text or bytes) and all below them."""
    gone = [os.fsencode(r) for r in removed]
    for r in gone:
        assert r in tree, f"{r!r} is not in the tree"
    return {p: v for p, v in tree.items() if not any(p == r or p.startswith(r + b"/") for r in gone)}


def remove_tree(path):
    # Deep fixtures and folders without permissions: rm copes with both.
    subprocess.run(["chattr", "-R", "-i", os.fspath(path)], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=TIMEOUT)
    subprocess.run(["chmod", "-R", "u+rwx", os.fspath(path)], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=TIMEOUT)
    subprocess.run(["rm", "-rf", os.fspath(path)], timeout=TIMEOUT)


# ---- Wine -----------------------------------------------------------------------------------


class Wine:
    """One Wine prefix for the session, and its user's Documents link."""

    def __init__(self, prefix, owned):
        self.prefix = Path(prefix)
        self.owned = owned
        self.env = dict(os.environ, WINEPREFIX=str(self.prefix), WINEDEBUG="-all", LANG="C.UTF-8")
        self.documents = self.find_documents_link()
        self.saved = None
        self.texts = {}

    def find_documents_link(self):
        users = self.prefix / "drive_c" / "users"
        candidates = [d for d in sorted(users.iterdir())
                      if d.name != "Public" and os.path.lexists(d / "Documents")]
        for name in (os.environ.get("USER"), _login_name()):
            for d in candidates:
                if name and d.name == name:
                    return d / "Documents"
        if len(candidates) != 1:
            raise AssertionError(f"cannot tell the prefix's user among {candidates}")
        return candidates[0] / "Documents"

    def point_documents(self, folder):
        """Makes the user's Documents folder `folder`, which need not exist."""
        link = self.documents
        if self.saved is None:
            self.saved = ("link", os.readlink(link)) if link.is_symlink() else ("folder", None)
            if self.saved[0] == "folder":
                link.rename(link.with_name("Documents.saved-by-tests"))
        fresh = link.with_name("Documents.next")
        if fresh.is_symlink():
            fresh.unlink()
        os.symlink(os.fspath(folder), fresh)
        os.replace(fresh, link)

    def restore_documents(self):
        if self.saved is None:
            return
        link = self.documents
        if link.is_symlink():
            link.unlink()
        if self.saved[0] == "link":
            os.symlink(self.saved[1], link)
        else:
            link.with_name("Documents.saved-by-tests").rename(link)
        self.saved = None

    def helper(self, name):
        exe = HELPERS / f"{name}.exe"
        if not exe.exists():
            raise AssertionError(f"{exe} is missing: build the windows preset first")
        return str(exe)

    def error_text(self, code):
        """The system's text for `code` as a warning line shows it."""
        if code not in self.texts:
            out = subprocess.run(["wine", self.helper("errtext"), str(code)], env=self.env,
                                 stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT).stdout
            text = out.split(b"\0")[0].decode("utf-8")
            while text and (ord(text[-1]) <= 0x20 or text[-1] == "."):
                text = text[:-1]
            self.texts[code] = text
        return self.texts[code]


def _login_name():
    try:
        import pwd

        return pwd.getpwuid(os.getuid()).pw_name
    except (ImportError, KeyError):
        return None


class HeldFile:
    """holdfile.exe holding a file or folder open under Wine until closed."""

    def __init__(self, wine, path, sharing="none"):
        # A Wine busy starting other programs now and then ends the helper
        # before it says a word: silence gets one more try, a refusal none.
        for attempt in range(2):
            self.process = subprocess.Popen(
                ["wine", wine.helper("holdfile"), "Z:" + os.fspath(path).replace("/", "\\"), sharing],
                env=wine.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            said = read_until(self.process.stdout.fileno(), b"", b"\n", time.time() + 30)
            if said.startswith(b"held"):
                return
            self.close()
            if said:
                break
        raise AssertionError(f"holdfile could not hold {path}: {said!r}")

    def close(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            finish(self.process)
        stop(self.process)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


@dataclass
class Unprivileged:
    """A folder that user 65534 owns, with a home, a Documents folder and a
    copy of the native binary that this user can run."""

    base: Path
    home: Path = field(init=False)
    docs: Path = field(init=False)
    exe: Path = field(init=False)

    UID = 65534

    def __post_init__(self):
        os.chmod(self.base, 0o755)
        self.home = self.base / "home"
        self.docs = self.home / "Documents"
        self.docs.mkdir(parents=True)
        bindir = self.base / "bin"
        bindir.mkdir()
        self.exe = bindir / "binsweep"
        shutil.copy2(NATIVE_EXE, self.exe)
        os.chmod(self.exe, 0o755)
        self.give(self.home)

    def give(self, path):
        """Hands `path` and everything below it to the unprivileged user."""
        for folder, dirs, files in os.walk(path):
            os.lchown(folder, self.UID, self.UID)
            for name in dirs + files:
                os.lchown(os.path.join(folder, name), self.UID, self.UID)

    wrap = ("setpriv", "--reuid", str(UID), "--regid", str(UID), "--clear-groups")


def native_only(build, reason):
    if build.windows:
        pytest.skip(reason)


def without_the_packages_log_folder(build):
    # Where the Debian package is installed, the Linux build logs there instead.
    if not build.windows and os.path.isdir("/var/log/binsweep"):
        pytest.skip("/var/log/binsweep exists here: without Documents the Linux build logs there")


def windows_only(build, reason):
    if not build.windows:
        pytest.skip(reason)
