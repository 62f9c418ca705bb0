#!/usr/bin/env python3
"""Installs from a built tree into scratch folders, beside files of the
user's own, and compares full listings of the folder, with checksums,
before and after: tools/install and tools/uninstall directly, and `make
install` and `make uninstall` for what the Makefile does with its command
line (with a stand-in for the build, which is done already).

Usage: install_test.py BUILD_DIR [unittest options] [CASE...]
       install_test.py --list               (the cases, one a line)"""

import hashlib
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOOLS = os.path.join(SOURCE, "tools")
BUILD = None  # set from the command line
RECORD = "share/bstree/install-record"
# What an install puts under PREFIX, the record included.
INSTALLED = ("bin/bstree", "share/man/man1/bstree.1.gz",
             "share/doc/bstree/copyright", "share/doc/bstree/changelog.gz",
             "share/doc/bstree/NEWS.gz", "share/doc/bstree/README.md.gz",
             RECORD)
PREFIX = "/opt/my prefix"
# Files of the user's own, beside and among the installed ones, under
# DESTDIR.
USER_FILES = {
    "opt/notes": "the user's notes\n",
    "opt/my prefix/bin/other-tool": "#!/bin/sh\n",
    "opt/my prefix/share/doc/other/README": "another program's\n",
    "opt/my prefix/share/man/man1/other.1": ".TH OTHER 1\n",
}


def listing(top):
    """Every path under `top`: a folder, a link and its target, or a file,
    its mode and the checksum of its bytes."""
    entries = {}
    for folder, folders, files in os.walk(top):
        for name in folders + files:
            path = os.path.join(folder, name)
            info = os.lstat(path)
            if stat.S_ISLNK(info.st_mode):
                entry = "link " + os.readlink(path)
            elif stat.S_ISDIR(info.st_mode):
                entry = "folder"
            else:
                with open(path, "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()
                entry = f"file {stat.S_IMODE(info.st_mode):o} {digest}"
            entries[os.path.relpath(path, top)] = entry
    return entries


def ancestors(path):
    """The folders that lead to `path`, a relative path."""
    path = os.path.dirname(path)
    while path:
        yield path
        path = os.path.dirname(path)


class Scratch(unittest.TestCase):
    """A scratch folder holding DESTDIR and the user's files."""

    def setUp(self):
        self.top = tempfile.mkdtemp(prefix="bstree-install-")
        self.addCleanup(shutil.rmtree, self.top)
        self.dest = os.path.join(self.top, "stage d'ir \"x\"")
        self.root = self.dest + PREFIX
        for path, text in USER_FILES.items():
            self.write(path, text)
        self.home = os.path.join(self.top, "home")
        os.mkdir(self.home)
        self.before = listing(self.top)

    def write(self, path, text):
        """Writes `text` to `path` under DESTDIR, making its folders."""
        path = os.path.join(self.dest, path)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)

    def env(self, destdir, prefix, **extra):
        env = dict(os.environ, HOME=self.home, **extra)
        for name in ("DESTDIR", "PREFIX", "MAKEFLAGS", "MAKELEVEL"):
            env.pop(name, None)
        if destdir is not None:
            env["DESTDIR"] = destdir
        if prefix is not None:
            env["PREFIX"] = prefix
        return env

    def tool(self, name, *args, destdir=None, prefix=PREFIX, build=None,
             **extra):
        """Runs tools/NAME on the build folder, from the scratch folder."""
        destdir = self.dest if destdir is None else destdir
        return subprocess.run(
            [os.path.join(TOOLS, name), build or BUILD, *args],
            cwd=self.top, env=self.env(destdir, prefix, **extra),
            capture_output=True, text=True, check=False)

    def make(self, target, *assignments, destdir=None, prefix=None):
        """Runs `make TARGET` in the source tree on the build folder. The
        build is done already: a cmake on PATH hands `--build` to a make
        that runs one recipe, as CMake's own makefiles would, and the rest
        to cmake."""
        fake = os.path.join(self.top, "fake-bin")
        if not os.path.isdir(fake):
            os.mkdir(fake)
            with open(os.path.join(fake, "cmake"), "w",
                      encoding="utf-8") as f:
                f.write('#!/bin/sh\nif [ "$1" = --build ]; then\n'
                        "  printf 'all:\\n\\t@:\\n' | exec make -s -f -\n"
                        f'fi\nexec {shutil.which("cmake")} "$@"\n')
            os.chmod(os.path.join(fake, "cmake"), 0o755)
            self.before = listing(self.top)
        env = self.env(destdir, prefix)
        env["PATH"] = fake + os.pathsep + env["PATH"]
        return subprocess.run(
            ["make", "-C", SOURCE, target, "BUILD_DIR=" + BUILD,
             *assignments],
            cwd=self.top, env=env, capture_output=True, text=True,
            check=False)

    def installed(self, root=None):
        """The listing expected after an install under `root`."""
        root = os.path.relpath(root or self.root, self.top)
        after = listing(self.top)
        expected = dict(self.before)
        for path in INSTALLED:
            path = os.path.join(root, path)
            expected[path] = after.get(path, "missing")
            self.assertTrue(expected[path].startswith("file "), path)
            for folder in ancestors(path):
                expected[folder] = "folder"
        return expected

    def assert_installed(self, result, root=None):
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(listing(self.top), self.installed(root))

    def assert_untouched(self, result=None, reason=""):
        """The user's files as they were; `result`, when given, a failure
        with one line that starts as the install's refusals do."""
        if result is not None:
            self.assertNotEqual(result.returncode, 0)
            lines = [line for line in result.stderr.splitlines()
                     if not line.startswith("make: ***")]
            self.assertEqual(len(lines), 1, result.stderr)
            self.assertRegex(lines[0], "^bstree: cannot install: ")
            self.assertIn(reason, lines[0])
        self.assertEqual(listing(self.top), self.before)


