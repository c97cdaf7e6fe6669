#!/usr/bin/python3
"""Builds the benchmark's folder trees, the same bytes every time.

Every name is fixed (no randomness), so two trees built with the same
arguments are identical. A recycle bin is a folder named $RECYCLE.BIN marked
hidden and system the way Samba and Wine mark it: the user.DOSATTRIB extended
attribute holding the text 0x16.

    gentree.py standard ROOT             the standard tree (2,000 users)
    gentree.py issue4 ROOT               bins of 50 files and 3 folders of 20
    gentree.py nobins ROOT               100,000 folders, 200,000 files, no bin
    gentree.py wide ROOT                 one bin holding 1,000,000 files
    gentree.py deep ROOT                 a bin under 10,000 levels of folders
    gentree.py onefile ROOT              100,000 users, each a bin of one file
    gentree.py chain ROOT                the standard tree and a chain of 5,000 folders
    gentree.py standard ROOT --describe  the counts only, nothing is written

ROOT must not exist yet. --scale divides the sizes (for a quick run),
--file-size gives every file that many bytes (4096 for 4 KiB files).
Standard library only: run it with /usr/bin/python3.
"""

import argparse
import json
import os
import stat
import sys

BIN = "$RECYCLE.BIN"
BIN_MARK = b"0x16"  # directory, hidden, system
DESKTOP_INI = (
    "[.ShellClassInfo]\r\nCLSID={645FF040-5081-101B-9F08-00AA002F954E}\r\n"
    "LocalizedResourceName=@%SystemRoot%\\system32\\shell32.dll,-8964\r\n"
).encode("ascii")
ORDINARY = ["Documents", "Images", "Musique", "Videos", "Bureau", "Telechargements",
            "Projets", "Maths", "Francais", "Histoire", "Anglais", "Physique", "Musique2"]
EXTENSIONS = [".docx", ".xlsx", ".pdf", ".txt", ".jpg", ".odt", ".pptx"]
ALPHABET = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"


def recycled_id(user, index):
    """Six characters in the style of Windows' $R/$I names, fixed by position."""
    value = (user * 7919 + index * 104729 + 12345) % (36 ** 6)
    chars = []
    for _ in range(6):
        value, digit = divmod(value, 36)
        chars.append(ALPHABET[digit])
    return "".join(chars)


def sid(user):
    return "S-1-5-21-1004336348-1177238915-682003330-%d" % (1001 + user)


class Writer:
    """Creates entries relative to directory descriptors, so that depth is no limit."""

    def __init__(self, file_size, dry_run):
        self.content = bytes((i * 31 + 7) % 251 for i in range(file_size))
        self.dry_run = dry_run
        self.counts = {"folders": 0, "files": 0, "bins": 0,
                       "bin_files_deleted": 0, "bin_folders_deleted": 0,
                       "ordinary_files": 0, "name_bytes_largest_folder": 0}

    def folder(self, parent_fd, name):
        self.counts["folders"] += 1
        if self.dry_run:
            return -1
        os.mkdir(name, dir_fd=parent_fd)
        return os.open(name, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW, dir_fd=parent_fd)

    def close(self, fd):
        if not self.dry_run:
            os.close(fd)

    def file(self, parent_fd, name, data=None):
        self.counts["files"] += 1
        if self.dry_run:
            return
        data = self.content if data is None else data
        if not data:
            os.mknod(name, stat.S_IFREG | 0o644, dir_fd=parent_fd)
            return
        fd = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644, dir_fd=parent_fd)
        try:
            os.write(fd, data)
        finally:
            os.close(fd)

    def mark_bin(self, fd):
        self.counts["bins"] += 1
        if not self.dry_run:
            os.setxattr(fd, "user.DOSATTRIB", BIN_MARK)


def deleted_files(w, parent_fd, names):
    for name in names:
        w.file(parent_fd, name)
    w.counts["bin_files_deleted"] += len(names)


def deleted_folder(w, parent_fd, name):
    w.counts["bin_folders_deleted"] += 1
    return w.folder(parent_fd, name)


def recycled_names(user, first, count):
    names = []
    for i in range(first, first + count):
        rid = recycled_id(user, i)
        ext = EXTENSIONS[i % len(EXTENSIONS)]
        names.append(("$I" if i % 2 else "$R") + rid + ext)
    return names


