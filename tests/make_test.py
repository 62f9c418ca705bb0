#!/usr/bin/env python3
"""Runs the project's make targets and CMake the way packagers and users do,
each case in a scratch copy of the source tree (its files as they are now,
committed or not) with files of the user's beside what it writes, and
checks what they leave behind. Skipped where git is not installed.

Usage: make_test.py SOURCE_DIR [unittest options] [CASE...]
       make_test.py --list               (the cases, one a line)"""

import hashlib
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest

import case_list

SOURCE = None  # set from the command line
# What the make that runs this test passes down would steer the make
# targets under test; git's own settings are the defaults alone.
ENV = {name: value for name, value in os.environ.items()
       if name not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL", "BUILD_DIR",
                       "BUILD_TYPE", "JOBS", "PREFIX", "DESTDIR", "CXX")
       and not name.startswith("GIT_")}
# No git run here looks above the scratch folders.
ENV.update(GIT_CONFIG_NOSYSTEM="1", GIT_CONFIG_GLOBAL=os.devnull, LC_ALL="C",
           GIT_AUTHOR_NAME="A", GIT_AUTHOR_EMAIL="a@example.org",
           GIT_COMMITTER_NAME="A", GIT_COMMITTER_EMAIL="a@example.org",
           GIT_CEILING_DIRECTORIES=tempfile.gettempdir())
# What make install puts under PREFIX.
INSTALLED = ["bin/bstree", "share/man/man1/bstree.1.gz",
             "share/doc/bstree/copyright", "share/doc/bstree/changelog.gz",
             "share/doc/bstree/NEWS.gz", "share/doc/bstree/README.md.gz"]
NOTHING = ("bstree: nothing to uninstall: my build lists no install to this "
           "DESTDIR and PREFIX")
ODD = "holds a ';' or a backslash: CMake would take it for another path"


def run(args, cwd, env=None, stdin=""):
    """`args` run in `cwd`: its status, standard output and standard error."""
    done = subprocess.run(args, cwd=cwd, env=env or ENV, input=stdin,
                          capture_output=True, text=True, timeout=300)
    return done.returncode, done.stdout, done.stderr


def must(args, cwd, env=None):
    """`args` run in `cwd`, which must succeed: its standard output."""
    status, out, err = run(args, cwd, env)
    if status != 0:
        raise AssertionError(f"{args} failed ({status}): {err[-2000:]}")
    return out


def copy_tree(target, commit=False):
    """A copy of the source tree at `target`, modes kept, without git's
    files or a build's; committed in a checkout of its own if `commit`."""
    shutil.copytree(SOURCE, target, symlinks=True, ignore=lambda top, names: [
        name for name in names if top == SOURCE and (name.startswith(
            "build") or name in (".git", "CMakeCache.txt", "CMakeFiles"))
        or name == "__pycache__"])
    for args in (["init", "-q"], ["add", "-A"], ["commit", "-qm", "s"]):
        if commit:
            must(["git", *args], target)
    return target


def snapshot(top):
    """Every path under `top` with its mode and, for a file, a checksum."""
    seen = {}
    for folder, dirs, files in os.walk(top):
        for name in dirs + files:
            path = os.path.join(folder, name)
            digest = ""
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()
            seen[os.path.relpath(path, top)] = (os.lstat(path).st_mode, digest)
    return seen


def found(path, pattern):
    """What the first group of `pattern` matches in the file `path`."""
    with open(path, encoding="utf-8") as f:
        return re.search(pattern, f.read(), re.M).group(1)


def version(top):
    return found(f"{top}/CMakeLists.txt", r"^project\(bstree VERSION (\S+)")


def cache_entry(build, name):
    return found(f"{build}/CMakeCache.txt", rf"^{name}:\w+=(.*)$")


def own_lines(err):
    """Standard error without make's own report of a failed target."""
    return [line for line in err.splitlines()
            if line and not line.startswith("make: ***")]


