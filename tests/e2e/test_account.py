"""Every run leaves a true account, on both builds: its exit code, the
file in progress that outlives a killed run and is taken up by the next one, a run
stopped by a signal or Ctrl+C, a log that cannot be kept, names that would
forge log lines, and bins that cannot be opened."""

import datetime
import fnmatch
import os
import random
import re
import resource
import shutil
import signal
import subprocess
import time

import pytest

from harness import (TEXTS, TIMEOUT, Bin, Build, Folder, HeldFile, Result, cannot_list_text,
                     cannot_remove_text, failed_run_err, fields_of, finish, make_tree, native_only, parse_log,
                     read_until, snapshot, start_on_terminal, start_text, stop, summary_text, texts,
                     without_the_packages_log_folder)
import program_texts  # noqa: E402  (harness puts it on the path)

# The full hundred rounds run on demand; CI runs a shorter round.
KILL_ROUNDS = int(os.environ.get("BINSWEEP_KILL_ROUNDS", "3"))

STOPPED = TEXTS["RunStopped"]
# A run's file in progress, and the name of runs before it (still taken up).
JOURNAL = re.compile(r"binsweep-(\d{8})-(\d+)\.en-cours")
OLD_JOURNAL = re.compile(r"binsweep-(\d{8})-en-cours-(\d+)\.log")


def taken_up_text(in_progress_name):
    return program_texts.fill("FileInProgressTakenUp", journal=in_progress_name)


def no_file_in_progress_text(path):
    return program_texts.fill("NoFileInProgress", path=path)


def not_saved_text(path):
    return program_texts.fill("LogNotSaved", path=path)


def kept_text(path):
    return program_texts.fill("KeptInFileInProgress", path=path)


# What follows the file in progress's path in the line that says it could not be made.
NO_FILE_IN_PROGRESS_END = TEXTS["NoFileInProgress"].split("{path}")[1]


def docs_path(build, name):
    """A file of the Documents folder as the program names it."""
    if build.windows:
        return "C:\\users\\" + build.wine.documents.parent.name + "\\Documents\\" + name
    return os.fspath(build.docs / name)


def files_in_progress(build):
    return sorted(p for p in build.docs.iterdir() if JOURNAL.fullmatch(p.name) or OLD_JOURNAL.fullmatch(p.name))


PLACED = re.compile(r"(\d+(?:\.\d+)*)(?: (.*)|(-))", re.S)


def file_in_progress_lines(data):
    """The whole lines of a file in progress: UTF-8 with its mark, CR LF after each,
    each line after its place in the walk ("1.0.3 line"), and "PLACE-" for a
    line the log left out; the lines in the order of their places.
    A run killed as it made its file in progress may leave it empty."""
    if data == b"":
        return []
    assert data[:3] == b"\xef\xbb\xbf", data[:16]
    body = data[3:]
    complete = body[: body.rfind(b"\r\n") + 2] if b"\r\n" in body else b""
    records = [PLACED.fullmatch(l.decode("utf-8")) for l in complete.split(b"\r\n")[:-1]]
    assert all(records), complete[:200]
    dropped = {r.group(1) for r in records if r.group(3)}
    placed = [(tuple(int(n) for n in r.group(1).split(".")), r.group(2)) for r in records
              if not r.group(3) and r.group(1) not in dropped]
    return stamped_in_order([line for _, line in sorted(placed, key=lambda p: p[0])])


def stamped_in_order(lines):
    """The lines with each stamp no earlier than the one before it, as a run
    takes up a file in progress: many workers make lines out of their order."""
    out, latest = [], None
    for line in lines:
        when = datetime.datetime.strptime(line[:19], "%d/%m/%Y %H:%M:%S")
        if latest is not None and when < latest[0]:
            line = latest[1] + line[19:]
        else:
            latest = (when, line[:19])
        out.append(line)
    return out