def make_bin(w, parent_fd, user, shape):
    """A bin: its desktop.ini, kept, and a per-user folder, emptied."""
    bin_fd = w.folder(parent_fd, BIN)
    w.mark_bin(bin_fd)
    w.file(bin_fd, "desktop.ini", DESKTOP_INI)
    user_fd = deleted_folder(w, bin_fd, sid(user))
    if shape["sid_desktop_ini"]:
        w.file(user_fd, "desktop.ini", DESKTOP_INI)  # below the top level it goes too
        w.counts["bin_files_deleted"] += 1
    deleted_files(w, user_fd, recycled_names(user, 0, shape["bin_files"]))
    for k in range(shape["bin_folders"]):
        sub_fd = deleted_folder(w, user_fd, "$R" + recycled_id(user, 1000 + k))
        deleted_files(w, sub_fd, ["fichier%02d.txt" % j for j in range(shape["sub_files"])])
        if shape["nested_files"] >= 0:
            nested_fd = deleted_folder(w, sub_fd, "sous-dossier")
            deleted_files(w, nested_fd, ["image%02d.jpg" % j for j in range(shape["nested_files"])])
            w.close(nested_fd)
        w.close(sub_fd)
    for k in range(shape["bin_empty_folders"]):
        w.close(deleted_folder(w, user_fd, "vide%02d" % k))
    w.close(user_fd)
    w.close(bin_fd)


def make_small_bin(w, parent_fd, user):
    """A second bin per user for the probes: desktop.ini and one file."""
    bin_fd = w.folder(parent_fd, BIN)
    w.mark_bin(bin_fd)
    w.file(bin_fd, "desktop.ini", DESKTOP_INI)
    deleted_files(w, bin_fd, ["$R" + recycled_id(user, 5000) + ".txt"])
    w.close(bin_fd)


def make_users(w, root_fd, shape):
    for user in range(shape["users"]):
        user_fd = w.folder(root_fd, "eleve%04d" % user)
        for f in range(shape["user_files"]):
            w.file(user_fd, "fichier%d.txt" % f)
        w.counts["ordinary_files"] += shape["user_files"]
        for d in range(shape["ordinary"]):
            name = ORDINARY[d] if d < len(ORDINARY) else "dossier%03d" % d
            dir_fd = w.folder(user_fd, name)
            for f in range(shape["ordinary_files"]):
                w.file(dir_fd, "%s-%d.txt" % (name.lower(), f))
            w.counts["ordinary_files"] += shape["ordinary_files"]
            if d == 0 and shape["extra_bin"]:
                make_small_bin(w, dir_fd, user)
            w.close(dir_fd)
        if shape["bin_files"] >= 0:
            make_bin(w, user_fd, user, shape)
        w.close(user_fd)


def make_wide(w, root_fd, files):
    user_fd = w.folder(root_fd, "eleve0000")
    bin_fd = w.folder(user_fd, BIN)
    w.mark_bin(bin_fd)
    w.file(bin_fd, "desktop.ini", DESKTOP_INI)
    sid_fd = deleted_folder(w, bin_fd, sid(0))
    names = ["$R%07d%s" % (i, EXTENSIONS[i % len(EXTENSIONS)]) for i in range(files)]
    deleted_files(w, sid_fd, names)
    w.counts["name_bytes_largest_folder"] = sum(len(n.encode()) for n in names)
    w.close(sid_fd)
    w.close(bin_fd)
    w.close(user_fd)


def make_deep(w, root_fd, levels, inner_levels):
    """`levels` folders down to the bin; inside it a chain of `inner_levels`."""
    fd = w.folder(root_fd, "eleve0000")
    fds = [fd]
    for _ in range(levels - 1):
        fds.append(w.folder(fds[-1], "d"))
        w.close(fds.pop(-2))  # keep one descriptor at a time
    bin_fd = w.folder(fds[-1], BIN)
    w.mark_bin(bin_fd)
    w.file(bin_fd, "desktop.ini", DESKTOP_INI)
    current = deleted_folder(w, bin_fd, sid(0))
    for level in range(inner_levels):
        deleted_files(w, current, ["$R%06d.txt" % level])
        child = deleted_folder(w, current, "n")
        w.close(current)
        current = child
    deleted_files(w, current, ["$Rfond.txt"])
    w.close(current)
    w.close(bin_fd)
    w.close(fds[-1])