def write(path, text="the user's\n"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


@unittest.skipIf(shutil.which("git") is None, "git is not installed")
class Scratch(unittest.TestCase):
    """A case with a scratch folder of its own."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="bstree make-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)

    def path(self, *names):
        return os.path.join(self.tmp, *names)


class Configure(Scratch):
    """Only a folder with no build system yet is configured, as BUILD_TYPE;
    a configured one keeps its type, flags and compiler."""

    def test_configured_folder_keeps_its_type(self):
        tree = copy_tree(self.path("src"))
        must(["cmake", "-S", ".", "-B", "my pkg", "-DCMAKE_BUILD_TYPE=None",
              "-DBUILD_TESTING=OFF"], tree, dict(ENV, CXXFLAGS="-g -O1"))
        build = os.path.join(tree, "my pkg")
        settings = lambda: [cache_entry(build, name) for name in (
            "CMAKE_BUILD_TYPE", "CMAKE_CXX_FLAGS", "CMAKE_CXX_COMPILER")]
        kept = settings()
        self.assertEqual(kept[0], "None")
        no_tests = "bstree: no tests to run in my pkg: "
        # target, whether it succeeds, a line its standard error must hold
        for target, succeeds, says in [
                ("build", True, ""), ("test", False, no_tests),
                ("check", False, no_tests), ("run", True, ""),
                ("install", True, "")]:
            with self.subTest(target=target):
                # Another compiler now is not taken: the folder keeps its.
                status, _, err = run(["make", target, "BUILD_DIR=my pkg",
                                      "JOBS=2", "DESTDIR=" + self.tmp], tree,
                                     dict(ENV, CXX="false"))
                self.assertEqual(status == 0, succeeds, err[-2000:])
                self.assertIn(says, err)
                self.assertEqual(settings(), kept)

    def test_new_folder(self):
        tree = copy_tree(self.path("src"))
        # A first configure that fails is run again, from scratch; standard
        # output is the program's alone, and standard error says one line
        # once configured, then nothing.
        status, _, _ = run(["make", "run", "BUILD_DIR=new b"], tree,
                           dict(ENV, CXX="false"))
        self.assertNotEqual(status, 0)
        for says in (["bstree: configuring new b as a new Debug build"], []):
            with self.subTest(says=says):
                status, out, err = run(["make", "run", "BUILD_DIR=new b",
                                        "BUILD_TYPE=Debug", "JOBS=2"], tree,
                                       stdin="5\n-5\n")
                self.assertEqual((status, err.splitlines()), (0, says), err)
                self.assertEqual(out, run(["new b/bstree"], tree,
                                          stdin="5\n-5\n")[1])
        self.assertEqual(cache_entry(os.path.join(tree, "new b"),
                                     "CMAKE_BUILD_TYPE"), "Debug")

    def test_missing_tool_named(self):
        tree = copy_tree(self.path("src"))
        # the programs taken off PATH, the line that names what is missing
        for missing, says in [
                ({"cmake"}, "cmake not found: install CMake 3.25 or later "
                 "(Debian: apt install cmake)"),
                ({"CC", "c++", "g++", "aCC", "cl", "bcc", "xlC", "icpx", "icx",
                  "clang++"}, "no C++ compiler found: install g++ 12 or "
                 "clang 14 (Debian: apt install g++)")]:
            with self.subTest(missing=sorted(missing)[0]):
                tools = self.path(sorted(missing)[0])
                os.makedirs(tools)
                for folder in filter(os.path.isdir, ENV["PATH"].split(":")):
                    for name in set(os.listdir(folder)) - missing:
                        if not os.path.lexists(os.path.join(tools, name)):
                            os.symlink(os.path.join(folder, name),
                                       os.path.join(tools, name))
                for target in ("run", "test", "install"):
                    status, out, err = run(["make", target, "DESTDIR=" +
                                            self.tmp], tree,
                                           dict(ENV, PATH=tools))
                    self.assertEqual((status != 0, out, own_lines(err)),
                                     (True, "", ["bstree: " + says]))
                self.assertFalse(os.path.exists(os.path.join(tree, "build")))

    def test_in_source_refused(self):
        tree = copy_tree(self.path("src"), commit=True)
        write(os.path.join(tree, "notes.txt"))
        before = snapshot(tree)
        status, _, err = run(["cmake", "."], tree)
        self.assertNotEqual(status, 0)
        self.assertIn("bstree: configure in a folder of its own: "
                      "cmake -B build (or make)", err)
        self.assertEqual(must(["git", "status", "--porcelain"], tree),
                         "?? notes.txt\n")
        # make clean there keeps every file, what cmake left included.
        left = snapshot(tree)
        self.assertEqual({name: left[name] for name in before}, before)
        must(["make", "clean", "BUILD_DIR=" + tree], tree)
        self.assertEqual(snapshot(tree), left)

    def test_versions_agree(self):
        number = version(SOURCE)
        # the file, what its latest entry says instead
        for name, entry, other in [
                ("NEWS", f"{number} (", "0.0.1 ("),
                ("packaging/changelog", f"bstree ({number})",
                 "bstree (0.0.1)")]:
            with self.subTest(file=name):
                tree = copy_tree(self.path(name.replace("/", "-")))
                with open(os.path.join(tree, name), encoding="utf-8") as f:
                    text = f.read()
                self.assertIn(entry, text)
                write(os.path.join(tree, name), text.replace(entry, other, 1))
                status, _, err = run(["cmake", "-S", ".", "-B", "b"], tree)
                self.assertNotEqual(status, 0)
                self.assertIn(f"{name}: the latest", err)


class Clean(Scratch):
    """make clean cleans BUILD_DIR and removes the Makefile's own build
    folders, and nothing that make did not make."""

    def test_removes_only_build_folders(self):
        tree = copy_tree(self.path("my src"))
        with open(os.path.join(tree, "Makefile"), encoding="utf-8") as f:
            own = set(re.findall(r"\bbuild-[a-z]+\b", f.read()))
        self.assertIn("build-sanitize", own)
        for name in own:
            inner = "i686/build" if name == "build-cross" else ""
            write(os.path.join(tree, name, inner, "CMakeCache.txt"))
        # A user's folder beside the build folder, one of the Makefile's
        # names that is no build folder, and one that is the sources.
        write(os.path.join(tree, "victim", "Makefile"))
        write(os.path.join(tree, "build-x", "notes.txt"))
        write(os.path.join(tree, "CMakeCache.txt"))
        with open(os.path.join(tree, "Makefile"), "a") as f:
            f.write("OWN_BUILDS += build-x build-here\n")
        os.symlink(".", os.path.join(tree, "build-here"))
        must(["make", "run", "BUILD_DIR=victim build", "JOBS=2"], tree)
        built = os.path.join(tree, "victim build", "bstree")
        self.assertTrue(os.path.exists(built))
        outside = lambda: {name: entry for name, entry in snapshot(
            tree).items() if not name.startswith(("victim build", *own))}
        kept = outside()
        must(["make", "clean", "BUILD_DIR=victim build"], tree)
        self.assertFalse(os.path.exists(built))
        self.assertEqual(outside(), kept)
        self.assertEqual([name for name in own
                          if os.path.lexists(os.path.join(tree, name))], [])


class Install(Scratch):
    """make install is CMake's install under DESTDIR and PREFIX, taken as
    written; make uninstall takes back what the last one wrote."""

    def test_install_uninstall(self):
        tree = copy_tree(self.path("src"))
        ran = self.path("ran")  # made, were make to expand DESTDIR
        dest = self.path("stage", f"d'ir \"x\" $(shell touch '{ran}')")
        root = os.path.join(dest, "opt/my prefix $HOME")
        write(self.path("stage/notes"))
        write(os.path.join(root, "bin/other"))
        before = snapshot(self.path("stage"))

        def make(*args, destdir=dest):
            return run(["make", *args, "BUILD_DIR=my build", "JOBS=2",
                        "DESTDIR=" + destdir, "PREFIX=/opt/my prefix $HOME"],
                       tree)

        # the arguments of a refusal, the one line it says
        for args, says in [(["uninstall"], NOTHING),
                           (["install", "PREFIX=/opt;x"], "bstree: PREFIX "
                            + ODD),
                           (["install", "DESTDIR=a\\b"], "bstree: DESTDIR "
                            + ODD)]:
            with self.subTest(args=args):
                status, out, err = run(["make", *args, "BUILD_DIR=my build"],
                                       tree)
                self.assertEqual((status != 0, out, own_lines(err)),
                                 (True, "", [says]))
        for strip in (False, True):
            with self.subTest(strip=strip):
                status, _, err = make("install-strip" if strip else "install")
                self.assertEqual(status, 0, err[-2000:])
                for name in INSTALLED:
                    with open(os.path.join(root, name), "rb") as f:
                        head = f.read(8)
                    # gzip's header: no file name (flag 8) and no time
                    if name.endswith(".gz"):
                        self.assertEqual((head[3] & 8, head[4:]),
                                         (0, bytes(4)), name)
                sections = must(["readelf", "-S", "-W", "bin/bstree"], root)
                self.assertEqual(".symtab" in sections, not strip)
                self.assertEqual(".comment" in sections, not strip)
                # Elsewhere there is nothing of that install to remove.
                status, _, err = make("uninstall", destdir=self.path("other"))
                self.assertEqual(own_lines(err), [NOTHING])
                must(["make", "clean", "BUILD_DIR=my build"], tree)
                status, _, err = make("uninstall")
                self.assertEqual(status, 0, err)
                self.assertEqual(snapshot(self.path("stage")), before)
        self.assertFalse(os.path.exists(ran))


class Dist(Scratch):
    """make dist: HEAD's files, the same bytes every time, sane modes; a
    line naming what is not committed; one line and no tarball where it
    cannot work."""

    def tarball(self, tree):
        return os.path.join(tree, "build", f"bstree-{version(tree)}.tar.gz")

    def test_same_bytes_and_modes(self):
        tree = copy_tree(self.path("src"), commit=True)
        tarballs = []
        # Neither the time nor the user's git settings change a byte.
        for env in ({}, {"GIT_CONFIG_COUNT": "2", "GIT_CONFIG_KEY_0":
                         "tar.umask", "GIT_CONFIG_VALUE_0": "0",
                         "GIT_CONFIG_KEY_1": "core.autocrlf",
                         "GIT_CONFIG_VALUE_1": "true"}):
            time.sleep(1.1 * len(tarballs))
            self.assertEqual(run(["make", "dist"], tree, ENV | env)[::2],
                             (0, ""))
            with open(self.tarball(tree), "rb") as f:
                tarballs.append(f.read())
        self.assertEqual(tarballs[0], tarballs[1])
        prefix = f"bstree-{version(tree)}/"
        modes = {prefix + line.split("\t")[1]: 0o755 if line.startswith(
            "100755") else 0o644 for line in must(
                ["git", "ls-tree", "-r", "HEAD"], tree).splitlines()}
        with tarfile.open(self.tarball(tree)) as archive:
            self.assertEqual({entry.name: entry.mode for entry in archive
                              if not entry.isdir()}, modes)
            self.assertEqual({entry.mode for entry in archive
                              if entry.isdir()}, {0o755})

    def test_uncommitted_changes_named(self):
        tree = copy_tree(self.path("src"), commit=True)
        head = must(["git", "rev-parse", "--short", "HEAD"], tree).strip()
        readme = os.path.join(tree, "README.md")
        committed = found(readme, r"\A(.*)$")
        write(readme, "changed\n")
        write(os.path.join(tree, "notes.txt"))
        write(os.path.join(tree, "build-mine", "ignored.txt"))
        self.assertEqual(run(["make", "dist"], tree)[::2], (0, (
            f"bstree: build/bstree-{version(tree)}.tar.gz is HEAD's ({head}),"
            " without the uncommitted changes to: README.md notes.txt\n")))
        with tarfile.open(self.tarball(tree)) as archive:
            self.assertEqual(archive.extractfile(f"bstree-{version(tree)}/"
                                                 "README.md").readline(),
                             committed.encode() + b"\n")
            self.assertNotIn(f"bstree-{version(tree)}/notes.txt",
                             archive.getnames())

    def test_refused_outside_a_checkout(self):
        tree = copy_tree(self.path("outer", "bstree"))
        # Nor is an untracked folder of another checkout one.
        for place in ("unpacked", "inside another"):
            if place == "inside another":
                write(self.path("outer", "theirs.txt"))
                for args in (["init", "-q"], ["add", "theirs.txt"],
                             ["commit", "-q", "-m", "theirs"]):
                    must(["git", *args], self.path("outer"))
            with self.subTest(place=place):
                status, _, err = run(["make", "dist"], tree)
                self.assertEqual((status != 0, own_lines(err)), (True, [
                    "bstree: cannot make the tarball: " + tree + " is not the"
                    " top of a git checkout with a commit"]))
                self.assertFalse(os.path.exists(os.path.join(tree, "build")))


if __name__ == "__main__":
    if sys.argv[1] == "--list":
        case_list.print_cases()
    else:
        SOURCE = os.path.abspath(sys.argv.pop(1))
        unittest.main()
