"""The sweep on real trees, on both builds: which folders are bins, what is
purged and what stays byte for byte, the four counts, and every log line,
warnings included, for entries that cannot be removed or listed."""

import os
import subprocess
from pathlib import Path

import pytest

from harness import (TIMEOUT, Bin, Build, Folder, HeldFile, Link, Marked, ReadOnly, cannot_list_text,
                     cannot_remove_text, failed_run_err, make_tree, native_only, snapshot, summary_counts,
                     windows_only, start_text, summary_text, texts, without)

SID = "S-1-5-21-1004336348-1177238915-682003330-1001"
INI = b"[.ShellClassInfo]\r\nLocalizedResourceName=@%SystemRoot%\\system32\\shell32.dll,-8964\r\n"
# Samba 4's binary user.DOSATTRIB, version 5: directory, hidden and system.
SAMBA_BIN = (b"\x00\x00\x05\x00\x05\x00\x00\x00" + b"\x11\x00\x00\x00" + b"\x16\x00\x00\x00"
             + b"\x00" * 8)

NO_LINKS = "Wine cannot make links and acts on a link's target: links are the native build's"


def root_only():
    if os.geteuid() != 0:
        pytest.skip("chattr +i needs root")


def immutable(path):
    done = subprocess.run(["chattr", "+i", os.fspath(path)], capture_output=True, timeout=TIMEOUT)
    if done.returncode != 0:
        pytest.skip(f"this file system refuses chattr +i: {done.stderr.decode(errors='replace')}")


# Exit codes: 0 finished with no bin in error, 2 with at least one, 3 the
# target could not be opened or listed.
def expected_err(build, target, result, lines):
    """A failed run's line on the error stream: the bins in error as its
    summary counts them, or the target that could not be read."""
    if result.rc == 2:
        return failed_run_err(build, build.day_log(result), in_error=summary_counts(lines[-1][1])[2])
    if result.rc == 3:
        typed = build.target(target) if isinstance(target, Path) else target
        return failed_run_err(build, build.day_log(result), target=typed)
    return b""


def sweep_lines(build, target, rc=0, **kwargs):
    result = build.sweep(target, **kwargs)
    lines = texts(build.log_lines(result))
    assert (result.rc, result.out, result.err) == (rc, b"", expected_err(build, target, result, lines))
    return lines


def warn(text):
    return (True, text)


def line(text):
    return (False, text)


# ---- A realistic tree -----------------------------------------------------------------------


