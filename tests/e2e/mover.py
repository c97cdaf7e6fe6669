"""A hostile owner, for the moved-ahead test: each time the sweep opens
folder X, moves X into the next of the given folders that the sweep has not
opened yet, until the file STOP appears. Prints how many times it moved X
and how many times the sweep opened X's sub-folder FIRST (once a walk)."""

import ctypes
import os
import select
import struct
import sys

IN_OPEN = 0x20
EVENT = struct.Struct("iIII")


def main():
    stop, x, first = sys.argv[1], sys.argv[2], sys.argv[3]
    ahead = sys.argv[4:]
    libc = ctypes.CDLL(None, use_errno=True)
    fd = libc.inotify_init()
    watch_x = libc.inotify_add_watch(fd, os.fsencode(x), IN_OPEN)
    watches = {libc.inotify_add_watch(fd, os.fsencode(folder), IN_OPEN): folder for folder in ahead}
    reached, where, moves, walks = set(), x, 0, 0
    print("ready", flush=True)
    while not os.path.exists(stop):
        if not select.select([fd], [], [], 0.05)[0]:
            continue
        data = os.read(fd, 65536)
        for offset in iter_events(data):
            wd, _, _, length = EVENT.unpack_from(data, offset)
            name = data[offset + EVENT.size: offset + EVENT.size + length].rstrip(b"\0")
            if wd in watches:
                reached.add(watches[wd])
            elif wd == watch_x and name == os.fsencode(first):
                walks += 1
            elif wd == watch_x and not name:
                target = next((f for f in ahead if f not in reached), None)
                if target is not None:
                    moved = os.path.join(target, os.path.basename(x))
                    try:
                        os.rename(where, moved)
                        where, moves = moved, moves + 1
                    except OSError:
                        pass
                    reached.add(target)
    print(moves, walks)


def iter_events(data):
    offset = 0
    while offset + EVENT.size <= len(data):
        yield offset
        offset += EVENT.size + EVENT.unpack_from(data, offset)[3]


main()
