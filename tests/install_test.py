#!/usr/bin/env python3
"""Installs from a built tree into scratch folders, beside files of the
user's own, and compares full listings of the folder, with checksums,
before and after: tools/install and tools/uninstall directly, and `make
install` and `make uninstall` for what the Makefile does with its command
line (with a stand-in for the build, which is done already).

Usage: install_test.py BUILD_DIR [unittest options] [CASE...]
       install_test.py --list               (the cases, one a line)"""

import errno
import functools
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
# What an install puts under PREFIX: the program's files, and the record.
PROGRAM_FILES = ("bin/bstree", "share/man/man1/bstree.1.gz",
                 "share/doc/bstree/copyright", "share/doc/bstree/changelog.gz",
                 "share/doc/bstree/NEWS.gz", "share/doc/bstree/README.md.gz")
INSTALLED = PROGRAM_FILES + (RECORD,)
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
        # The tools' own scratch folders go here, where one left behind
        # shows in the listings.
        self.tmp = os.path.join(self.top, "tmp")
        os.mkdir(self.tmp)
        self.before = listing(self.top)

    def write(self, path, text):
        """Writes `text` to `path` under DESTDIR, making its folders."""
        path = os.path.join(self.dest, path)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)

    def env(self, destdir, prefix, **extra):
        env = dict(os.environ, HOME=self.home, TMPDIR=self.tmp, **extra)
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
            capture_output=True, text=True, check=False,
            start_new_session=True)

    def make(self, target, *assignments, destdir=None, prefix=None,
             **extra):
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
        env = self.env(destdir, prefix, **extra)
        env["PATH"] = fake + os.pathsep + env["PATH"]
        return subprocess.run(
            ["make", "-C", SOURCE, target, "BUILD_DIR=" + BUILD,
             *assignments],
            cwd=self.top, env=env, capture_output=True, text=True,
            check=False, start_new_session=True)

    def installed(self, root=None, parts=INSTALLED):
        """The listing expected after an install of `parts` under `root`."""
        root = os.path.relpath(root or self.root, self.top)
        after = listing(self.top)
        expected = dict(self.before)
        for path in parts:
            path = os.path.join(root, path)
            expected[path] = after.get(path, "missing")
            self.assertTrue(expected[path].startswith("file "), path)
            for folder in ancestors(path):
                expected[folder] = "folder"
        return expected

    def assert_installed(self, result, root=None):
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(listing(self.top), self.installed(root))

    def assert_untouched(self, result=None, reason="", verb="install",
                         before=None):
        """The user's files as they were, or as the listing `before` has
        them; `result`, when given, a failure with one line that starts as
        the refusals of `verb` do, and no file said to be installed."""
        if result is not None:
            self.assertNotEqual(result.returncode, 0)
            lines = [line for line in result.stderr.splitlines()
                     if not line.startswith("make: ***")]
            self.assertEqual(len(lines), 1, result.stderr)
            self.assertRegex(lines[0], f"^bstree: cannot {verb}: ")
            self.assertIn(reason, lines[0])
            self.assertNotRegex(result.stdout, "(?m)^installed ")
        self.assertEqual(listing(self.top),
                         self.before if before is None else before)

    def make_read_only(self, folder):
        """Makes `folder` one in which nothing can be made or removed, until
        the test ends or the function returned is called."""
        if os.geteuid() == 0:
            # chmod does not stop root; an immutable folder does.
            if subprocess.run(["chattr", "+i", folder], check=False,
                              capture_output=True).returncode != 0:
                self.skipTest("chattr +i is not available here")
            undo = functools.partial(subprocess.run, ["chattr", "-i", folder],
                                     check=True)
        else:
            os.chmod(folder, 0o555)
            undo = functools.partial(os.chmod, folder, 0o755)
        self.addCleanup(undo)
        return undo

    def faulty(self, at, fault):
        """The environment in which cp, mv and cat meet `fault` at the file
        they write (cat's is its standard output) when its path matches
        the shell pattern `at`. "full": cp writes part of it and fails, as
        on a full disk. A signal's name: it goes to the whole process
        group, as Ctrl-C sends it, before cp or cat writes or after mv
        renames."""
        folder = tempfile.mkdtemp(prefix="bstree-faulty-bin-")
        self.addCleanup(shutil.rmtree, folder)
        for name in ("cp", "mv", "cat"):
            real = shutil.which(name)
            with open(os.path.join(folder, name), "w",
                      encoding="utf-8") as f:
                f.write(f"""#!/bin/sh
for last; do :; done
dest=$last
[ {name} != cat ] || dest=$(readlink /proc/$$/fd/1)
case $dest in
  $FAULT_AT) ;;
  *) exec {real} "$@" ;;
esac
if [ "$FAULT" = full ]; then
  for arg; do [ "$arg" = "$dest" ] || from=$arg; done
  head -c 100 -- "$from" >"$dest"
  echo "{name}: error writing '$dest': No space left on device" >&2
  exit 1
fi
[ {name} != mv ] || {real} "$@"
kill -s "$FAULT" 0
""")
            os.chmod(f.name, 0o755)
        return {"PATH": folder + os.pathsep + os.environ["PATH"],
                "FAULT_AT": at, "FAULT": fault}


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
        checksum = hashlib.sha256(b"from 1.0\n").hexdigest()
        with open(os.path.join(self.root, RECORD), "a",
                  encoding="utf-8") as record:
            record.write(f"file {checksum} {older}\n")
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
        writable_again = self.make_read_only(os.path.dirname(manual))
        result = self.tool("uninstall")
        self.assertEqual(result.returncode, 1)
        self.assertIn("bstree: cannot remove " + manual, result.stderr)
        self.assertTrue(os.path.isfile(os.path.join(self.root, RECORD)))
        writable_again()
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

    def test_trailing_slashes(self):
        """PREFIX with slashes at its end names the same place."""
        for installed, removed in (("/opt/x/", "/opt/x"),
                                   ("/opt/x//", "/opt/x"),
                                   ("/opt/x", "/opt/x/")):
            with self.subTest(installed=installed, removed=removed):
                self.assert_installed(self.tool("install", prefix=installed),
                                      self.dest + "/opt/x")
                result = self.tool("uninstall", prefix=removed)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assert_untouched()

    def test_reinstall_while_it_runs(self):
        self.assert_installed(self.tool("install"))
        try:
            running = subprocess.Popen([os.path.join(self.root, "bin/bstree")],
                                       stdin=subprocess.PIPE,
                                       stdout=subprocess.DEVNULL)
        except OSError as error:
            if error.errno != errno.ENOEXEC:
                raise
            self.skipTest("the program is built for another machine")
        with running:
            self.assert_installed(self.tool("install", "--strip"))
            running.stdin.close()
        self.assertEqual(running.returncode, 0)

    def test_record_left_out(self):
        """INSTALL_RECORD=no writes no record, and installs only where no
        record is."""
        result = self.tool("install", INSTALL_RECORD="no")
        self.assertEqual(result.returncode, 0, result.stderr)
        expected = self.installed(parts=PROGRAM_FILES)
        self.assertEqual(listing(self.top), expected)
        self.assert_untouched(self.tool("install", INSTALL_RECORD="no"),
                              "is already there", before=expected)
        self.setUp()
        self.assert_installed(self.tool("install"))
        installed = listing(self.top)
        for value, reason in (("no", "INSTALL_RECORD=no"),
                              ("off", "INSTALL_RECORD must be yes or no")):
            with self.subTest(value=value):
                self.assert_untouched(
                    self.tool("install", INSTALL_RECORD=value), reason,
                    before=installed)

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


