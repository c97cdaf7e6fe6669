#!/usr/bin/python3
"""A bin at the bottom of a chain of folders far deeper than the descriptor
limit, with a folder listed after the chain's at every `--every` level (a
bin in it): the scan lets go of its way high up and reaches it again by name,
so the time grows with the depth times the depth over the limit.

    bench/deep_scan.py [--binary PATH] [--cases 10000:1024,40000:0] [--every 1] [--rounds 3]
                       [--workers 1,16,0]

A case is DEPTH:LIMIT, LIMIT 0 standing for this machine's own limit; a
worker count of 0 is the default. Run on a file system that keeps user.*
extended attributes (ext4, tmpfs). Prints one line per case and worker
count: the median seconds, and whether every bin was emptied with exit 0.
"""
import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NAME = "b"


def mark_bin(fd, name):
    os.mkdir(name, dir_fd=fd)
    bin_fd = os.open(name, os.O_RDONLY, dir_fd=fd)
    os.setxattr(bin_fd, "user.DOSATTRIB", b"0x16")
    return bin_fd


def listed_after(fd, beside):
    listed = os.listdir(fd)
    return listed.index(beside) > listed.index(NAME)


def make_beside(fd):
    """The chain's next folder and one listed after it, in whichever order of
    making the file system lists so; False when neither does."""
    for first, second in ((NAME, "z"), ("z", NAME)):
        os.mkdir(first, dir_fd=fd)
        os.mkdir(second, dir_fd=fd)
        if listed_after(fd, "z"):
            return True
        os.rmdir(first, dir_fd=fd)
        os.rmdir(second, dir_fd=fd)
    os.mkdir(NAME, dir_fd=fd)
    return False


def make_chain(root, depth, every):
    """Returns how many bins it holds."""
    os.makedirs(root)
    bins = 1
    fd = os.open(root, os.O_RDONLY)
    try:
        for level in range(1, depth + 1):
            if level % every == 0 and make_beside(fd):
                z = os.open("z", os.O_RDONLY, dir_fd=fd)
                bin_fd = mark_bin(z, "$RECYCLE.BIN")
                os.close(os.open("x", os.O_CREAT | os.O_WRONLY, dir_fd=bin_fd))
                os.close(bin_fd)
                os.close(z)
                bins += 1
            elif level % every != 0:
                os.mkdir(NAME, dir_fd=fd)
            inner = os.open(NAME, os.O_RDONLY, dir_fd=fd)
            os.close(fd)
            fd = inner
        bin_fd = mark_bin(fd, "$RECYCLE.BIN")
        os.close(os.open("x", os.O_CREAT | os.O_WRONLY, dir_fd=bin_fd))
        os.close(bin_fd)
    finally:
        os.close(fd)
    return bins


def remove_chain(root):
    """rm -rf walks by paths, which a chain this deep goes beyond: take it
    apart from its top, a level at a time, moving each level up."""
    while os.path.exists(os.path.join(root, NAME)):
        inner = os.path.join(root, NAME)
        for entry in os.listdir(inner):
            if entry != NAME:
                shutil.rmtree(os.path.join(inner, entry))
        os.rename(inner, os.path.join(root, "x"))
        if os.path.exists(os.path.join(root, "x", NAME)):
            os.rename(os.path.join(root, "x", NAME), os.path.join(root, NAME))
        shutil.rmtree(os.path.join(root, "x"))
    shutil.rmtree(root)


def sweep(binary, root, home, limit, workers):
    docs = os.path.join(home, "Documents")
    shutil.rmtree(docs, ignore_errors=True)
    os.makedirs(docs)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"))
    command = [binary, "/REP=" + root, "/Y"] + ([f"/PARALLELE={workers}"] if workers else [])
    if limit:
        command = ["prlimit", f"--nofile={limit}:{limit}"] + command
    started = time.perf_counter()
    done = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, capture_output=True)
    seconds = time.perf_counter() - started
    logs = [os.path.join(docs, f) for f in os.listdir(docs) if f.endswith(".log")]
    with open(logs[0], encoding="utf-8-sig") as log:
        summary = log.read().splitlines()[-1]
    return seconds, done.returncode, summary


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default=os.path.join(REPO, "build", "native", "binsweep"))
    parser.add_argument("--cases", default="10000:1024,40000:0")
    parser.add_argument("--every", type=int, default=1)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--workers", default="1,16,0")
    args = parser.parse_args()
    own = resource.getrlimit(resource.RLIMIT_NOFILE)[0]
    base = tempfile.mkdtemp(prefix="deepscan")
    try:
        for case in args.cases.split(","):
            depth, limit = (int(n) for n in case.split(":"))
            for workers in (int(n) for n in args.workers.split(",")):
                times, outcomes = [], set()
                for _ in range(args.rounds):
                    root = os.path.join(base, "t")
                    bins = make_chain(root, depth, args.every)
                    seconds, rc, summary = sweep(args.binary, root, os.path.join(base, "home"), limit, workers)
                    times.append(seconds)
                    outcomes.add((rc, summary.split(" ", 2)[2].startswith(f"{bins} corbeille")))
                    remove_chain(root)
                ok = outcomes == {(0, True)}
                print(f"{depth} levels, limit {limit or own}, workers {workers or 'default'}: "
                      f"{statistics.median(times):.3f} s, {'all bins emptied, exit 0' if ok else outcomes}",
                      flush=True)
                if not ok:
                    sys.exit(1)
    finally:
        subprocess.run(["rm", "-rf", base])


if __name__ == "__main__":
    main()