def realistic_tree(outside, native):
    user_folder = Folder({
        "desktop.ini": INI,
        "$R1A2B3C.docx": b"PK\x03\x04 rapport",
        "$I1A2B3C.docx": b"\x02\x00\x00\x00\x00\x00\x00\x00C:\\Users\\eleve1\\rapport.docx",
        "$R9Z8Y7X": Folder({"a.txt": b"a", "sous": Folder({"b.txt": b"b", "vide": Folder()})}),
    })
    tree = {
        "$RECYCLE.BIN": Bin({"desktop.ini": INI, "$RAB123.txt": b"r", "$IAB123.txt": b"i"}),
        "eleve1": Folder({
            "notes.txt": b"mes notes\r\n",
            "Documents": Folder({"rapport.docx": b"rapport", "desktop.ini": INI}),
            "$RECYCLE.BIN": Bin({"Desktop.ini": INI, SID: user_folder}),
        }),
        "eleve2": Folder({"$Recycle.Bin": Bin({"DESKTOP.INI": INI, SID: Folder({"$RABC.jpg": b"jpg"})})}),
        "eleve3": Folder({"$RECYCLE.BIN": Bin({
            "Desktop.ini": INI, "Thumbs.db": b"thumbs", SID: Folder({"DeskTop.Ini": INI})})}),
        "eleve4": Folder({"$RECYCLE.BIN": Folder({
            "ancien.txt": b"pas une corbeille",
            "$RECYCLE.BIN": Bin({"$RX.tmp": b"x"}),
        })}),
        "eleve5": Folder({"$RECYCLE.BIN": Bin({
            "$R1.txt": b"1", "$RECYCLE.BIN": Bin({"$R2.txt": b"2", "Desktop.ini": INI})})}),
        "eleve6": Folder({"$RECYCLE.BIN": Bin({"DESKTOP.INI": INI, "thumbs.DB": b"t"})}),
        "eleve7": Folder({"$RECYCLE.BIN": Bin()}),
        "eleve8": Folder({"$RECYCLE.BIN": Marked(b"0x12", {"cache.txt": b"hidden only"})}),
        "eleve9": Folder({"$RECYCLE.BIN": Marked(b"0x14", {"cache.txt": b"system only"})}),
        "partage": Folder({"commun": Folder({"lisezmoi.txt": b"lisez-moi", "vide": Folder()}),
                           "Thumbs.db": b"pas dans une corbeille"}),
    }
    removed = [
        "$RECYCLE.BIN/$RAB123.txt", "$RECYCLE.BIN/$IAB123.txt",
        "eleve1/$RECYCLE.BIN/" + SID,
        "eleve2/$Recycle.Bin/" + SID,
        "eleve3/$RECYCLE.BIN/Thumbs.db", "eleve3/$RECYCLE.BIN/" + SID,
        "eleve4/$RECYCLE.BIN/$RECYCLE.BIN/$RX.tmp",
        "eleve5/$RECYCLE.BIN/$R1.txt", "eleve5/$RECYCLE.BIN/$RECYCLE.BIN",
    ]
    # emptied, already empty, in error, files deleted
    counts = [6, 2, 0, 14]
    if native:
        user_folder["lien-dossier"] = Link(os.fspath(outside / "garde"))
        user_folder["lien-fichier"] = Link(os.fspath(outside / "garde" / "canari.txt"))
        tree["eleve8"]["raccourci"] = Link(os.fspath(outside))
        tree["eleve8"]["vers-eleve1"] = Link("../eleve1")
        # A Samba server's bin.
        samba = Folder({"$Rsamba.odt": b"odt", SID: Folder({"$Iz": b"z"})})
        samba.attrib = SAMBA_BIN
        tree["eleve10"] = Folder({"$RECYCLE.BIN": samba})
        removed += ["eleve10/$RECYCLE.BIN/$Rsamba.odt", "eleve10/$RECYCLE.BIN/" + SID]
        # Both links go as files, by one removal each, and neither target.
        counts = [7, 2, 0, 14 + 2 + 2]
    return tree, removed, counts


def test_realistic_tree(build, tmp_path):
    outside = tmp_path / "ailleurs"
    make_tree(outside, {"canari.txt": b"canari", "$RECYCLE.BIN": Bin({"canari-corbeille.txt": b"c"}),
                        "garde": Folder({"canari.txt": b"canari"})})
    root = tmp_path / "Eleves"
    tree, removed, counts = realistic_tree(outside, native=not build.windows)
    make_tree(root, tree)
    before, outside_before = snapshot(root), snapshot(outside)

    lines = sweep_lines(build, root)
    assert snapshot(root) == without(before, *removed)
    assert snapshot(outside) == outside_before
    assert lines == [line(start_text(build.target(root))), line(summary_text(*counts))]


def test_bin_at_the_target_itself_with_a_trailing_separator(build, tmp_path):
    root = tmp_path / "D"
    make_tree(root, {"$RECYCLE.BIN": Bin({"$Ra": b"a", "Desktop.ini": INI})})
    result = build.run(["/REP=" + build.target(root) + build.sep, "/Y"])
    assert texts(build.log_lines(result)) == [line(start_text(build.target(root))),
                                              line(summary_text(1, 0, 0, 1))]
    assert sorted(os.listdir(root / "$RECYCLE.BIN")) == ["Desktop.ini"]