class NotTheInstalledFile(Scratch):
    """A file at an installed path that is not the one an install wrote
    there (written after a killed install, or edited) is the user's: the
    next install refuses it, and the uninstall keeps it and names it."""

    def test_kept(self):
        for how in ("edited", "killed"):
            with self.subTest(how=how):
                self.setUp()
                mine = os.path.join(self.root, "share/doc/bstree/copyright")
                if how == "killed":
                    result = self.tool("install",
                                       **self.faulty("*/copyright*", "KILL"))
                    self.assertEqual(result.returncode, -9, result.stderr)
                else:
                    self.assert_installed(self.tool("install"))
                self.write(os.path.relpath(mine, self.dest), "my own\n")
                self.assert_untouched(self.tool("install"),
                                      mine + " is already there",
                                      before=listing(self.top))
                result = self.tool("uninstall")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn("kept " + mine, result.stderr)
                with open(mine, encoding="utf-8") as f:
                    self.assertEqual(f.read(), "my own\n")
                for path in INSTALLED:
                    path = os.path.join(self.root, path)
                    self.assertEqual(os.path.lexists(path), path == mine)


class InTheWay(Scratch):
    """Something of the user's where an install would write: nothing is
    written, and the uninstall after it leaves the user's things too."""

    CASES = (
        ("bin/bstree", "file", "is already there"),
        ("share/doc/bstree/copyright", "file", "is already there"),
        ("bin/bstree", "link", "is already there"),
        ("bin/bstree", "dangling link", "is already there"),
        ("share/man/man1/bstree.1.gz", "folder", "is already there"),
        (RECORD, "file", "is not a bstree install record"),
        (RECORD, "dangling link", "is not a bstree install record"),
    )

    def test_refused(self):
        for path, kind, says in self.CASES:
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
                self.assert_untouched(self.tool("install"),
                                      target + " " + says)
                self.tool("uninstall")
                self.assert_untouched()


