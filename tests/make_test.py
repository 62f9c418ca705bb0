#!/usr/bin/env python3
"""Runs the project's make targets and CMake the way packagers and users do,
each case in a scratch copy of the source tree with files of the user's
beside what it writes, and checks what they leave behind.

Usage: make_test.py SOURCE_DIR [unittest options] [CASE...]
       make_test.py --list               (the cases, one a line)
The copy holds the files of SOURCE_DIR as they are now, committed or not;
the cases that need a git checkout commit them in the copy, and are
skipped where git is not installed."""

import hashlib
import os
import re
import shlex
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest

import case_list

SOURCE = None  # set from the command line
TIMEOUT = 300  # seconds any one command may take

# What the make that runs this test passes down would steer the make
# targets under test; git's own settings are the defaults alone.
ENV = {name: value for name, value in os.environ.items()
       if name not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL", "BUILD_DIR",
                       "BUILD_TYPE", "JOBS", "PREFIX", "DESTDIR")
       and not name.startswith("GIT_")}
ENV.update(GIT_CONFIG_NOSYSTEM="1", GIT_CONFIG_GLOBAL=os.devnull,
           GIT_AUTHOR_NAME="A", GIT_AUTHOR_EMAIL="a@example.org",
           GIT_COMMITTER_NAME="A", GIT_COMMITTER_EMAIL="a@example.org",
           GIT_AUTHOR_DATE="2026-01-02T03:04:05Z",
           GIT_COMMITTER_DATE="2026-01-02T03:04:05Z", LC_ALL="C",
           # No git run here looks above the scratch folders.
           GIT_CEILING_DIRECTORIES=tempfile.gettempdir())


def run(args, cwd, env=None, stdin=subprocess.DEVNULL):
    """`args` run in `cwd`: its status, standard output and standard error."""
    done = subprocess.run(args, cwd=cwd, env=env or ENV, stdin=stdin,
                          capture_output=True, text=True, timeout=TIMEOUT,
                          check=False)
    return done.returncode, done.stdout, done.stderr


def must(args, cwd, env=None):
    """`args` run in `cwd`, which must succeed: its standard output."""
    status, out, err = run(args, cwd, env)
    if status != 0:
        raise AssertionError(f"{args} failed ({status}): {err[-2000:]}")
    return out


def built(name):
    """Whether `name`, relative to the source tree, is a build's output: in
    a build folder (build*/, or any that holds a CMake cache, as a
    packager's obj-*/ does) or left by a refused configure."""
    first = name.split("/")[0]
    return (first.startswith("build") or first in ("CMakeFiles",
                                                    "CMakeCache.txt")
            or os.path.isfile(os.path.join(SOURCE, first, "CMakeCache.txt"))
            or "__pycache__" in name.split("/"))


def source_files():
    """The source tree's files, relative: those git would commit where it is
    a checkout, else all of them; never a build's output, nor git's own, so
    that the copy cannot reach the source tree's repository."""
    if os.path.exists(os.path.join(SOURCE, ".git")):
        names = must(["git", "ls-files", "-z", "-co", "--exclude-standard"],
                     SOURCE).split("\0")
    else:
        names = []
        for top, dirs, files in os.walk(SOURCE):
            dirs[:] = [d for d in dirs if d != ".git" and not built(
                os.path.relpath(os.path.join(top, d), SOURCE))]
            names += [os.path.relpath(os.path.join(top, f), SOURCE)
                      for f in files if f != ".git"]
    return [name for name in names if name and not built(name)
            and os.path.isfile(os.path.join(SOURCE, name))]


def copy_tree(target):
    """A copy of the source tree at `target`, modes kept."""
    for name in source_files():
        os.makedirs(os.path.join(target, os.path.dirname(name)), exist_ok=True)
        shutil.copy2(os.path.join(SOURCE, name), os.path.join(target, name))
    return target


def checkout(target):
    """A copy of the source tree at `target`, committed in a git checkout of
    its own."""
    if not shutil.which("git"):
        raise unittest.SkipTest("git is not installed")
    copy_tree(target)
    assert not os.path.lexists(os.path.join(target, ".git"))
    must(["git", "init", "-q"], target)
    must(["git", "add", "-A"], target)
    must(["git", "commit", "-q", "-m", "sources"], target)
    return target