def test_links_are_never_followed(build, tmp_path):
    native_only(build, NO_LINKS)
    outside = tmp_path / "ailleurs"
    make_tree(outside, {"$RECYCLE.BIN": Bin({"canari.txt": b"c"}), "canari.txt": b"c"})
    root = tmp_path / "racine"
    make_tree(root, {
        "u1": Folder({"lien": Link(os.fspath(outside)), "$RECYCLE.BIN": Bin({
            "$Rvrai.txt": b"v",
            "lien-dossier": Link(os.fspath(outside)),
            "lien-corbeille": Link(os.fspath(outside / "$RECYCLE.BIN")),
        })}),
        # A bin that is itself a link is no bin.
        "u2": Folder({"$RECYCLE.BIN": Link(os.fspath(outside / "$RECYCLE.BIN"))}),
    })
    outside_before = snapshot(outside)
    before = snapshot(root)
    lines = sweep_lines(build, root)
    assert snapshot(outside) == outside_before
    assert snapshot(root) == without(before, "u1/$RECYCLE.BIN/$Rvrai.txt", "u1/$RECYCLE.BIN/lien-dossier",
                                     "u1/$RECYCLE.BIN/lien-corbeille")
    # A link is an entry of its own, removed as a file whatever it leads to.
    assert lines == [line(start_text(str(root))), line(summary_text(1, 0, 0, 3))]


def test_bin_holding_only_a_folder_link_is_already_empty(build, tmp_path):
    native_only(build, NO_LINKS)
    outside = tmp_path / "ailleurs"
    make_tree(outside, {"canari.txt": b"c"})
    root = tmp_path / "racine"
    make_tree(root, {"$RECYCLE.BIN": Bin({"lien": Link(os.fspath(outside)), "desktop.ini": INI})})
    before = snapshot(root)
    assert sweep_lines(build, root)[1:] == [line(summary_text(0, 1, 0, 0))]
    assert snapshot(root) == before


@pytest.mark.parametrize("real, link", [("$Recycle.Bin", "$RECYCLE.BIN"), ("$RECYCLE.BIN", "$Recycle.Bin")])
def test_two_bins_differing_by_case_only(build, tmp_path, real, link):
    # Wine's folders are Linux ones, case-sensitive as a Windows folder can be:
    # the bin is reached by the name it was listed with, never a respelling.
    outside = tmp_path / "ailleurs"
    make_tree(outside, {"canari.txt": b"c", "S-1": {"$Rcanari.txt": b"c"}})
    os.setxattr(outside, "user.DOSATTRIB", b"0x16")
    root = tmp_path / "racine"
    make_tree(root, {"u": Folder({real: Bin({"$Rvrai.txt": b"v"}), link: Link(os.fspath(outside))})})
    outside_before = snapshot(outside)
    before = snapshot(root)
    assert sweep_lines(build, root) == [line(start_text(build.target(root))), line(summary_text(1, 0, 0, 1))]
    assert snapshot(outside) == outside_before
    assert snapshot(root) == without(before, f"u/{real}/$Rvrai.txt")


def test_hard_link_to_a_read_only_file_outside(build, tmp_path):
    # Attributes belong to the file, not to the name: the file's other name
    # keeps its read-only attribute.
    outside = tmp_path / "ailleurs"
    make_tree(outside, {"exam.docx": ReadOnly(b"copie")})
    root = tmp_path / "racine"
    make_tree(root, {"u": Folder({"$RECYCLE.BIN": Bin({SID: Folder()})})})
    os.link(outside / "exam.docx", root / "u" / "$RECYCLE.BIN" / SID / "$Rexam.docx")
    before = snapshot(outside)
    assert sweep_lines(build, root)[1:] == [line(summary_text(1, 0, 0, 1))]
    assert snapshot(outside) == before
    assert os.stat(outside / "exam.docx").st_mode & 0o222 == 0
    assert os.listdir(root / "u" / "$RECYCLE.BIN") == []


# ---- Entries that resist -------------------------------------------------------------------------