class InstallUninstall(Scratch):
    """Installs that work, and the uninstalls that take them back."""

    def test_install_then_uninstall(self):
        for args in ([], ["--strip"]):
            with self.subTest(args=args):
                self.assert_installed(self.tool("install", *args))
                with open(os.path.join(BUILD, "bstree"), "rb") as built, \
                     open(os.path.join(self.root, "bin/bstree"), "rb") as f:
                    self.assertEqual(f.read() == built.read(), not args)
                modes = {path: stat.S_IMODE(os.stat(
                    os.path.join(self.root, path)).st_mode)
                    for path in ("bin/bstree", "share/doc/bstree/copyright")}
                self.assertEqual(modes, {"bin/bstree": 0o755,
                                         "share/doc/bstree/copyright": 0o644})
                result = self.tool("uninstall")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assert_untouched()

    def test_twice_then_once(self):
        self.assert_installed(self.tool("install"))
        self.assert_installed(self.tool("install", "--strip"))
        self.assertEqual(self.tool("uninstall").returncode, 0)
        self.assert_untouched()

    def test_file_of_an_earlier_version(self):
        """A file that an earlier install recorded, and this one does not
        install, is still removed by the uninstall."""
        self.assert_installed(self.tool("install"))
        older = os.path.join(self.root, "share/doc/bstree/TODO.gz")
        self.write(os.path.relpath(older, self.dest), "from 1.0\n")
        with open(os.path.join(self.root, RECORD), "a",
                  encoding="utf-8") as record:
            record.write("file " + older + "\n")
        self.assertEqual(self.tool("install").returncode, 0)
        self.assertEqual(self.tool("uninstall").returncode, 0)
        self.assert_untouched()

    def test_without_the_build_folder(self):
        """The record lives with the install: an empty build folder, as
        after `make clean` or in a fresh checkout, uninstalls as well."""
        self.assert_installed(self.tool("install"))
        elsewhere = tempfile.mkdtemp(prefix="bstree-empty-build-")
        self.addCleanup(shutil.rmtree, elsewhere)
        result = self.tool("uninstall", build=elsewhere)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assert_untouched()

    def test_copied_elsewhere(self):
        """A record copied with the files names the first place: the
        uninstall there refuses, and the first stays whole."""
        self.assert_installed(self.tool("install"))
        installed = listing(self.top)
        copy = os.path.join(self.top, "copy")
        shutil.copytree(self.dest, copy, symlinks=True)
        result = self.tool("uninstall", destdir=copy)
        self.assertEqual(result.returncode, 1)
        self.assertIn("record of an install under", result.stderr)
        shutil.rmtree(copy)
        self.assertEqual(listing(self.top), installed)

    def test_file_added_after_install(self):
        self.assert_installed(self.tool("install"))
        self.write("opt/my prefix/share/doc/bstree/mine", "kept\n")
        self.assertEqual(self.tool("uninstall").returncode, 0)
        kept = "stage d'ir \"x\"/opt/my prefix/share/doc/bstree"
        self.before.update({kept: "folder"})
        self.before.update({kept + "/mine": listing(self.top)[kept + "/mine"]})
        self.assert_untouched()

    def test_a_file_that_cannot_be_removed(self):
        self.assert_installed(self.tool("install"))
        manual = os.path.join(self.root, "share/man/man1/bstree.1.gz")
        os.remove(manual)
        os.makedirs(os.path.join(manual, "in-the-way"))
        result = self.tool("uninstall")
        self.assertEqual(result.returncode, 1)
        self.assertIn("bstree: cannot remove " + manual, result.stderr)
        self.assertTrue(os.path.isfile(os.path.join(self.root, RECORD)))
        shutil.rmtree(manual)
        result = self.tool("uninstall")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assert_untouched()

    def test_nothing_installed(self):
        result = self.tool("uninstall")
        self.assertEqual(result.returncode, 1)
        self.assertIn("bstree: nothing installed under", result.stderr)
        self.assert_untouched()

    def test_after_cmake_install(self):
        """What `cmake --install` wrote is left alone, and the user is told
        where its list is."""
        subprocess.run(["cmake", "--install", BUILD, "--prefix", self.root],
                       check=True,
                       capture_output=True, env=self.env(None, None))
        cmake_installed = listing(self.top)
        result = self.tool("uninstall", destdir="", prefix=self.root)
        self.assertEqual(result.returncode, 1)
        self.assertIn("cmake --install keeps no record", result.stderr)
        self.assertIn(os.path.join(BUILD, "install_manifest.txt"),
                      result.stderr)
        self.assertEqual(listing(self.top), cmake_installed)

    @unittest.skipUnless(shutil.which("readelf"), "needs readelf")
    def test_strip(self):
        for args, symbols in (([], True), (["--strip"], False)):
            with self.subTest(args=args):
                self.assert_installed(self.tool("install", *args))
                sections = subprocess.run(
                    ["readelf", "-S", "-W",
                     os.path.join(self.root, "bin/bstree")],
                    capture_output=True, text=True, check=True).stdout
                self.assertEqual(".symtab" in sections, symbols)
                self.assertEqual(".comment" in sections, symbols)