def wrapped(folder, program, body):
    """The environment with `program` replaced on PATH by a shell script in
    `folder`: `body`, in which "$real" is the program it stands for."""
    os.makedirs(folder)
    script = os.path.join(folder, program)
    with open(script, "w") as f:
        f.write(f"#!/bin/sh\nreal={shlex.quote(shutil.which(program))}\n"
                + body)
    os.chmod(script, 0o755)
    return dict(ENV, PATH=folder + os.pathsep + ENV["PATH"])


def run_alone(args, cwd, env):
    """`args` run in `cwd` in a session of its own, where a signal sent to
    its process group reaches no test: its status."""
    return subprocess.run(args, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=TIMEOUT,
                          start_new_session=True, check=False).returncode


def snapshot(top):
    """Every path under `top` with its mode and, for a file, a checksum."""
    seen = {}
    for folder, dirs, files in os.walk(top):
        dirs[:] = [d for d in dirs if d != ".git"]
        for name in dirs + files:
            path = os.path.join(folder, name)
            info = os.lstat(path)
            digest = ""
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()
            seen[os.path.relpath(path, top)] = (info.st_mode, digest)
    return seen


def version(top):
    """The version that project() gives."""
    with open(os.path.join(top, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"^project\(bstree VERSION ([0-9.]+)", f.read(),
                         re.M).group(1)


def cache_entry(build, name):
    """The value of `name` in the CMake cache of `build`."""
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
        return re.search(rf"^{name}:[A-Z]+=(.*)$", f.read(), re.M).group(1)


def own_lines(err):
    """Standard error without make's own report of a failed target."""
    return [line for line in err.splitlines()
            if line and not line.startswith("make: ***")]


class Scratch(unittest.TestCase):
    """A case with a scratch folder of its own."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="bstree make-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)

    def path(self, *names):
        return os.path.join(self.tmp, *names)


class BuildType(Scratch):
    """A build folder's configured type and cache stand; only a new folder
    is made a Release one."""

    def test_configured_folder_keeps_its_type(self):
        tree = copy_tree(self.path("src"))
        env = dict(ENV, CXXFLAGS="-g -O1")
        must(["cmake", "-S", ".", "-B", "my pkg", "-DCMAKE_BUILD_TYPE=None",
              "-DBUILD_TESTING=OFF"], tree, env)
        build = os.path.join(tree, "my pkg")
        flags = cache_entry(build, "CMAKE_CXX_FLAGS")
        stage = self.path("stage")
        no_tests = "bstree: no tests to run in my pkg: "
        # target, whether it succeeds, a line its standard error must hold
        cases = [("build", True, ""),
                 ("test", False, no_tests),
                 ("check", False, no_tests),
                 ("run", True, ""),
                 ("install", True, "")]
        for target, succeeds, says in cases:
            with self.subTest(target=target):
                status, _, err = run(["make", target, "BUILD_DIR=my pkg",
                                      "JOBS=2", "DESTDIR=" + stage], tree)
                self.assertEqual(status == 0, succeeds, err[-2000:])
                self.assertIn(says, err)
                self.assertEqual(cache_entry(build, "CMAKE_BUILD_TYPE"),
                                 "None")
                self.assertEqual(cache_entry(build, "CMAKE_CXX_FLAGS"), flags)
        self.assertTrue(os.path.isfile(os.path.join(
            stage, "usr/local/bin/bstree")))

    def test_new_folder_is_release(self):
        tree = copy_tree(self.path("src"))
        # Configuring and building say a line; once built, nothing.
        for says in (["bstree: configuring fresh as a new Release build"],
                     []):
            status, out, err = run(["make", "run", "BUILD_DIR=fresh",
                                    "JOBS=2"], tree)
            self.assertEqual(status, 0, err[-2000:])
            self.assertTrue(out.startswith("Binary Tree - Find Optimal"), out)
            self.assertEqual(err.splitlines(), says)
        self.assertEqual(
            cache_entry(os.path.join(tree, "fresh"), "CMAKE_BUILD_TYPE"),
            "Release")

    def test_new_folder_takes_build_type(self):
        tree = copy_tree(self.path("src"))
        # CMake, but a build stops at once: configuring is what is looked at.
        env = wrapped(self.path("bin"), "cmake",
                      '[ "$1" = --build ] && exit 3\nexec "$real" "$@"\n')
        for target in ("build", "run", "test", "install"):
            with self.subTest(target=target):
                build = "new " + target
                status, _, err = run(["make", target, "BUILD_DIR=" + build,
                                      "BUILD_TYPE=Debug",
                                      "DESTDIR=" + self.path("stage")],
                                     tree, env)
                self.assertNotEqual(status, 0)
                self.assertEqual(cache_entry(os.path.join(tree, build),
                                             "CMAKE_BUILD_TYPE"), "Debug",
                                 err[-2000:])

    def test_interrupted_configure_leaves_no_cache(self):
        tree = copy_tree(self.path("src"))
        # CMake, then Ctrl-C, as a terminal sends it to the process group
        env = wrapped(self.path("bin"), "cmake",
                      '"$real" "$@"\nkill -s INT 0\n')
        self.assertNotEqual(run_alone(["make", "run"], tree, env), 0)
        self.assertFalse(os.path.exists(os.path.join(tree, "build",
                                                     "CMakeCache.txt")))

    def test_check_is_listed(self):
        tree = copy_tree(self.path("src"))
        listed = must(["make", "help"], tree)
        self.assertRegex(listed, r"(?m)^check +the same as make test$")


class Prerequisites(Scratch):
    """A newcomer without CMake or a C++ compiler is told in one line what
    to install, before anything is configured."""

    def test_missing_tool_named(self):
        tree = copy_tree(self.path("src"))
        # the programs taken off PATH, the line that names what is missing
        cases = [({"cmake"}, "bstree: cmake not found: install CMake 3.25 or "
                  "later (Debian: apt install cmake)"),
                 ({"CC", "c++", "g++", "aCC", "cl", "bcc", "xlC", "icpx",
                   "icx", "clang++"},
                  "bstree: no C++ compiler found: install g++ 12 or clang 14 "
                  "(Debian: apt install g++)")]
        for missing, says in cases:
            with self.subTest(missing=sorted(missing)[0]):
                tools = self.path(sorted(missing)[0])
                os.makedirs(tools)
                for folder in ENV["PATH"].split(os.pathsep):
                    for name in os.listdir(folder) if os.path.isdir(
                            folder) else []:
                        link = os.path.join(tools, name)
                        if name not in missing and not os.path.lexists(link):
                            os.symlink(os.path.join(folder, name), link)
                env = {name: value for name, value in ENV.items()
                       if name != "CXX"}
                env["PATH"] = tools
                for target in ("run", "test", "install"):
                    status, out, err = run(["make", target, "DESTDIR=" +
                                            self.path("stage")], tree, env)
                    self.assertNotEqual(status, 0)
                    self.assertEqual((out, own_lines(err)), ("", [says]))
                self.assertFalse(os.path.exists(os.path.join(tree, "build")))


class BuildFolder(Scratch):
    """A build folder's name is one path, blanks and all; make clean removes
    only build folders that these sources configured."""

    def user_folder(self, tree):
        """A folder of the user's beside the build folder, and its
        snapshot."""
        folder = os.path.join(tree, "victim")
        os.makedirs(folder)
        with open(os.path.join(folder, "Makefile"), "w") as f:
            f.write("the user's\n")
        return folder, snapshot(folder)

    def test_blank_in_name(self):
        tree = copy_tree(self.path("my src"))
        victim, before = self.user_folder(tree)
        stage = self.path("stage")
        for name in ("victim build", os.path.join(tree, "victim build")):
            with self.subTest(name=name):
                build = os.path.join(tree, name)
                status, out, err = run(["make", "run", "BUILD_DIR=" + name,
                                        "JOBS=2"], tree)
                self.assertEqual(status, 0, err[-2000:])
                self.assertTrue(out.startswith("Binary Tree"), out)
                self.assertTrue(os.path.isfile(os.path.join(
                    build, "CMakeCache.txt")))
                must(["make", "install", "BUILD_DIR=" + name, "JOBS=2",
                      "DESTDIR=" + stage], tree)
                self.assertTrue(os.path.isfile(os.path.join(
                    stage, "usr/local/bin/bstree")))
                must(["make", "uninstall", "BUILD_DIR=" + name,
                      "DESTDIR=" + stage], tree)
                self.assertFalse(os.path.exists(stage))
                must(["make", "clean", "BUILD_DIR=" + name], tree)
                self.assertFalse(os.path.exists(build))
                self.assertEqual(snapshot(victim), before)

    def test_clean_removes_only_this_trees(self):
        other = copy_tree(self.path("other"))
        cache = "CMakeCache.txt"
        home = "CMAKE_HOME_DIRECTORY:INTERNAL="
        # the one file in the folder, its text, whether make clean keeps it
        cases = [
            (f"build/{cache}", home + "{tree}", False),
            (f"build/{cache}", "bstree_SOURCE_DIR:STATIC={link}", False),
            (f"build/bstree-{version(other)}.tar.gz", "make dist's", False),
            (f"build-cross/i686/build/{cache}", home + "{tree}", False),
            ("build/notes.txt", "the user's", True),
            (f"build/{cache}", home + "{other}", True),
            (f"build-cross/i686/build/{cache}", home + "{other}", True),
            ("my build/notes.txt", "the user's", True)]
        for number, (name, text, kept) in enumerate(cases):
            folder = name.split("/")[0]
            with self.subTest(name=name, text=text):
                tree = copy_tree(self.path(f"src{number}"))
                os.symlink(tree, tree + "-link")
                os.makedirs(os.path.dirname(os.path.join(tree, name)))
                with open(os.path.join(tree, name), "w") as f:
                    f.write(text.format(tree=tree, link=tree + "-link",
                                        other=other) + "\n")
                # build-cross is cleaned as tools/cross-check's folder.
                given = [] if folder == "build-cross" else [
                    "BUILD_DIR=" + folder]
                status, _, err = run(["make", "clean", *given], tree)
                self.assertEqual(status, 0, err)
                self.assertEqual(os.path.exists(os.path.join(tree, name)),
                                 kept)
                self.assertEqual(os.path.exists(os.path.join(tree, folder)),
                                 kept)
                says = f"bstree: kept {folder}: not a build folder of this " \
                       "source tree"
                self.assertEqual(own_lines(err), [says] if kept else [])


class InSource(Scratch):
    """CMake run among the sources is refused with one line, and the
    project's files stay as they were."""

    def test_refused(self):
        # how CMake is pointed at the sources, from the copy's top
        cases = [["cmake", "."],
                 ["cmake", "-S", ".", "-B", "."],
                 ["cmake", "-S", ".", "-B", "../link"],
                 ["cmake", "-B", "."]]
        for args in cases:
            with self.subTest(args=args):
                tree = self.path("src")
                shutil.rmtree(tree, ignore_errors=True)
                checkout(tree)
                link = self.path("link")
                if os.path.lexists(link):
                    os.remove(link)
                os.symlink("src", link)
                with open(os.path.join(tree, "notes.txt"), "w") as f:
                    f.write("the user's\n")
                before = snapshot(tree)
                status, _, err = run(args, tree)
                self.assertNotEqual(status, 0)
                lines = [line.strip() for line in err.splitlines()
                         if line and not line.startswith("CMake Error at ")]
                self.assertEqual(lines, [
                    "bstree: configure in a folder of its own: "
                    "cmake -B build (or make)"])
                after = snapshot(tree)
                left = {name for name in after if name not in before}
                self.assertLessEqual(
                    {name.split("/")[0] for name in left},
                    {"CMakeCache.txt", "CMakeFiles"})
                self.assertEqual({name: after[name] for name in before},
                                 before)
                # Git ignores what is left, and make clean removes it.
                self.assertEqual(must(["git", "status", "--porcelain"], tree),
                                 "?? notes.txt\n")
                must(["make", "clean"], tree)
                self.assertEqual(snapshot(tree), before)


class Version(Scratch):
    """The version is written once; the documents that repeat it must agree
    with it, or configuring stops."""

    def test_documents_agree(self):
        tree = copy_tree(self.path("src"))
        number = version(tree)
        for name in ("README.md", "HACKING.md", "man/bstree.1.in"):
            with open(os.path.join(tree, name), encoding="utf-8") as f:
                self.assertNotIn(number, f.read(), name)
        # the file, what its latest entry says instead
        cases = [("NEWS", f"{number} (", "0.0.1 ("),
                 ("packaging/changelog", f"bstree ({number})",
                  "bstree (0.0.1)")]
        for name, entry, other in cases:
            with self.subTest(file=name):
                tree = self.path(name.replace("/", "-"))
                copy_tree(tree)
                path = os.path.join(tree, name)
                with open(path, encoding="utf-8") as f:
                    text = f.read()
                self.assertIn(entry, text)
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text.replace(entry, other, 1))
                status, _, err = run(["cmake", "-S", ".", "-B", "build"],
                                     tree)
                self.assertNotEqual(status, 0)
                self.assertIn(f"{name}: the latest", err)