@pytest.mark.parametrize("bin_name", ["$RECYCLE.BIN", "$Recycle.Bin"])
def test_file_that_cannot_be_deleted(build, scratch, bin_name):
    root = scratch / "racine"
    make_tree(root, {
        "u1": Folder({bin_name: Bin({
            "Desktop.ini": INI, "$Rok.txt": b"ok",
            SID: Folder({"$Rz.txt": b"z", "$Rdossier": Folder({"verrou.txt": b"v", "autre.txt": b"a"})}),
        })}),
        "u2": Folder({"$RECYCLE.BIN": Bin({"$Rbon.txt": b"bon"})}),
    })
    locked = root / "u1" / bin_name / SID / "$Rdossier" / "verrou.txt"
    before = snapshot(root)
    if build.windows:
        with HeldFile(build.wine, locked):
            lines = sweep_lines(build, root, rc=2)
        file_error = build.error_text(32)
    else:
        root_only()
        immutable(locked)
        try:
            lines = sweep_lines(build, root, rc=2)
        finally:
            subprocess.run(["chattr", "-i", os.fspath(locked)], timeout=TIMEOUT)
        file_error = build.error_text(5)
    # Windows shows the bin as $RECYCLE.BIN whatever its entry's letter case.
    shown_bin = "$RECYCLE.BIN" if build.windows else bin_name
    sub = build.shown(root, "u1", shown_bin, SID)
    assert lines == [
        line(start_text(build.target(root))),
        warn(cannot_remove_text(build.shown(sub, "$Rdossier", "verrou.txt"), file_error)),
        warn(cannot_remove_text(build.shown(sub, "$Rdossier"), build.error_text(145))),
        warn(cannot_remove_text(sub, build.error_text(145))),
        line(summary_text(1, 0, 1, 4)),
    ]
    prefix = f"u1/{bin_name}/"
    assert snapshot(root) == without(before, prefix + "$Rok.txt", prefix + SID + "/$Rz.txt",
                                     prefix + SID + "/$Rdossier/autre.txt", "u2/$RECYCLE.BIN/$Rbon.txt")


def test_file_held_with_delete_sharing_counts_as_gone(build, scratch):
    windows_only(build, "sharing modes are Windows'")
    root = scratch / "racine"
    make_tree(root, {"u": Folder({"$RECYCLE.BIN": Bin({SID: Folder({"$Rtenu.txt": b"t", "$Rlibre.txt": b"l"})})})})
    held = root / "u" / "$RECYCLE.BIN" / SID / "$Rtenu.txt"
    # Its deletion is pending until its holder lets go: no warning names it.
    # Windows then removes its folder, at once with POSIX semantics or after
    # a brief wait; Wine shows no pending state, and its folder stays, which
    # keeps the bin in error there.
    with HeldFile(build.wine, held, sharing="delete"):
        lines = sweep_lines(build, root, rc=2)
    assert not any("$Rtenu.txt" in text for _, text in lines), lines
    assert lines[-1][1].endswith(summary_text(0, 0, 0, 2).split(" ; ")[-1])
    assert not held.exists()


def test_undeletable_file_whose_name_is_not_utf8(build, scratch):
    native_only(build, "Windows names are UTF-16: no name is invalid there")
    root_only()
    root = scratch / "racine"
    make_tree(root, {"u": Folder({"$RECYCLE.BIN": Bin({b"verrou-\xff.txt": b"v"})})})
    locked = os.path.join(os.fsencode(root), b"u/$RECYCLE.BIN/verrou-\xff.txt")
    immutable(locked)
    try:
        lines = sweep_lines(build, root, rc=2)
    finally:
        subprocess.run(["chattr", "-i", locked], timeout=TIMEOUT)
    # The byte that is not UTF-8 shows as the code page's default character.
    assert lines[1:] == [
        warn(cannot_remove_text(build.shown(root, "u", "$RECYCLE.BIN", "verrou-?.txt"), build.error_text(5))),
        line(summary_text(0, 0, 1, 0)),
    ]


def cannot_list_setup(build, unprivileged, scratch, entries, unlistable):
    """Builds `entries` and makes the folder at relative path `unlistable`
    impossible to list: held by a helper under Wine, chmod 000 for user 65534
    natively. Returns the root, the runner and what releases the hold."""
    if build.windows:
        root = scratch / "racine"
        make_tree(root, entries)
        held = HeldFile(build.wine, root / unlistable)
        return root, {}, held.close
    u = unprivileged
    root = u.base / "racine"
    make_tree(root, entries)
    u.give(root)
    os.chmod(root / unlistable, 0)
    return root, {"exe": u.exe, "wrap": u.wrap, "env": {"HOME": str(u.home)}}, lambda: None


def run_as(build, root, how, rc=0):
    if build.windows:
        result = build.sweep(root)
        logs = build
    else:
        u_docs = how["env"]["HOME"] + "/Documents"
        result = build.sweep(root, **how)
        logs = Build(build.kind, how["env"]["HOME"], u_docs)
    lines = texts(logs.log_lines(result))
    assert (result.rc, result.out, result.err) == (rc, b"", expected_err(logs, root, result, lines))
    return lines