def kill_and_sweep_again(build, root, day, delay, options=()):
    """Kills a sweep of `root` after `delay` seconds (None: as soon as its
    file in progress holds a line), then sweeps again: (the file in progress the killed run
    left, or None; its lines; the day's lines before the new sweep; the new
    sweep's result)."""
    process = build.popen(["/REP=" + build.target(root), "/Y", *options], stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if delay is None:
        wait_for_file_in_progress(build, process, time.time() + TIMEOUT)
    else:
        time.sleep(delay)
    process.kill()
    process.wait()
    left = files_in_progress(build)
    assert len(left) <= 1, left
    in_progress = left[0] if left else None
    killed = file_in_progress_lines(in_progress.read_bytes()) if in_progress else []
    earlier = day_lines(build, day)
    return in_progress, killed, earlier, build.sweep(root)


def day_lines(build, path):
    """The raw lines of a day's file, without their line ends."""
    if not path.exists():
        return []
    data = path.read_bytes()
    mark = build.new_log_mark
    assert data.startswith(mark)
    text = data[len(mark):].decode(build.log_encoding)
    assert text == "" or text.endswith("\r\n")
    return text.split("\r\n")[:-1] if text else []


def pupils_tree(pupils, files, held=()):
    """`pupils` folders each with a bin of one per-user folder of `files`
    files, and with files and folders of their own that must stay."""
    tree = {}
    for i in range(pupils):
        tree[f"eleve{i:03d}"] = Folder({
            "$RECYCLE.BIN": Bin({"desktop.ini": b"[.ShellClassInfo]\r\n",
                                 "S-1-5-21-1001": Folder({f"$R{k:04d}.txt": b"x" for k in range(files)})}),
            "Documents": Folder({"devoir.txt": b"mon devoir"}),
            "notes.txt": b"notes",
        })
    return tree


def outside_bins(tree):
    """What lies outside every bin, and each bin's top-level Desktop.ini."""
    return {p: v for p, v in tree.items()
            if b"$RECYCLE.BIN/" not in p or p.endswith(b"$RECYCLE.BIN/desktop.ini")}


def bins_state(root, pupils):
    """Bins left with nothing but their Desktop.ini, and files left in bins."""
    empty, left = 0, 0
    for i in range(pupils):
        bin_ = root / f"eleve{i:03d}" / "$RECYCLE.BIN"
        names = os.listdir(bin_)
        if names == ["desktop.ini"]:
            empty += 1
        user = bin_ / "S-1-5-21-1001"
        if user.exists():
            left += len(os.listdir(user))
    return empty, left


def wait_for_file_in_progress(build, process, deadline):
    """Waits until the run's file in progress holds its start line."""
    while time.time() < deadline and process.poll() is None:
        for j in files_in_progress(build):
            try:
                if b"\r\n" in j.read_bytes():
                    return j
            except FileNotFoundError:
                pass
        time.sleep(0.002)
    return None


def holder(build, path):
    """Something that makes `path` refuse its removal for the length of a
    `with`: a helper holding it under Wine, chattr +i natively (as root)."""
    if build.windows:
        return HeldFile(build.wine, path)
    if os.geteuid() != 0:
        pytest.skip("chattr +i needs root")

    class Immutable:
        def __enter__(self):
            done = subprocess.run(["chattr", "+i", os.fspath(path)], capture_output=True, timeout=TIMEOUT)
            if done.returncode != 0:
                pytest.skip("this file system refuses chattr +i")
            return self

        def __exit__(self, *exc):
            subprocess.run(["chattr", "-i", os.fspath(path)], timeout=TIMEOUT)

    return Immutable()


def refusal_code(build):
    return 32 if build.windows else 5


# ---- Exit codes --------------------------------------------------------------------------------


EXIT_CASES = ["usage", "answer-N", "end-of-input", "no-Documents", "clean-run", "bin-in-error",
              "missing-target", "target-is-a-file", "unreadable-target", "warning-outside-bins"]


@pytest.mark.parametrize("case", EXIT_CASES)
def test_exit_codes(build, scratch, case, request):
    root = scratch / "racine"
    make_tree(root, {"u": Folder({"$RECYCLE.BIN": Bin({"$Ra.txt": b"a"}), "prive": Folder({"p.txt": b"p"})})})
    target = build.target(root)
    args, stdin, expected = ["/REP=" + target, "/Y"], b"", 0
    held = None
    how = {}
    if case == "usage":
        args, stdin = ["/?"], b"\n"
    elif case == "answer-N":
        args, stdin = ["/REP=" + target], b"N\n"
    elif case == "end-of-input":
        args = ["/REP=" + target]
        expected = 5
    elif case == "no-Documents":
        without_the_packages_log_folder(build)
        shutil.rmtree(build.docs)
        expected = 1
    elif case == "bin-in-error":
        held = holder(build, root / "u" / "$RECYCLE.BIN" / "$Ra.txt")
        expected = 2
    elif case == "missing-target":
        args[0] = "/REP=" + build.target(scratch / "absent")
        expected = 3
    elif case == "target-is-a-file":
        (scratch / "f.txt").write_bytes(b"f")
        args[0] = "/REP=" + build.target(scratch / "f.txt")
        expected = 3
    elif case in ("unreadable-target", "warning-outside-bins"):
        unreadable = root if case == "unreadable-target" else root / "u" / "prive"
        expected = 3 if case == "unreadable-target" else 0
        if build.windows:
            held = HeldFile(build.wine, unreadable)
        else:
            u = request.getfixturevalue("unprivileged")
            moved = u.base / "racine"
            shutil.move(os.fspath(root), os.fspath(moved))
            u.give(moved)
            unreadable = moved if case == "unreadable-target" else moved / "u" / "prive"
            os.chmod(unreadable, 0)
            args[0] = "/REP=" + os.fspath(moved)
            how = {"exe": u.exe, "wrap": u.wrap, "env": {"HOME": str(u.home)}}
    if held is not None:
        with held:
            result = build.run(args, input=stdin, **how)
    else:
        result = build.run(args, input=stdin, **how)
    assert result.rc == expected, (result.out, result.err)


# ---- Stopped by a signal or Ctrl+C ---------------------------------------------------------------


def start_sweep_of_pupils(build, scratch, pupils, files):
    """A sweep of a pupils' tree started, its output piped: the tree's root,
    what lies outside its bins, and the process."""
    root = scratch / "racine"
    make_tree(root, pupils_tree(pupils, files))
    before = outside_bins(snapshot(root))
    process = build.popen(["/REP=" + build.target(root), "/Y"], stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return root, before, process


def assert_stopped_and_logged(build, process, out, err, started, root, pupils, files, before):
    """A run stopped before its end: exit 4, nothing on the console, its log
    whole (start, stop warning, a summary that adds up), nothing changed
    outside the bins, no file in progress left."""
    assert (process.returncode, out, err) == (4, b"", b"")
    lines = texts(build.log_lines(Result(4, out, err, started, time.time())))
    empty, left = bins_state(root, pupils)
    assert 0 < left, "the run was not stopped before its end"
    assert lines == [(False, start_text(build.target(root))), (True, STOPPED),
                     (False, summary_text(empty, 0, 0, pupils * files - left))]
    assert outside_bins(snapshot(root)) == before
    assert files_in_progress(build) == []


@pytest.mark.parametrize("signals", [
    pytest.param([signal.SIGTERM], id="SIGTERM"),
    pytest.param([signal.SIGINT], id="SIGINT"),
    pytest.param([signal.SIGHUP], id="SIGHUP"),
    pytest.param([signal.SIGTERM, signal.SIGINT, signal.SIGTERM], id="again-while-stopping"),
    pytest.param([signal.SIGINT] * 3, id="Ctrl+C-again-while-stopping"),
])
def test_a_stopped_run_logs_what_it_did(build, scratch, signals):
    if build.windows and set(signals) != {signal.SIGINT}:
        pytest.skip("Wine turns SIGINT into Ctrl+C for the program, and ends it on SIGTERM and SIGHUP "
                    "as TerminateProcess would: the killed-run test covers that")
    pupils, files = (60, 100) if build.windows else (150, 200)
    root, before, process = start_sweep_of_pupils(build, scratch, pupils, files)
    try:
        started = time.time()
        assert wait_for_file_in_progress(build, process, started + TIMEOUT) is not None, "no file in progress"
        if build.windows:
            time.sleep(0.3)
        else:
            # Held still from the moment its file in progress shows, so that the signals
            # reach a run in progress however busy the machine is.
            process.send_signal(signal.SIGSTOP)
        for s in signals:
            process.send_signal(s)
            time.sleep(0.005)
        if not build.windows:
            process.send_signal(signal.SIGCONT)
        out, err = process.communicate(timeout=TIMEOUT)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    assert_stopped_and_logged(build, process, out, err, started, root, pupils, files, before)


@pytest.mark.parametrize("options", [
    pytest.param(["/Y"], id="sweep"),
    pytest.param(["/L"], id="list-only"),
    pytest.param(["/Y", "/AGE=1"], id="age-limit"),
    pytest.param(["/Y", "/PARALLELE=1"], id="one-worker"),
])
def test_a_run_whose_terminal_closes_saves_its_whole_log(build, scratch, options):
    """The terminal closed under a run with its status line (a hang-up): the
    run is stopped, every later write to the terminal fails, and its log is
    saved whole all the same."""
    if build.windows:
        pytest.skip("Wine ends the program on SIGHUP as TerminateProcess would; a console closed under "
                    "the run is CTRL_CLOSE_EVENT there, which the Windows unit tests hold")
    pupils, files = 150, 200
    root = scratch / "racine"
    make_tree(root, pupils_tree(pupils, files))
    before = outside_bins(snapshot(root))
    master, process = start_on_terminal(build, ["/REP=" + build.target(root), *options], columns=200)
    try:
        started = time.time()
        # The status line drawn, the file in progress begun: the run is under way.
        assert b"\r" in read_until(master, b"", b"\r", started + TIMEOUT), "no status line"
        assert wait_for_file_in_progress(build, process, started + TIMEOUT) is not None, "no file in progress"
        process.send_signal(signal.SIGSTOP)
        os.close(master)
        master = None
        process.send_signal(signal.SIGHUP)
        process.send_signal(signal.SIGCONT)
        rc = finish(process)
    finally:
        stop(process)
        if master is not None:
            os.close(master)
    assert rc == 4
    lines = texts(build.log_lines(Result(4, b"", b"", started, time.time())))
    # Its start, then whatever it did, the stop, and its summary last.
    assert lines[0][0] is False and build.target(root) in lines[0][1], lines[0]
    assert lines[-2] == (True, STOPPED), lines[-3:]
    assert lines[-1][0] is False and " ; " in lines[-1][1], lines[-1]
    if options == ["/Y"]:
        empty, left = bins_state(root, pupils)
        assert 0 < left, "the run was not stopped before its end"
        assert lines[-1] == (False, summary_text(empty, 0, 0, pupils * files - left))
    assert outside_bins(snapshot(root)) == before
    assert files_in_progress(build) == []


def test_a_session_ended_under_a_run_waits_for_its_log(build, scratch):
    """Log-off as Windows sends it to the run's hidden window: the end is
    agreed to at once and the run stopped; the end's last message is
    answered only once the log is saved (or the run is over first)."""
    if not build.windows:
        pytest.skip("the end of a Windows session; a hang-up and SIGTERM are the Linux twins, tested above")
    drivers = subprocess.run(["wine", "reg", "query", r"HKCU\Software\Wine\Drivers", "/v", "Graphics"],
                             env=build.wine.env, stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT)
    if b"null" not in drivers.stdout:
        pytest.skip("this Wine prefix has no null display driver (HKCU\\Software\\Wine\\Drivers Graphics): "
                    "Wine makes no window without a display")
    # Long enough under Wine for the helper to start and find the window.
    pupils, files = 150, 200
    root, before, process = start_sweep_of_pupils(build, scratch, pupils, files)
    try:
        started = time.time()
        in_progress = wait_for_file_in_progress(build, process, started + TIMEOUT)
        assert in_progress is not None, "no file in progress"
        pid = JOURNAL.fullmatch(in_progress.name).group(2)
        day = docs_path(build, time.strftime("binsweep-%Y%m%d.log"))
        said = subprocess.run(["wine", build.wine.helper("endsession"), pid, day], env=build.wine.env,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT).stdout.split()
        out, err = process.communicate(timeout=TIMEOUT)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    assert said[:2] == [b"query", b"1"], said
    assert said[2:] in ([b"end", b"saved"], [b"end", b"gone"]), said
    assert_stopped_and_logged(build, process, out, err, started, root, pupils, files, before)


# ---- Killed: the file in progress and the next run ------------------------------------------------


def test_the_next_run_takes_up_a_killed_runs_file_in_progress(build, scratch, test_seed):
    """SIGKILL at a random moment, then a whole run: the day's file holds the
    killed run's file in progress lines once each and in order, the warning, then the
    next run's lines; nothing outside the bins is touched. The first round
    kills the run once its file in progress holds a line, the others at random."""
    pupils, files = (20, 60) if build.windows else (60, 150)
    seed = test_seed
    rng = random.Random(seed)
    duration = None
    taken_up = 0
    for round_ in range(KILL_ROUNDS):
        base = scratch / f"tour{round_}"
        root = base / "racine"
        tree = pupils_tree(pupils, files)
        make_tree(root, tree)
        refused = root / "eleve001" / "$RECYCLE.BIN" / "S-1-5-21-1001" / "$R0003.txt"
        before = outside_bins(snapshot(root))
        day = build.docs / time.strftime("binsweep-%Y%m%d.log")
        with holder(build, refused):
            if duration is None:  # the first round measures a whole run on a copy
                make_tree(base / "mesure", tree)
                timed = build.sweep(base / "mesure")
                duration = timed.ended - timed.started
                for p in build.docs.iterdir():
                    p.unlink()
            delay = rng.uniform(0, duration) if round_ else None
            in_progress, killed, earlier, result = kill_and_sweep_again(build, root, day, delay)
        when = f"after {delay:.3f} s" if round_ else "once its file in progress held a line"
        context = f"round {round_}, seed {seed}, killed {when}"
        assert result.out == b"" and result.err == failed_run_err(build, day, in_error=1), context
        assert result.rc == 2, context
        lines = day_lines(build, day)
        assert lines[: len(earlier)] == earlier, context
        rest = lines[len(earlier):]
        # The day's file holds the killed run's lines as its code page can write them.
        killed = [l.encode(build.log_encoding, errors="replace").decode(build.log_encoding) for l in killed]
        already = killed and any(earlier[i:i + len(killed)] == killed for i in range(len(earlier)))
        if killed and not already:
            assert rest[: len(killed)] == killed, context
            taken = parse_log((rest[len(killed)] + "\r\n").encode(build.log_encoding), build.log_encoding)
            assert texts(taken) == [(True, taken_up_text(in_progress.name))], context
            rest = rest[len(killed) + 1:]
            taken_up += 1
        # Then the next run's own lines, and only them.
        own = texts(parse_log("".join(l + "\r\n" for l in rest).encode(build.log_encoding), build.log_encoding,
                              result))
        assert own[0] == (False, start_text(build.target(root))), context
        assert own[-1][1].endswith(("supprimé", "supprimés")) and " 1 corbeille en erreur." in own[-1][1], context
        assert all(line[0] for line in own[1:-1]), context
        assert files_in_progress(build) == [], context
        assert outside_bins(snapshot(root)) == before, context
        for p in build.docs.iterdir():
            p.unlink()
        subprocess.run(["rm", "-rf", os.fspath(base)], timeout=TIMEOUT)
    assert taken_up > 0, f"no round killed the run while its file in progress held lines (seed {seed})"


def test_two_runs_starting_at_once_take_up_a_file_in_progress_once(build, scratch):
    targets = [scratch / "a", scratch / "b"]
    for t in targets:
        t.mkdir()
    day = build.docs / time.strftime("binsweep-%Y%m%d.log")
    for round_ in range(5):
        name = time.strftime("binsweep-%Y%m%d") + f"-{900000 + round_}.en-cours"
        killed = [f"01/01/2026 00:00:0{round_} Vider les corbeilles du répertoire \"tué {round_}\"",
                  f"01/01/2026 00:00:0{round_} (avertissement) une ligne du vidage tué {round_}"]
        (build.docs / name).write_bytes(b"\xef\xbb\xbf" + "".join(l + "\r\n" for l in killed).encode())
        processes = [build.popen(["/REP=" + build.target(t), "/Y"], stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE) for t in targets]
        for p in processes:
            out, err = p.communicate(timeout=TIMEOUT)
            assert (p.returncode, out, err) == (0, b"", b""), round_
        lines = day_lines(build, day)
        expected = [l.encode(build.log_encoding, errors="replace").decode(build.log_encoding) for l in killed]
        at = lines.index(expected[0])
        assert lines[at:at + 2] == expected, round_
        assert lines.count(expected[0]) == 1 and lines.count(expected[1]) == 1, round_
        assert sum(taken_up_text(name) in l for l in lines) == 1, round_
        assert files_in_progress(build) == [], round_
        day.unlink()


def test_files_in_progress_of_both_names_are_taken_up(build, scratch):
    """A file left under the name of runs before the change (which matched
    the logs' glob binsweep-*.log) is taken up as well as one of the new name."""
    root = scratch / "racine"
    make_tree(root, {})
    day = build.docs / time.strftime("binsweep-%Y%m%d.log")
    left = {time.strftime("binsweep-%Y%m%d") + "-900001.en-cours": "nouveau nom",
            time.strftime("binsweep-%Y%m%d") + "-en-cours-900002.log": "ancien nom"}
    assert [fnmatch.fnmatch(name, "binsweep-*.log") for name in left] == [False, True]
    for name, what in left.items():
        line = f"01/01/2026 00:00:00 (avertissement) une ligne du vidage tué, {what}"
        (build.docs / name).write_bytes(b"\xef\xbb\xbf0 " + line.encode() + b"\r\n")
    result = build.sweep(root)
    assert (result.rc, result.out, result.err) == (0, b"", b"")
    lines = day_lines(build, day)
    for name, what in left.items():
        line = f"01/01/2026 00:00:00 (avertissement) une ligne du vidage tué, {what}"
        at = lines.index(line.encode(build.log_encoding, errors="replace").decode(build.log_encoding))
        assert texts(parse_log((lines[at + 1] + "\r\n").encode(build.log_encoding), build.log_encoding)) == \
            [(True, taken_up_text(name))]
    assert files_in_progress(build) == []


def foreign_left_text(name):
    return program_texts.fill("ForeignFileInProgressLeft", journal=name)


def open_folder_text(folder):
    return program_texts.fill("LogFolderOpenToOthers", folder=folder)


def test_another_accounts_file_in_progress_is_left_with_a_warning(build, scratch):
    """A pupil who may write in the log's folder drops a file in progress
    there with a forged summary: it is not taken up, and the log says so."""
    if os.geteuid() != 0:
        pytest.skip("giving a file to another account needs root")
    root = scratch / "racine"
    make_tree(root, {})
    name = time.strftime("binsweep-%Y%m%d") + "-900003.en-cours"
    forged = "01/01/2026 00:00:00 " + summary_text(30, 0, 0, 1200)
    fake = build.docs / name
    fake.write_bytes(b"\xef\xbb\xbf0 " + forged.encode() + b"\r\n")
    os.chown(fake, 65534, 65534)
    result = build.sweep(root)
    assert (result.rc, result.out, result.err) == (0, b"", b"")
    assert fake.exists()
    assert texts(build.log_lines(result)) == [(False, start_text(build.target(root))),
                                              (True, foreign_left_text(name)),
                                              (False, summary_text(0, 0, 0, 0))]
    assert forged.encode(build.log_encoding, errors="replace") not in \
        (build.docs / time.strftime("binsweep-%Y%m%d.log")).read_bytes()


def test_a_log_folder_others_may_write_in_is_warned_of(build, scratch):
    native_only(build, "the Windows build does not judge a folder's ACL (it never warns)")
    root = scratch / "racine"
    make_tree(root, {})
    mode = build.docs.stat().st_mode
    try:
        for bits in (0o002, 0o1002):  # sticky or not: others still make files under the run's names
            os.chmod(build.docs, (mode & 0o777) | bits)
            result = build.sweep(root)
            assert (result.rc, result.out, result.err) == (0, b"", b""), oct(bits)
            assert texts(build.log_lines(result)) == [(False, start_text(build.target(root))),
                                                      (True, open_folder_text(os.fspath(build.docs))),
                                                      (False, summary_text(0, 0, 0, 0))], oct(bits)
            for p in build.docs.iterdir():
                p.unlink()
    finally:
        os.chmod(build.docs, mode)
    # The folder as the account made it: no warning.
    result = build.sweep(root)
    assert texts(build.log_lines(result)) == [(False, start_text(build.target(root))),
                                              (False, summary_text(0, 0, 0, 0))]


def test_a_file_in_progress_held_by_a_live_run_is_left_alone(build, scratch):
    root = scratch / "racine"
    make_tree(root, {})
    name = time.strftime("binsweep-%Y%m%d") + "-99999.en-cours"
    live = build.docs / name
    live.write_bytes(b"\xef\xbb\xbf01/01/2026 00:00:00 ligne d'un vidage en cours\r\n")
    if build.windows:
        with HeldFile(build.wine, live):
            result = build.sweep(root)
    else:
        import fcntl

        with open(live, "rb") as f:
            fcntl.flock(f, fcntl.LOCK_EX)
            result = build.sweep(root)
    assert result.rc == 0
    assert live.exists()
    assert texts(build.log_lines(result)) == [(False, start_text(build.target(root))),
                                              (False, summary_text(0, 0, 0, 0))]


# ---- A log that cannot be kept ------------------------------------------------------------------


@pytest.fixture
def small_documents(build, scratch):
    """A Documents folder on a file system of its own of 64 KiB (tmpfs)."""
    if os.geteuid() != 0:
        pytest.skip("mounting a small file system needs root")
    mount = scratch / "petit"
    mount.mkdir()
    done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", os.fspath(mount)],
                          capture_output=True, timeout=TIMEOUT)
    if done.returncode != 0:
        pytest.skip(f"cannot mount a tmpfs here: {done.stderr.decode(errors='replace')}")
    try:
        docs = mount / "Documents"
        docs.mkdir()
        if build.windows:
            build.wine.point_documents(docs)
        yield Build(build.kind, build.home, docs, build.wine)
    finally:
        if build.windows:
            build.wine.point_documents(build.docs)
        subprocess.run(["umount", os.fspath(mount)], timeout=TIMEOUT)


def fill(folder, leave_pages):
    """Fills the file system of `folder` but for `leave_pages` pages of 4 KiB."""
    stat = os.statvfs(folder)
    free = stat.f_bavail * stat.f_frsize
    with open(folder / "plein.bin", "wb") as f:
        f.write(b"\0" * max(0, free - leave_pages * 4096))


def home_env(build):
    return {} if build.windows else {"HOME": os.fspath(build.docs.parent)}


def test_a_full_documents_folder_stops_the_run_before_anything_is_deleted(build, small_documents, scratch):
    docs = small_documents
    root = scratch / "racine"
    make_tree(root, {"u": Folder({"$RECYCLE.BIN": Bin({"$Ra.txt": b"a"})})})
    before = snapshot(root)
    fill(docs.docs, 0)
    result = docs.sweep(root, env=home_env(docs))
    name = time.strftime("binsweep-%Y%m%d") + f"-{result.pid}.en-cours"
    if build.windows:
        assert result.out.startswith(docs.console(TEXTS["NoFileInProgress"].split("{path}")[0]))
        assert result.out.endswith(docs.console(NO_FILE_IN_PROGRESS_END) + docs.nl)
    else:
        assert result.out == docs.lines(no_file_in_progress_text(docs_path(docs, name)))
    assert result.rc == 1
    assert snapshot(root) == before
    assert os.listdir(docs.docs) == ["plein.bin"]  # nothing cut short is left


def test_a_read_only_documents_folder_stops_the_run_before_anything_is_deleted(build, scratch):
    if os.geteuid() != 0:
        pytest.skip("chattr +i needs root")
    root = scratch / "racine"
    make_tree(root, {"u": Folder({"$RECYCLE.BIN": Bin({"$Ra.txt": b"a"})})})
    before = snapshot(root)
    done = subprocess.run(["chattr", "+i", os.fspath(build.docs)], capture_output=True, timeout=TIMEOUT)
    if done.returncode != 0:
        pytest.skip("this file system refuses chattr +i")
    try:
        result = build.sweep(root)
    finally:
        subprocess.run(["chattr", "-i", os.fspath(build.docs)], timeout=TIMEOUT)
    assert result.rc == 1
    assert result.out.endswith(build.console(NO_FILE_IN_PROGRESS_END) + build.nl)
    assert snapshot(root) == before
    assert os.listdir(build.docs) == []


def test_lines_saved_nowhere_are_said_so_and_kept_in_the_file_in_progress(build, small_documents, scratch):
    docs = small_documents
    root = scratch / "racine"
    make_tree(root, {"u": Folder({"$RECYCLE.BIN": Bin({"$Ra.txt": b"a"})})})
    # One page left: the file in progress takes it, and neither the day's file nor a side file finds room.
    fill(docs.docs, 1)
    result = docs.sweep(root, env=home_env(docs))
    assert result.rc == 1
    left = files_in_progress(docs)
    assert len(left) == 1
    day = time.strftime("binsweep-%Y%m%d") + ".log"
    if not build.windows:
        assert result.out == docs.lines(not_saved_text(docs_path(docs, day)),
                                        kept_text(docs_path(docs, left[0].name)))
    else:
        assert result.out.count(docs.nl) == 2 and docs.console("ni dans un fichier à côté") in result.out
    assert sorted(os.listdir(docs.docs)) == sorted(["plein.bin", left[0].name])
    killed = file_in_progress_lines(left[0].read_bytes())
    assert [l[20:] for l in killed] == [start_text(docs.target(root)), summary_text(1, 0, 0, 1)]
    # Once there is room again, the next run puts them where they belong.
    (docs.docs / "plein.bin").unlink()
    again = docs.sweep(root, env=home_env(docs))
    assert again.rc == 0
    lines = day_lines(docs, docs.docs / day)
    assert lines[:2] == [l.encode(docs.log_encoding, errors="replace").decode(docs.log_encoding) for l in killed]
    assert texts(parse_log("".join(l + "\r\n" for l in lines[2:]).encode(docs.log_encoding),
                           docs.log_encoding)) == [
        (True, taken_up_text(left[0].name)), (False, start_text(docs.target(root))),
        (False, summary_text(0, 1, 0, 0))]
    assert files_in_progress(docs) == []


# ---- Names that would forge lines ----------------------------------------------------------------


FORGED_FILE = "x\r\n20.12.2026 03:06:55 9 corbeilles vidées\ty\x7f"
FORGED_FOLDER = ("a\r\n20∕12∕2026 03:00:02 0 corbeille vidée ; 0 corbeille déjà vide ; 0 corbeille en erreur. ; "
                 "0 fichier supprimé\r\n20∕12∕2026 03:00:02 Vider les corbeilles du répertoire \"z")


# What Unicode-aware viewers take for a line end (Python's splitlines() among
# them) beyond C0, and the controls that make an editor reorder a line.
LINE_ENDS = ["\x85", "\u2028", "\u2029"]
DIRECTION_CONTROLS = ["\u061c", "\u200e", "\u200f", *map(chr, range(0x202A, 0x202F)), *map(chr, range(0x2066, 0x206A))]


def in_log(build, text):
    """`text` as the day's file shows it, '?' for what its code page lacks."""
    return build.encode_log(text).decode(build.log_encoding)


def visible(name):
    def shown(c):
        if ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F:
            return f"<{ord(c):02X}>"
        return f"<{ord(c):04X}>" if c in LINE_ENDS + DIRECTION_CONTROLS else c
    return "".join(shown(c) for c in name)


def test_names_with_control_characters_stay_on_one_line(build, unprivileged):
    native_only(build, "Windows names cannot hold CR, LF, TAB or DEL, and Wine shows such Linux names "
                       "in another form; the in-memory double shows the Windows build's lines")
    u = unprivileged
    root = u.base / "racine"
    make_tree(root, {
        FORGED_FOLDER: Folder({"secret.txt": b"s"}),
        "u": Folder({"$RECYCLE.BIN": Bin({"fige": Folder({FORGED_FILE: b"f"})})}),
    })
    u.give(root)
    os.chmod(root / FORGED_FOLDER, 0)
    os.chmod(root / "u" / "$RECYCLE.BIN" / "fige", 0o555)  # its files cannot be removed
    result = build.sweep(root, exe=u.exe, wrap=u.wrap, env={"HOME": str(u.home)})
    logs = Build(build.kind, u.home, u.docs)
    assert (result.rc, result.out, result.err) == (2, b"", failed_run_err(logs, logs.day_log(result), in_error=1))
    lines = texts(logs.log_lines(result))
    fige = os.fspath(root / "u" / "$RECYCLE.BIN" / "fige")
    warnings = [
        (True, cannot_list_text(os.fspath(root) + "/" + visible(FORGED_FOLDER), "Accès refusé")),
        (True, cannot_remove_text(fige + "/" + visible(FORGED_FILE), "Accès refusé")),
        (True, cannot_remove_text(fige, "Le répertoire n'est pas vide")),
    ]
    assert lines[0] == (False, start_text(os.fspath(root)))
    assert sorted(lines[1:-1]) == sorted(warnings)  # the listing's order is the file system's
    assert lines[-1] == (False, summary_text(0, 0, 1, 0))
    os.chmod(root / FORGED_FOLDER, 0o755)


@pytest.mark.parametrize("mode", [["/PARALLELE=1"], [], ["/L"]], ids=["one-worker", "default-workers", "list-only"])
def test_names_with_line_separators_or_direction_controls_stay_on_one_line(build, scratch, mode):
    """Windows names may hold these characters, and Wine hands them on from
    the Linux names: both builds show them in their visible form, before the
    ANSI code page of the Windows log would turn them into '?'. The names are
    the folders above a bin, which a list-only run shows, and in it, which
    the refusals show."""
    names = [f"{n:02d}{c}x" for n, c in enumerate(LINE_ENDS + DIRECTION_CONTROLS)]
    names[0] += "20\u221512\u22152026 03:00:02 0 corbeille vidée ; 0 corbeille déjà vide"  # a forged line
    shown = [visible(name) for name in names]
    root = scratch / "racine"
    inside = Folder({"verrou.txt": b"v"})
    for name in reversed(names):
        inside = Folder({name: inside})
    above = Folder({"$RECYCLE.BIN": Bin(inside)})
    for name in reversed(names):
        above = Folder({name: above})
    make_tree(root, {"u": above})
    bin_path = root.joinpath("u", *names, "$RECYCLE.BIN")
    with holder(build, bin_path.joinpath(*names, "verrou.txt")):
        result = build.sweep(root, *mode)
    data = build.day_log(result).read_bytes()
    assert data.startswith(build.new_log_mark)
    body = data[len(build.new_log_mark):].decode(build.log_encoding)
    by_line_end = body.split("\r\n")[:-1]
    assert body.splitlines() == by_line_end, (len(body.splitlines()), len(by_line_end))
    lines = texts(build.log_lines(result))
    shown_bin = build.shown(root, "u", *shown, "$RECYCLE.BIN")
    if mode == ["/L"]:
        # The one item of its first folder (a per-user folder, to the walk)
        # under its path in the bin, then the bin's line.
        assert len(lines) == 4, lines
        item = fields_of("ListedFolder", lines[1][1]) or {}
        assert item.get("path") == in_log(build, build.shown(shown_bin, *shown[:2])), lines
        assert (fields_of("BinToEmpty", lines[2][1]) or {}).get("path") == in_log(build, shown_bin), lines
        return
    refused = build.error_text(refusal_code(build))
    not_empty = build.error_text(145)
    expected = [(True, cannot_remove_text(build.shown(shown_bin, *shown, "verrou.txt"), refused))]
    expected += [(True, cannot_remove_text(build.shown(shown_bin, *shown[:depth]), not_empty))
                 for depth in range(len(names), 0, -1)]
    assert lines[0] == (False, start_text(build.target(root)))
    # The division slashes of the forged line are beyond the Windows log's code page.
    assert sorted(lines[1:-1]) == sorted((mark, in_log(build, text)) for mark, text in expected)
    assert lines[-1] == (False, summary_text(0, 0, 1, 0))


# ---- Bins that cannot be opened on Linux ----------------------------------------------------------


def test_a_bin_that_cannot_be_opened_counts_in_error_as_another_user(build, unprivileged):
    native_only(build, "Windows lists a bin's attributes: test_bin_that_cannot_be_listed_is_in_error")
    u = unprivileged
    root = u.base / "racine"
    make_tree(root, {"u1": Folder({"$RECYCLE.BIN": Bin({"$Ry.txt": b"y"})}),
                     "u2": Folder({"$RECYCLE.BIN": Bin({"$Rx.txt": b"x"})})})
    u.give(root)
    os.chmod(root / "u1" / "$RECYCLE.BIN", 0)
    result = build.sweep(root, exe=u.exe, wrap=u.wrap, env={"HOME": str(u.home)})
    logs = Build(build.kind, u.home, u.docs)
    assert (result.rc, result.out, result.err) == (2, b"", failed_run_err(logs, logs.day_log(result), in_error=1))
    assert texts(logs.log_lines(result)) == [
        (False, start_text(os.fspath(root))),
        (True, cannot_list_text(os.fspath(root / "u1" / "$RECYCLE.BIN"), "Accès refusé")),
        (False, summary_text(1, 0, 1, 1)),
    ]
    os.chmod(root / "u1" / "$RECYCLE.BIN", 0o755)
    assert os.listdir(root / "u1" / "$RECYCLE.BIN") == ["$Ry.txt"]


def test_a_bin_that_cannot_be_opened_counts_in_error_without_descriptors(build, tmp_path):
    native_only(build, "Wine's own descriptors leave no room for so low a limit")
    root = tmp_path / "racine"
    # Open at once: standard streams (3), the file in progress, the target, a, b; the bin would be the eighth.
    make_tree(root, {"$RECYCLE.BIN": Bin({"$Rx.txt": b"x"}),
                     "a": Folder({"b": Folder({"$RECYCLE.BIN": Bin({"$Ry.txt": b"y"})})})})
    limit = 7

    def low_limit():
        resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))

    process = build.popen(["/REP=" + os.fspath(root), "/Y"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, preexec_fn=low_limit)
    started = time.time()
    out, err = process.communicate(timeout=TIMEOUT)
    done = Result(2, out, err, started, time.time())
    assert (process.returncode, out, err) == (2, b"", failed_run_err(build, build.day_log(done), in_error=1))
    assert texts(build.log_lines(done)) == [
        (False, start_text(os.fspath(root))),
        (True, cannot_list_text(os.fspath(root / "a" / "b" / "$RECYCLE.BIN"), "Trop de fichiers ouverts")),
        (False, summary_text(1, 0, 1, 1)),
    ]
    assert os.listdir(root / "a" / "b" / "$RECYCLE.BIN") == ["$Ry.txt"]


# ---- The system's messages in the locale's character set ----------------------------------------


LIBC_FRENCH = "/usr/share/locale/fr/LC_MESSAGES/libc.mo"


def test_system_message_in_a_latin1_locale(build, tmp_path):
    native_only(build, "Wine's messages come from Wine, in UTF-16")
    if not os.path.exists(LIBC_FRENCH) or shutil.which("localedef") is None:
        pytest.skip("needs localedef and the C library's French messages")
    locales = tmp_path / "locales"
    locales.mkdir()
    made = subprocess.run(["localedef", "-i", "fr_FR", "-f", "ISO-8859-1", os.fspath(locales / "fr_FR.ISO-8859-1")],
                          capture_output=True, timeout=TIMEOUT)
    if not (locales / "fr_FR.ISO-8859-1").exists():
        pytest.skip(f"localedef failed: {made.stderr.decode(errors='replace')}")
    target = tmp_path / "cible"
    target.mkdir()
    out = os.open("/dev/full", os.O_WRONLY)
    try:
        result = build.run(["/REP=" + os.fspath(target)], input=b"N\n", stdout=out,
                           env={"LOCPATH": os.fspath(locales), "LANG": "fr_FR.ISO-8859-1"})
    finally:
        os.close(out)
    expected = ("binsweep: std::runtime_error: Erreur d'écriture sur la sortie standard : "
                "Aucun espace disponible sur le périphérique\n")
    assert result.err == expected.encode("iso-8859-1")
    assert result.rc == 1