def make_onefile(w, root_fd, users):
    for user in range(users):
        user_fd = w.folder(root_fd, "eleve%06d" % user)
        make_small_bin(w, user_fd, user)
        w.close(user_fd)


def make_chain(w, root_fd, levels):
    """A pupil's chain of ordinary folders, nothing to delete in it."""
    fd = w.folder(root_fd, "eleve-chaine")
    for _ in range(levels):
        child = w.folder(fd, "d")
        w.close(fd)
        fd = child
    w.file(fd, "fond.txt")
    w.counts["ordinary_files"] += 1
    w.close(fd)


STANDARD = {"users": 2000, "user_files": 0, "ordinary": 13, "ordinary_files": 2,
            "bin_files": 50, "bin_folders": 3, "sub_files": 15, "nested_files": 5,
            "sid_desktop_ini": True, "bin_empty_folders": 0, "extra_bin": False}
# Issue 4's tree: 50 files and 3 sub-folders of 20 files per bin.
ISSUE4 = dict(STANDARD, sub_files=20, nested_files=-1, sid_desktop_ini=False)
# 2,000 users of 49 folders and 2 files each: 100,000 folders, 200,000 files.
NOBINS = dict(STANDARD, user_files=2, ordinary=49, bin_files=-1)
# The probes: a small standard tree and its variants, each adding one kind of
# entry, so that the calls each kind costs come out of the differences.
PROBE_USERS = 100
PROBES = {
    "base": {},
    "files": {"bin_files": 100},                 # +50 deleted files per bin
    "folders_deleted": {"bin_empty_folders": 5},  # +5 empty folders per bin
    "folders_walked": {"ordinary": 18},          # +5 ordinary folders of 2 files
    "ordinary_files": {"ordinary_files": 12},    # +10 files per ordinary folder
    "bins": {"extra_bin": True},                 # +1 bin holding one file per user
}


def shape_for(kind, scale, probe=None):
    if kind == "probe":
        return dict(STANDARD, users=PROBE_USERS, **PROBES[probe])
    shape = {"standard": STANDARD, "issue4": ISSUE4, "nobins": NOBINS}[kind]
    return dict(shape, users=max(1, shape["users"] // scale))


def build(kind, root, scale=1, file_size=0, probe="base", dry_run=False,
          wide_files=1_000_000, deep_levels=10_000, deep_inner=1_000):
    """Builds the tree at `root` (the folder itself is created) and returns its counts."""
    w = Writer(file_size, dry_run)
    if not dry_run:
        os.mkdir(root)
    root_fd = -1 if dry_run else os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    try:
        if kind == "wide":
            make_wide(w, root_fd, max(1, wide_files // scale))
        elif kind == "onefile":
            make_onefile(w, root_fd, max(1, 100_000 // scale))
        elif kind == "chain":
            make_users(w, root_fd, shape_for("standard", scale))
            make_chain(w, root_fd, max(2, 5_000 // scale))
        elif kind == "deep":
            make_deep(w, root_fd, max(2, deep_levels // scale), max(1, deep_inner // scale))
        else:
            make_users(w, root_fd, shape_for(kind, scale, probe))
    finally:
        w.close(root_fd)
    c = w.counts
    c["folders_total"] = c["folders"] + 1  # the root
    # What a sweep has to list: every folder outside the bins, every bin, and
    # every folder it deletes inside them.
    c["folders_listed"] = c["folders_total"]
    c["floor_calls"] = (4 * c["folders_listed"] + c["bin_files_deleted"]
                        + c["bin_folders_deleted"] + c["bins"])
    c["kind"] = kind if kind != "probe" else "probe-" + probe
    return c


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("kind", choices=["standard", "issue4", "nobins", "wide", "deep", "onefile", "chain", "probe"])
    parser.add_argument("root", help="the folder to create (must not exist)")
    parser.add_argument("--scale", type=int, default=1, help="divide the tree's size by this")
    parser.add_argument("--file-size", type=int, default=0, help="bytes per file (4096: 4 KiB files)")
    parser.add_argument("--probe", choices=sorted(PROBES), default="base")
    parser.add_argument("--describe", action="store_true", help="print the counts, write nothing")
    args = parser.parse_args()
    if not args.describe and os.path.lexists(args.root):
        sys.exit("gentree: %s already exists" % args.root)
    counts = build(args.kind, args.root, args.scale, args.file_size, args.probe, args.describe)
    print(json.dumps(counts, indent=1))


if __name__ == "__main__":
    main()