def test_folder_that_cannot_be_listed(build, unprivileged_when_native, scratch):
    entries = {
        "u1": Folder({"prive": Folder({"$RECYCLE.BIN": Bin({"$Rcache.txt": b"c"})})}),
        "u2": Folder({"$RECYCLE.BIN": Bin({"$Rx.txt": b"x"})}),
    }
    root, how, release = cannot_list_setup(build, unprivileged_when_native, scratch, entries, "u1/prive")
    try:
        lines = run_as(build, root, how)
    finally:
        release()
    code = 32 if build.windows else 5
    assert lines == [
        line(start_text(build.target(root))),
        warn(cannot_list_text(build.shown(root, "u1", "prive"), build.error_text(code))),
        line(summary_text(1, 0, 0, 1)),
    ]
    os.chmod(root / "u1" / "prive", 0o755)
    assert os.listdir(root / "u1" / "prive" / "$RECYCLE.BIN") == ["$Rcache.txt"]


def test_bin_that_cannot_be_listed_is_in_error(build, scratch):
    windows_only(build, "Linux checks the same read permission for user.DOSATTRIB as for listing: "
                       "a bin whose attributes can be read can be listed")
    root = scratch / "racine"
    make_tree(root, {"u1": Folder({"$RECYCLE.BIN": Bin({"$Ry.txt": b"y"})}),
                     "u2": Folder({"$RECYCLE.BIN": Bin({"$Rx.txt": b"x"})})})
    with HeldFile(build.wine, root / "u1" / "$RECYCLE.BIN"):
        lines = sweep_lines(build, root, rc=2)
    assert lines == [
        line(start_text(build.target(root))),
        warn(cannot_list_text(build.shown(root, "u1", "$RECYCLE.BIN"), build.error_text(32))),
        line(summary_text(1, 0, 1, 1)),
    ]
    assert os.listdir(root / "u1" / "$RECYCLE.BIN") == ["$Ry.txt"]


def test_folder_inside_a_bin_that_cannot_be_listed(build, unprivileged_when_native, scratch):
    entries = {"u1": Folder({"$RECYCLE.BIN": Bin({
        "$Ra.txt": b"a", SID: Folder({"$Rb.txt": b"b"}), "$Rdossier": Folder({"$Rc.txt": b"c"})})})}
    root, how, release = cannot_list_setup(build, unprivileged_when_native, scratch, entries,
                                           f"u1/$RECYCLE.BIN/{SID}")
    try:
        lines = run_as(build, root, how, rc=2)
    finally:
        release()
    sub = build.shown(root, "u1", "$RECYCLE.BIN", SID)
    code = 32 if build.windows else 5
    assert lines == [
        line(start_text(build.target(root))),
        warn(cannot_list_text(sub, build.error_text(code))),
        warn(cannot_remove_text(sub, build.error_text(code if build.windows else 145))),
        line(summary_text(0, 0, 1, 2)),
    ]


def test_read_only_entries_in_a_bin_are_deleted(build, tmp_path):
    root = tmp_path / "racine"
    make_tree(root, {"u": Folder({"$RECYCLE.BIN": Bin({
        "$Rlecture.txt": ReadOnly(b"r"), SID: Folder({"$Rz.txt": ReadOnly(b"z")})})})})
    read_only_folder = root / "u" / "$RECYCLE.BIN" / SID
    os.chmod(read_only_folder, 0o555)
    if not build.windows:
        os.setxattr(root / "u" / "$RECYCLE.BIN" / "$Rlecture.txt", "user.DOSATTRIB", b"0x21")
    assert sweep_lines(build, root)[1:] == [line(summary_text(1, 0, 0, 2))]
    assert os.listdir(root / "u" / "$RECYCLE.BIN") == []


# ---- Targets of every kind ---------------------------------------------------------------------


def test_target_that_does_not_exist(build, tmp_path):
    absent = tmp_path / "absent"
    assert sweep_lines(build, absent, rc=3) == [
        line(start_text(build.target(absent))),
        warn(cannot_list_text(build.target(absent), build.error_text(3))),
        line(summary_text(0, 0, 0, 0)),
    ]


