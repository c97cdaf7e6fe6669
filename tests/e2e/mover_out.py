"""A hostile owner, for the move-out test: as soon as the sweep opens folder
X (in his bin), moves X to DEST (out of the bin) and puts a new file named
NEW into each of X's sub-folders; then waits for the file STOP. Prints how
many times it moved X and the paths of the files it put there, one a line."""

import ctypes
import os
import select
import struct
import sys

IN_OPEN = 0x20
EVENT = struct.Struct("iIII")


def main():
    stop, x, dest, new = sys.argv[1:5]
    libc = ctypes.CDLL(None, use_errno=True)
    subs = sorted(os.listdir(x))  # before the watch: this listing opens X too
    fd = libc.inotify_init()
    watch = libc.inotify_add_watch(fd, os.fsencode(x), IN_OPEN)
    print("ready", flush=True)
    moved, put = 0, []
    while not moved and not os.path.exists(stop):
        if not select.select([fd], [], [], 0.05)[0]:
            continue
        data = os.read(fd, 65536)
        opened = any(wd == watch and not length for wd, _, _, length in events(data))
        if opened:
            try:
                os.rename(x, dest)
                moved = 1
            except OSError:
                break
    if moved:
        for sub in subs:
            path = os.path.join(dest, sub, new)
            try:
                os.close(os.open(path, os.O_CREAT | os.O_WRONLY | os.O_EXCL))
                put.append(path)
            except OSError:
                pass  # emptied and removed before the move
    while not os.path.exists(stop):
        select.select([], [], [], 0.05)
    print(moved)
    for path in put:
        print(path)


def events(data):
    offset = 0
    while offset + EVENT.size <= len(data):
        yield EVENT.unpack_from(data, offset)
        offset += EVENT.size + EVENT.unpack_from(data, offset)[3]


main()