class InTheWay(Scratch):
    """Something of the user's where an install would write: nothing is
    written, and the uninstall after it leaves the user's things too."""

    CASES = (
        ("bin/bstree", "file"),
        ("share/doc/bstree/copyright", "file"),
        ("bin/bstree", "link"),
        ("bin/bstree", "dangling link"),
        ("share/man/man1/bstree.1.gz", "folder"),
        (RECORD, "file"),
    )

    def test_refused(self):
        for path, kind in self.CASES:
            with self.subTest(path=path, kind=kind):
                self.setUp()
                target = os.path.join(self.root, path)
                if kind == "file":
                    self.write(os.path.join(PREFIX[1:], path), "mine\n")
                elif kind == "folder":
                    os.makedirs(target)
                else:
                    os.makedirs(os.path.dirname(target), exist_ok=True)
                    os.symlink("../../notes" if kind == "link" else "gone",
                               target)
                self.before = listing(self.top)
                self.assert_untouched(self.tool("install"), target)
                self.tool("uninstall")
                self.assert_untouched()


class Failures(Scratch):
    """Installs that cannot be done: one line, and nothing written."""

    def test_refused(self):
        self.write("opt/other/share", "a file, where a folder is needed\n")
        self.before = listing(self.top)
        for prefix, reason in (("/opt/other", "/opt/other/share is in the way"),
                               ("/opt/notes", "/opt/notes"),
                               ("/long" * 1000, "PATH_MAX")):
            with self.subTest(prefix=prefix[:20]):
                self.assert_untouched(self.tool("install", prefix=prefix),
                                      reason)

    def test_read_only_folder(self):
        folder = os.path.join(self.root, "share/man/man1")
        if os.geteuid() == 0:
            # chmod does not stop root; an immutable folder does.
            if subprocess.run(["chattr", "+i", folder], check=False,
                              capture_output=True).returncode != 0:
                self.skipTest("chattr +i is not available here")
            self.addCleanup(subprocess.run, ["chattr", "-i", folder],
                            check=True)
        else:
            os.chmod(folder, 0o555)
            self.addCleanup(os.chmod, folder, 0o755)
        self.assert_untouched(self.tool("install"),
                              folder + " cannot be written")

    def failing_cp(self):
        """A PATH on which cp fails when it writes NEWS.gz, as a full disk
        would partway through."""
        folder = os.path.join(self.top, "failing-bin")
        os.mkdir(folder)
        cp = os.path.join(folder, "cp")
        with open(cp, "w", encoding="utf-8") as f:
            f.write('#!/bin/sh\nfor last; do :; done\n'
                    'case $last in */NEWS.gz) echo "cp: $last: No space left'
                    ' on device" >&2; exit 1 ;; esac\n'
                    f'exec {shutil.which("cp")} "$@"\n')
        os.chmod(cp, 0o755)
        self.before = listing(self.top)
        return folder + os.pathsep + os.environ["PATH"]

    def test_failing_partway_takes_back_what_it_wrote(self):
        path = self.failing_cp()
        self.assert_untouched(self.tool("install", PATH=path),
                              "No space left on device")

    def test_failing_reinstall_keeps_a_whole_record(self):
        path = self.failing_cp()
        self.assert_installed(self.tool("install"))
        self.assertNotEqual(self.tool("install", PATH=path).returncode, 0)
        self.assertEqual(self.tool("uninstall").returncode, 0)
        self.assert_untouched()


