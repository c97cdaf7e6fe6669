#!/usr/bin/python3
"""The small script an administrator would write: os.walk over the tree, and
every $RECYCLE.BIN emptied down to its top-level desktop.ini.

    walk_reference.py ROOT

Like the find references it goes by the name alone and never enters a bin to
look for more bins; links are removed, never followed.
"""

import os
import sys


def empty_bin(bin_path):
    for path, folders, files in os.walk(bin_path, topdown=False):
        top = path == bin_path
        for name in files:
            if not (top and name == "desktop.ini"):
                os.unlink(os.path.join(path, name))
        for name in folders:
            full = os.path.join(path, name)
            if os.path.islink(full):
                os.unlink(full)
            else:
                os.rmdir(full)


def main():
    root = sys.argv[1]
    for path, folders, _ in os.walk(root):
        if "$RECYCLE.BIN" in folders:
            folders.remove("$RECYCLE.BIN")
            empty_bin(os.path.join(path, "$RECYCLE.BIN"))


if __name__ == "__main__":
    main()