class Dist(Scratch):
    """make dist: HEAD's files, the same bytes every time, sane modes; a
    line naming what is not committed; one line and no tarball where it
    cannot work."""

    def tarball(self, tree):
        return os.path.join(tree, "build", f"bstree-{version(tree)}.tar.gz")

    def test_same_bytes_and_modes(self):
        tree = checkout(self.path("src"))
        status, _, err = run(["make", "dist"], tree)
        self.assertEqual((status, err), (0, ""))
        with open(self.tarball(tree), "rb") as f:
            first = f.read()
        time.sleep(1.1)
        # Neither the time nor the user's git settings change a byte.
        env = dict(ENV, GIT_CONFIG_COUNT="2",
                   GIT_CONFIG_KEY_0="tar.umask", GIT_CONFIG_VALUE_0="0",
                   GIT_CONFIG_KEY_1="core.autocrlf", GIT_CONFIG_VALUE_1="true")
        must(["make", "dist"], tree, env)
        with open(self.tarball(tree), "rb") as f:
            self.assertEqual(f.read(), first)
        prefix = f"bstree-{version(tree)}/"
        tracked = {}
        for line in must(["git", "ls-tree", "-r", "HEAD"], tree).splitlines():
            mode, _, _, name = line.split(maxsplit=3)
            tracked[prefix + name] = 0o755 if mode == "100755" else 0o644
        with tarfile.open(self.tarball(tree)) as archive:
            files = {}
            for entry in archive.getmembers():
                if entry.isdir():
                    self.assertEqual(entry.mode, 0o755, entry.name)
                    continue
                files[entry.name] = entry.mode
                with archive.extractfile(entry) as member, open(os.path.join(
                        tree, entry.name[len(prefix):]), "rb") as f:
                    self.assertEqual(member.read(), f.read(), entry.name)
        self.assertEqual(files, tracked)

    def test_uncommitted_changes_named(self):
        base = checkout(self.path("base"))
        head = must(["git", "rev-parse", "--short", "HEAD"], base).strip()

        def modify(tree):
            with open(os.path.join(tree, "README.md"), "a") as f:
                f.write("more\n")

        def stage(tree):
            with open(os.path.join(tree, "new.txt"), "w") as f:
                f.write("new\n")
            must(["git", "add", "new.txt"], tree)

        def untracked(tree):
            with open(os.path.join(tree, "notes.txt"), "w") as f:
                f.write("the user's\n")

        def many(tree):
            for number in range(12):
                with open(os.path.join(tree, f"n{number}.txt"), "w") as f:
                    f.write("the user's\n")

        def ignored(tree):
            os.makedirs(os.path.join(tree, "build-mine"))
            with open(os.path.join(tree, "build-mine", "x"), "w") as f:
                f.write("ignored\n")

        # the change, the name the warning must give (None: no warning)
        cases = [(modify, "README.md"), (stage, "new.txt"),
                 (untracked, "notes.txt"), (many, "and 2 more"),
                 (ignored, None)]
        for change, name in cases:
            with self.subTest(change=change.__name__):
                tree = self.path(change.__name__)
                must(["git", "clone", "-q", base, tree], self.tmp)
                change(tree)
                status, _, err = run(["make", "dist"], tree)
                self.assertEqual(status, 0, err)
                if name is None:
                    self.assertEqual(err, "")
                else:
                    self.assertEqual(len(err.splitlines()), 1, err)
                    self.assertIn(f"HEAD's ({head})", err)
                    self.assertRegex(err, rf": .*\b{re.escape(name)}\b")
                # The tarball is HEAD's all the same.
                with tarfile.open(self.tarball(tree)) as archive:
                    names = archive.getnames()
                    readme = archive.extractfile(
                        f"bstree-{version(tree)}/README.md").read()
                with open(os.path.join(base, "README.md"), "rb") as f:
                    self.assertEqual(readme, f.read())
                self.assertFalse([n for n in names if n.endswith(
                    ("/new.txt", "/notes.txt", "/build-mine/x"))])

    def test_first_ten_named(self):
        base = checkout(self.path("base"))
        # files added, what the line names after "changes to: "
        first_ten = " ".join(f"f{number:02}.txt" for number in range(10))
        cases = [(10, first_ten), (11, first_ten + " and 1 more")]
        for count, named in cases:
            with self.subTest(count=count):
                tree = self.path(str(count))
                must(["git", "clone", "-q", base, tree], self.tmp)
                for number in range(count):
                    with open(os.path.join(tree, f"f{number:02}.txt"),
                              "w") as f:
                        f.write("the user's\n")
                status, _, err = run(["make", "dist"], tree)
                self.assertEqual(status, 0, err)
                self.assertEqual(err.partition(" changes to: ")[2],
                                 named + "\n")

    def test_interrupted_cleans_up(self):
        tree = checkout(self.path("src"))
        # the signal, whom it is sent to: the process group, as Ctrl-C at a
        # terminal sends it, or tools/dist alone
        cases = [("INT", "0"), ("TERM", "$PPID"), ("HUP", "$PPID")]
        for signal, whom in cases:
            with self.subTest(signal=signal):
                # gzip, then the signal, before the tarball is renamed
                env = wrapped(self.path(signal, "bin"), "gzip",
                              f'"$real" "$@"\nkill -s {signal} {whom}\n')
                scratch = self.path(signal, "tmp")
                os.makedirs(scratch)
                old = self.tarball(tree)
                os.makedirs(os.path.dirname(old), exist_ok=True)
                with open(old, "w") as f:
                    f.write("an earlier tarball\n")
                env["TMPDIR"] = scratch
                self.assertNotEqual(run_alone(["make", "dist"], tree, env), 0)
                self.assertEqual(os.listdir(os.path.dirname(old)), [])
                self.assertEqual(os.listdir(scratch), [])

    def test_refused_outside_a_checkout(self):
        def unpacked(tree):
            copy_tree(tree)

        def inside_another(tree):
            copy_tree(tree)
            outer = os.path.dirname(tree)
            with open(os.path.join(outer, "theirs.txt"), "w") as f:
                f.write("another project\n")
            must(["git", "init", "-q"], outer)
            must(["git", "add", "theirs.txt"], outer)
            must(["git", "commit", "-q", "-m", "theirs"], outer)

        if not shutil.which("git"):
            self.skipTest("git is not installed")
        for place in (unpacked, inside_another):
            with self.subTest(place=place.__name__):
                tree = self.path(place.__name__, "bstree")
                place(tree)
                old = self.tarball(tree)
                os.makedirs(os.path.dirname(old))
                with open(old, "w") as f:
                    f.write("an earlier tarball\n")
                status, _, err = run(["make", "dist"], tree)
                self.assertNotEqual(status, 0)
                lines = own_lines(err)
                self.assertEqual(len(lines), 1, err)
                self.assertTrue(lines[0].startswith(
                    "bstree: cannot make the tarball: "), err)
                self.assertEqual(os.listdir(os.path.dirname(old)), [])


if __name__ == "__main__":
    if sys.argv[1] == "--list":
        case_list.print_cases()
    else:
        SOURCE = os.path.abspath(sys.argv.pop(1))
        unittest.main()
