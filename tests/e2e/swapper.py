"""A hostile user, for the race tests: swaps each folder given for a link to
an outside folder and back, as fast as it can, until the file STOP appears.
Prints the number of swaps it made."""

import os
import sys
import time


def main():
    stop, outside, folders = sys.argv[1], sys.argv[2], sys.argv[3:]
    swaps = 0
    while not os.path.exists(stop):
        for folder in folders:
            aside = folder + ".aside"
            try:
                os.rename(folder, aside)
            except OSError:
                continue  # already removed by the sweep
            try:
                os.symlink(outside, folder)
                swaps += 1
                time.sleep(0.001)  # long enough for a removal to go through it
                os.unlink(folder)
            except OSError:
                pass
            try:
                os.rename(aside, folder)
            except OSError:
                pass
    print(swaps)


main()