def test_target_that_is_a_file(build, tmp_path):
    file = tmp_path / "fichier.txt"
    file.write_bytes(b"x")
    assert sweep_lines(build, file, rc=3) == [
        line(start_text(build.target(file))),
        warn(cannot_list_text(build.target(file), build.error_text(267))),
        line(summary_text(0, 0, 0, 0)),
    ]
    assert file.read_bytes() == b"x"


SMALL_TREE = {"u1": Folder({"$RECYCLE.BIN": Bin({"$Ra.txt": b"a", "Desktop.ini": INI}),
                            "garde.txt": b"g"})}


@pytest.mark.parametrize("typed, cwd", [(".", "racine/sub"), ("sub", "racine"),
                                        ("racine{s}sub{s}", "")])
def test_relative_target(build, tmp_path, typed, cwd):
    root = tmp_path / "racine" / "sub"
    make_tree(root, SMALL_TREE)
    before = snapshot(root)
    typed = typed.format(s=build.sep)
    shown = typed[:-1] if typed.endswith(build.sep) else typed
    assert sweep_lines(build, typed, cwd=tmp_path / cwd) == [line(start_text(shown)),
                                                             line(summary_text(1, 0, 0, 1))]
    assert snapshot(root) == without(before, "u1/$RECYCLE.BIN/$Ra.txt")


def test_dot_target_with_a_name_and_that_name_with_a_dot(build, tmp_path):
    # "a." is its own entry: no path rule may turn its removal into that of "a".
    root = tmp_path / "racine"
    make_tree(root, {"u": Folder({"$RECYCLE.BIN": Bin({"a": b"1", "a.": b"2"}), "a": b"garde", "a.": b"garde"})})
    before = snapshot(root)
    assert sweep_lines(build, ".", cwd=root) == [line(start_text(".")), line(summary_text(1, 0, 0, 2))]
    assert snapshot(root) == without(before, "u/$RECYCLE.BIN/a", "u/$RECYCLE.BIN/a.")


@pytest.mark.parametrize("form", ["slashes", "dot at the end"])
def test_target_in_another_spelling(build, tmp_path, form):
    root = tmp_path / "racine"
    make_tree(root, SMALL_TREE)
    before = snapshot(root)
    typed = build.target(root)
    typed = typed.replace("\\", "/") if form == "slashes" else typed + build.sep + "."
    assert sweep_lines(build, typed) == [line(start_text(typed)), line(summary_text(1, 0, 0, 1))]
    assert snapshot(root) == without(before, "u1/$RECYCLE.BIN/$Ra.txt")


def test_target_in_the_device_namespace(build, tmp_path):
    """\\\\.\\Z:\\... names the folder as \\\\?\\Z:\\... does; it was once taken for
    a server named "."."""
    windows_only(build, "the device namespace (\\\\.\\) is Windows'")
    root = tmp_path / "racine"
    make_tree(root, SMALL_TREE)
    before = snapshot(root)
    typed = "\\\\.\\" + build.target(root)
    assert sweep_lines(build, typed) == [line(start_text(typed)), line(summary_text(1, 0, 0, 1))]
    assert snapshot(root) == without(before, "u1/$RECYCLE.BIN/$Ra.txt")


def test_relative_target_that_does_not_exist(build, tmp_path):
    assert sweep_lines(build, "nulle-part", rc=3, cwd=tmp_path)[1:] == [
        warn(cannot_list_text("nulle-part", build.error_text(3))),
        line(summary_text(0, 0, 0, 0)),
    ]


def test_target_that_is_a_link(build, tmp_path):
    native_only(build, NO_LINKS)
    root = tmp_path / "racine"
    make_tree(root, SMALL_TREE)
    (tmp_path / "lien").symlink_to(root)
    assert sweep_lines(build, tmp_path / "lien")[1:] == [line(summary_text(1, 0, 0, 1))]


WINDOWS_FORMS = "on Windows these are a share and a drive: no test folder can stand for them"


