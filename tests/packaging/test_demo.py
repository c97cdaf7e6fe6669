"""tools/demo, as the README tells a newcomer to run it: its own tree, and a
folder of the user's with the log read from where binsweep wrote it."""

import os

import pytest

from packaging_support import REPO, need_tool, run

DEMO = REPO / "tools" / "demo"


@pytest.fixture(scope="module", autouse=True)
def demo_tools():
    # Without them tools/demo would install them.
    for tool in ["cmake", "ninja", "g++", "setfattr"]:
        need_tool(tool)


def demo(*arguments, home, answer=None):
    environment = {"PATH": os.environ["PATH"], "LANG": "C.UTF-8", "HOME": str(home)}
    options = {"input": answer.encode(), "stdin": None} if answer is not None else {}
    done = run([DEMO, *arguments], env=environment, timeout=600, **options)
    return done.returncode, done.stdout.decode("utf-8"), done.stderr.decode("utf-8")


def bin_tree(root):
    bin_folder = root / "p1" / "$RECYCLE.BIN"
    bin_folder.mkdir(parents=True)
    os.setxattr(bin_folder, "user.DOSATTRIB", b"0x16")
    (bin_folder / "$RA1.txt").write_text("brouillon")
    return bin_folder


def test_demo_sweeps_its_own_tree(tmp_path):
    code, out, err = demo(home=tmp_path)
    assert (code, err) == (0, "")
    assert "--- L'arborescence avant le nettoyage\n" in out
    assert "--- L'arborescence après le nettoyage (code de retour : 0)\n" in out
    assert ("2 corbeilles vidées ; 1 corbeille déjà vide ; 0 corbeille en erreur. ; "
            "5 fichiers supprimés\r\n") in out
    assert "\ufeff" not in out


def test_demo_on_a_folder_shows_only_this_runs_lines_from_the_user_dirs_folder(tmp_path):
    home = tmp_path / "home"
    documents = home / "Mes Documents"
    documents.mkdir(parents=True)
    (home / ".config").mkdir()
    (home / ".config" / "user-dirs.dirs").write_text(
        '# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR="$HOME/Mes Documents"\n')
    (home / "Documents").mkdir()  # not where binsweep writes: never shown
    earlier = "20/12/2026 01:00:00 Vider les corbeilles du répertoire \"/ailleurs\"\r\n"
    for folder in (documents, home / "Documents"):
        for name in ("binsweep-20261219.log", "binsweep-20261220.log"):
            (folder / name).write_bytes(earlier.encode())
    tree = tmp_path / "Eleves"
    bin_folder = bin_tree(tree)

    code, out, err = demo(str(tree), home=home, answer="N\n")
    assert (code, err) == (0, "")
    assert "/ailleurs" not in out
    assert f"--- Ce nettoyage n'a rien écrit dans le journal (dossier {documents})\n" in out
    assert (bin_folder / "$RA1.txt").exists()

    code, out, err = demo(str(tree), "Y", home=home)
    assert (code, err) == (0, "")
    assert "/ailleurs" not in out
    assert f"--- Ce que ce nettoyage a écrit dans {documents}/binsweep-" in out
    assert f'Vider les corbeilles du répertoire "{tree}"\r\n' in out
    assert "1 corbeille vidée ; 0 corbeille déjà vide ; 0 corbeille en erreur. ; 1 fichier supprimé" in out
    assert not (bin_folder / "$RA1.txt").exists()


def test_demo_on_a_folder_without_documents_says_what_to_create(tmp_path):
    tree = tmp_path / "Eleves"
    bin_folder = bin_tree(tree)
    code, out, err = demo(str(tree), "Y", home=tmp_path / "home")
    assert code == 1
    assert f"Le dossier Documents « {tmp_path}/home/Documents » n'existe pas" in err
    assert (bin_folder / "$RA1.txt").exists()
