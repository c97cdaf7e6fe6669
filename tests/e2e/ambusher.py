"""A hostile user who waits for his moment, for the link-swap tests: once the
sweep has read the listing of folder PARENT (inotify's IN_ACCESS on it), puts
a link to OUTSIDE in the place of each folder given, so that the sweep meets
a link where it listed a folder. Prints "ready" once it watches, and at the end
(the file STOP appears) puts the folders back and prints how many it swapped."""

import ctypes
import os
import select
import sys

IN_ACCESS = 0x1


def main():
    stop, parent, outside, folders = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    libc = ctypes.CDLL(None, use_errno=True)
    fd = libc.inotify_init()
    if fd < 0 or libc.inotify_add_watch(fd, os.fsencode(parent), IN_ACCESS) < 0:
        sys.exit("inotify refused")
    print("ready", flush=True)
    swapped = []
    while not os.path.exists(stop):
        if not select.select([fd], [], [], 0.02)[0]:
            continue
        os.read(fd, 65536)
        if swapped:
            continue
        for folder in folders:
            try:
                os.rename(folder, folder + ".aside")
                os.symlink(outside, folder)
                swapped.append(folder)
            except OSError:
                pass  # removed by the sweep already
    for folder in swapped:
        try:
            os.unlink(folder)
            os.rename(folder + ".aside", folder)
        except OSError:
            pass
    print(len(swapped), flush=True)


main()