@pytest.mark.parametrize("typed", ["\\\\serveur\\partage", "D:\\Eleves\\", "Z:"])
def test_windows_path_on_linux_is_a_relative_name(build, tmp_path, typed):
    native_only(build, WINDOWS_FORMS)
    # Only "/" is a separator here: nothing is dropped from a trailing backslash.
    assert sweep_lines(build, typed, rc=3, cwd=tmp_path) == [
        line(start_text(typed)),
        warn(cannot_list_text(typed, build.error_text(3))),
        line(summary_text(0, 0, 0, 0)),
    ]


def test_folder_named_like_a_drive_path_is_swept(build, tmp_path):
    native_only(build, WINDOWS_FORMS)
    make_tree(tmp_path / "D:\\Eleves", SMALL_TREE)
    assert sweep_lines(build, "D:\\Eleves", cwd=tmp_path)[1:] == [line(summary_text(1, 0, 0, 1))]
    assert sorted(os.listdir(tmp_path / "D:\\Eleves" / "u1" / "$RECYCLE.BIN")) == ["Desktop.ini"]


# ---- Names of every kind ----------------------------------------------------------------------


def test_names_of_255_bytes(build, tmp_path):
    long_file = "a" * 251 + ".txt"
    long_folder = "d" * 255
    accented = "é" * 127 + "x"  # 255 bytes in UTF-8
    assert len(accented.encode()) == 255
    root = tmp_path / "racine"
    make_tree(root, {
        "o" * 255: Folder({"$RECYCLE.BIN": Bin({accented: b"e"}), "g" * 255: b"garde"}),
        "u": Folder({"$RECYCLE.BIN": Bin({long_file: b"f", long_folder: Folder({accented: b"e"})})}),
    })
    before = snapshot(root)
    assert sweep_lines(build, root)[1:] == [line(summary_text(2, 0, 0, 3))]
    assert snapshot(root) == without(before, "o" * 255 + "/$RECYCLE.BIN/" + accented,
                                     "u/$RECYCLE.BIN/" + long_file, "u/$RECYCLE.BIN/" + long_folder)


def test_names_with_a_backslash(build, tmp_path):
    native_only(build, "a backslash separates names on Windows; Wine cannot show such a name as it is")
    root = tmp_path / "racine"
    make_tree(root, {
        "x\\y": Folder({"$RECYCLE.BIN": Bin({"a\\b.txt": b"a", "c\\": Folder({"\\d": b"d"})})}),
        "$RECYCLE.BIN\\": Bin({"pas-une-corbeille.txt": b"n"}),
    })
    before = snapshot(root)
    assert sweep_lines(build, root)[1:] == [line(summary_text(1, 0, 0, 2))]
    assert snapshot(root) == without(before, "x\\y/$RECYCLE.BIN/a\\b.txt", "x\\y/$RECYCLE.BIN/c\\")


def test_names_not_valid_utf8(build, tmp_path):
    native_only(build, "Windows names are UTF-16: no name is invalid there")
    root = tmp_path / "racine"
    make_tree(root, {
        b"\xe9l\xe8ve": Folder({"$RECYCLE.BIN": Bin({b"\xc3(": b"x", b"caf\xe9": Folder({b"\x80": b"y"})}),
                                b"garde-\xff": b"g"}),
        "u": Folder({"$RECYCLE.BIN": Bin({b"\xff\xfe.bin": b"z", "Desktop.ini": INI})}),
    })
    before = snapshot(root)
    assert sweep_lines(build, root)[1:] == [line(summary_text(2, 0, 0, 3))]
    assert snapshot(root) == without(before, b"\xe9l\xe8ve/$RECYCLE.BIN/\xc3(",
                                     b"\xe9l\xe8ve/$RECYCLE.BIN/caf\xe9", b"u/$RECYCLE.BIN/\xff\xfe.bin")


def test_bin_holding_many_entries(build, tmp_path):
    root = tmp_path / "racine"
    files = {f"$R{i:05d}.txt": b"x" for i in range(3000)}
    folders = {f"$D{i:03d}": Folder({"f.txt": b"y", "Desktop.ini": INI}) for i in range(100)}
    make_tree(root, {"u": Folder({"$RECYCLE.BIN": Bin({**files, **folders, "Desktop.ini": INI})})})
    assert sweep_lines(build, root)[1:] == [line(summary_text(1, 0, 0, 3200))]
    assert os.listdir(root / "u" / "$RECYCLE.BIN") == ["Desktop.ini"]