class Names(Scratch):
    """A PREFIX or DESTDIR that would not arrive intact is refused with one
    line, and nothing is written, in the home folder or beside the user's
    files; the uninstall after it removes nothing."""

    def test_refused(self):
        user = self.dest
        for destdir, prefix, reason in (
                (user, "opt/x", "absolute"),
                (user, " /opt/x", "begins with white space"),
                (user, "/opt/x ", "ends in white space"),
                (user, "/opt/notes;v2", "';'"),
                (user, "/opt/b\\x", "backslash"),
                (user, "/opt/a\nb", "newline"),
                (user + "/opt\\b", "/x", "backslash"),
                (" " + user, PREFIX, "begins with white space"),
                ("~/stage", PREFIX, "'~'"),
                (user + "\n/b", PREFIX, "newline")):
            with self.subTest(destdir=destdir, prefix=prefix):
                self.assert_untouched(
                    self.tool("install", destdir=destdir, prefix=prefix),
                    reason)
                self.tool("uninstall", destdir=destdir, prefix=prefix)
                self.assert_untouched()


class MakeCommandLine(Scratch):
    """`make install` and `make uninstall` take PREFIX and DESTDIR as
    written."""

    def test_taken_literally(self):
        ran = os.path.join(self.top, "ran")
        for destdir, prefix in (
                (self.dest, "/p$HOMEx"),
                (self.dest + "/x$(shell touch " + ran + ")", "/q"),
                (self.dest + "/$$(touch " + ran + ")", "/it's `touch x`")):
            with self.subTest(destdir=destdir, prefix=prefix):
                assignments = ("DESTDIR=" + destdir, "PREFIX=" + prefix)
                self.assert_installed(self.make("install", *assignments),
                                      destdir + prefix)
                result = self.make("uninstall", *assignments)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assert_untouched()

    def test_leading_blank(self):
        # A relative DESTDIR would land in the source tree.
        leak = os.path.join(SOURCE, " ")
        if not os.path.lexists(leak):
            self.addCleanup(shutil.rmtree, leak, ignore_errors=True)
        for assignments, destdir in (
                (("DESTDIR=" + self.dest, "PREFIX= /abs"), None),
                (("PREFIX=/abs",), " " + self.dest),
                (("DESTDIR=\t" + self.dest, "PREFIX=/abs"), None)):
            with self.subTest(assignments=assignments, destdir=destdir):
                self.assert_untouched(
                    self.make("install", *assignments, destdir=destdir),
                    "begins with white space")
                self.assertFalse(os.path.lexists(leak))


if __name__ == "__main__":
    if sys.argv[1] == "--list":
        for suite in unittest.defaultTestLoader.loadTestsFromModule(
                sys.modules[__name__]):
            for case in suite:
                print(case.id().removeprefix(__name__ + "."))
    else:
        BUILD = os.path.abspath(sys.argv.pop(1))
        unittest.main()
