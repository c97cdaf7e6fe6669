#!/usr/bin/python3
"""One entry that cannot be removed at the bottom of a chain of folders with
255-byte names, inside a bin: every enclosing folder then fails too, and
each of their warnings would carry its whole path. The log keeps about 1 MB
of them; the time must grow with the depth, not with its square.

    bench/stuck_chain.py [--binary PATH] [--depths 1250,2500,5000,10000] [--rounds 3]

Run as root on a file system that keeps user.* extended attributes and
honours chattr +i (tmpfs does on recent kernels, ext4 does). Prints one line
per depth: median seconds, seconds per thousand levels, and the log's size.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NAME = "n" * 255


def make_chain(root, depth):
    """root/eleve/$RECYCLE.BIN/S-1/d…(depth levels)/coince, made through
    descriptors: the path is far longer than one path may be."""
    bin_ = os.path.join(root, "eleve", "$RECYCLE.BIN")
    os.makedirs(os.path.join(bin_, "S-1"))
    os.setxattr(bin_, "user.DOSATTRIB", b"0x16")
    fd = os.open(os.path.join(bin_, "S-1"), os.O_RDONLY | os.O_DIRECTORY)
    try:
        for _ in range(depth):
            os.mkdir(NAME, dir_fd=fd)
            inner = os.open(NAME, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = inner
        os.close(os.open("coince", os.O_CREAT | os.O_WRONLY, dir_fd=fd))
        immutable(fd, "coince", True)
    finally:
        os.close(fd)


def immutable(folder_fd, name, on):
    subprocess.run(["chattr", "+i" if on else "-i", f"/proc/self/fd/{folder_fd}/{name}"], check=True,
                   pass_fds=(folder_fd,))


def release_and_remove(root, depth):
    fd = os.open(os.path.join(root, "eleve", "$RECYCLE.BIN", "S-1"), os.O_RDONLY | os.O_DIRECTORY)
    try:
        for _ in range(depth):
            inner = os.open(NAME, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = inner
        immutable(fd, "coince", False)
    finally:
        os.close(fd)
    subprocess.run(["rm", "-rf", root], check=True)


def sweep(binary, root, home):
    docs = os.path.join(home, "Documents")
    shutil.rmtree(docs, ignore_errors=True)
    os.makedirs(docs)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"))
    started = time.perf_counter()
    done = subprocess.run([binary, "/REP=" + root, "/Y"], env=env, stdin=subprocess.DEVNULL,
                          capture_output=True)
    seconds = time.perf_counter() - started
    if done.returncode != 2:
        sys.exit(f"binsweep ended with {done.returncode}, not 2 (a bin in error): {done.stderr!r}")
    logs = [os.path.join(docs, f) for f in os.listdir(docs) if f.endswith(".log")]
    return seconds, sum(os.path.getsize(p) for p in logs)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default=os.path.join(REPO, "build", "native", "binsweep"))
    parser.add_argument("--depths", default="1250,2500,5000,10000")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--dir", default="/dev/shm")
    args = parser.parse_args()
    print(f"{'levels':>8} {'seconds':>9} {'s / 1000 levels':>16} {'log bytes':>10}")
    for depth in (int(d) for d in args.depths.split(",")):
        work = tempfile.mkdtemp(prefix="binsweep-stuck-", dir=args.dir)
        root, home = os.path.join(work, "racine"), os.path.join(work, "home")
        times, size = [], 0
        try:
            for _ in range(args.rounds):
                make_chain(root, depth)
                seconds, size = sweep(args.binary, root, home)
                times.append(seconds)
                release_and_remove(root, depth)
        finally:
            subprocess.run(["rm", "-rf", work])
        t = statistics.median(times)
        print(f"{depth:>8} {t:>9.3f} {t / depth * 1000:>16.4f} {size:>10}")


if __name__ == "__main__":
    main()