class Failures(Scratch):
    """Installs that cannot be done: one line, and nothing written."""

    def test_refused(self):
        self.write("opt/other/share", "a file, where a folder is needed\n")
        os.makedirs(os.path.join(self.dest, "opt/linked"))
        os.symlink("gone", os.path.join(self.dest, "opt/linked/share"))
        self.before = listing(self.top)
        for prefix, reason in (("/opt/other", "/opt/other/share is in the way"),
                               ("/opt/linked", "/opt/linked/share is in the way"
                                ": a folder is needed there"),
                               ("/opt/notes", "/opt/notes"),
                               ("/long" * 1000, "PATH_MAX")):
            with self.subTest(prefix=prefix[:20]):
                self.assert_untouched(self.tool("install", prefix=prefix),
                                      reason)

    def test_read_only_folder(self):
        folder = os.path.join(self.root, "share/man/man1")
        self.make_read_only(folder)
        self.assert_untouched(self.tool("install"),
                              folder + " cannot be written")

    def test_taken_back(self):
        """A write that fails, or a signal, on the way: what the install
        wrote is taken back, an earlier install (of the stripped program)
        stays as it was, and the uninstall after it leaves nothing."""
        for earlier, at, fault, reason in (
                # A full disk at the program, the first file, at NEWS.gz,
                # after the program is replaced, and at the record.
                (False, "*/bin/*bstree*", "full", "No space left on device"),
                (True, "*/bin/*bstree*", "full", "No space left on device"),
                (True, "*NEWS.gz*", "full", "No space left on device"),
                (True, "*install-record*", "full",
                 "No space left on device"),
                # A signal as a file is copied, and as the record is.
                (False, "*/bin/*bstree*", "INT", "interrupted by SIGINT"),
                (True, "*NEWS.gz*", "HUP", "interrupted by SIGHUP"),
                (True, "*install-record*", "INT", "interrupted by SIGINT"),
                # A signal just after the program is put in place.
                (False, "*/bin/bstree", "HUP", "interrupted by SIGHUP"),
                (True, "*/bin/bstree", "TERM", "interrupted by SIGTERM")):
            with self.subTest(earlier=earlier, at=at, fault=fault):
                self.setUp()
                if earlier:
                    self.assert_installed(self.tool("install", "--strip"))
                before = listing(self.top)
                result = self.tool("install", **self.faulty(at, fault))
                self.assert_untouched(result, reason, before=before)
                self.assertIn("the earlier install is as it was" if earlier
                              else "nothing is installed", result.stderr)
                self.tool("uninstall")
                self.assert_untouched()

    def test_make_install_interrupted(self):
        result = self.make("install", "DESTDIR=" + self.dest,
                           **self.faulty("*/bin/bstree", "INT"))
        self.assert_untouched(result, "interrupted by SIGINT")


class Names(Scratch):
    """A PREFIX or DESTDIR that would not arrive intact is refused with one
    line, and nothing is written, in the home folder or beside the user's
    files; the uninstall refuses it too."""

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
                self.assert_untouched(
                    self.tool("uninstall", destdir=destdir, prefix=prefix),
                    reason, verb="uninstall")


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

    def test_newline(self):
        for name, value in (("DESTDIR", self.dest + "/a\nb"),
                            ("PREFIX", "/a\nb")):
            for target in ("install", "uninstall"):
                with self.subTest(name=name, target=target):
                    self.assert_untouched(
                        self.make(target, "DESTDIR=" + self.dest,
                                  f"{name}={value}"),
                        f"{name} holds a newline", verb=target)

    def test_staged_for_a_package(self):
        """A packager's staged tree holds the program's files, and no
        record."""
        staged = os.path.join(self.top, "debian/bstree")
        result = self.make("install-strip", "DESTDIR=" + staged,
                           "PREFIX=/usr", "INSTALL_RECORD=no")
        self.assertEqual(result.returncode, 0, result.stderr)
        expected = set()
        for path in PROGRAM_FILES:
            expected.update({"usr/" + path, *ancestors("usr/" + path)})
        self.assertEqual(set(listing(staged)), expected)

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
