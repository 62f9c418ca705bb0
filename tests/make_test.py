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
import stat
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
# The folders that it makes under a PREFIX that has only bin/.
MADE = ["share", "share/man", "share/man/man1", "share/doc",
        "share/doc/bstree"]
ODD = ("would not be taken as written: a leading '~' or '-', a blank at "
       "either end, a ';' and a backslash are refused")


def run(args, cwd, env=None, stdin="", umask=None):
    """`args` run in `cwd` (under `umask`, if given): its status, standard
    output and standard error."""
    done = subprocess.run(args, cwd=cwd, env=env or ENV, input=stdin,
                          capture_output=True, text=True, timeout=300,
                          preexec_fn=umask and (lambda: os.umask(umask)))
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
        # The source tarball is make dist's alone: CPack's, which would
        # take the build folder along, is not offered.
        status, _, err = run(["cmake", "--build", "my pkg", "--target",
                              "package_source"], tree)
        self.assertEqual((status != 0, "No rule to make target "
                          "'package_source'" in err), (True, True), err)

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
        # Right after it, make install builds only what it installs.
        must(["make", "install", "BUILD_DIR=new b", "DESTDIR=" + self.tmp],
             tree)
        for built in ("write_floor", "tests/tree_tests"):
            self.assertFalse(os.path.exists(os.path.join(tree, "new b",
                                                         built)), built)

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
    written or refused; make uninstall removes each file that the manifest
    of the last install from the build folder lists, and keeps the folders
    and the manifest."""

    def setUp(self):
        super().setUp()
        self.tree = copy_tree(self.path("src"))
        self.stage = self.path("stage")

    def make(self, target, prefix, build="my build", umask=None):
        """make `target` for BUILD_DIR `build`, into self.stage."""
        return run(["make", target, "BUILD_DIR=" + build, "JOBS=2",
                    "DESTDIR=" + self.stage, "PREFIX=" + prefix], self.tree,
                   umask=umask)

    def configure(self, build="my build"):
        """A build folder for `build`, as a packager configures it."""
        must(["cmake", "-S", ".", "-B", build, "-DBUILD_TESTING=OFF",
              "-DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON"], self.tree)

    def listed(self, build="my build"):
        with open(os.path.join(self.tree, build, "install_manifest.txt"),
                  encoding="utf-8") as f:
            return f.read().splitlines()

    def test_install_uninstall(self):
        ran = self.path("ran")  # made, were make to expand DESTDIR
        self.stage = self.path("stage", f"-d'ir \"x\" $(shell touch '{ran}')")
        prefix = "/opt/my prefix $HOME"
        root = self.stage + prefix
        write(self.path("stage/notes"))
        write(os.path.join(root, "bin/other"))
        before = snapshot(self.path("stage"))
        # CMake's own install, too, makes the folders 0755 where the umask
        # leaves that much.
        own = self.path("own")
        self.configure()
        must(["cmake", "--build", "my build", "--target", "bstree",
              "documents"], self.tree)
        status, _, err = run(["cmake", "--install", "my build", "--prefix",
                              "/usr"], self.tree, dict(ENV, DESTDIR=own),
                             umask=0o002)
        self.assertEqual(status, 0, err)
        self.assertEqual({os.stat(f"{own}/usr/{name}").st_mode & 0o7777
                          for name in ["bin"] + MADE}, {0o755})
        for strip in (False, True):
            with self.subTest(strip=strip):
                # Under umask 077 too, as `install -d` and `install -m`
                # would make them.
                status, _, err = self.make("install-strip" if strip else
                                           "install", prefix, umask=0o077)
                self.assertEqual(status, 0, err[-2000:])
                self.assertEqual(self.listed(),
                                 [f"{prefix}/{name}" for name in INSTALLED])
                self.assertEqual({name: os.stat(os.path.join(
                    root, name)).st_mode & 0o7777 for name in INSTALLED +
                    MADE}, {name: 0o755 if name in MADE or name.startswith(
                        "bin/") else 0o644 for name in INSTALLED + MADE})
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
                self.assertIn(version(self.tree), must(
                    [root + "/bin/bstree", "--version"], self.tmp))
                must(["make", "clean", "BUILD_DIR=my build"], self.tree)
                status, _, err = self.make("uninstall", prefix)
                self.assertEqual(status, 0, err)
                # Of the install, only the folders it made are left.
                left = snapshot(self.path("stage"))
                self.assertEqual({name: left[name] for name in before},
                                 before)
                self.assertEqual({name for name in left if name not in
                                  before}, {os.path.relpath(
                                      os.path.join(root, name),
                                      self.path("stage")) for name in MADE})
        self.assertFalse(os.path.exists(ran))

    def test_paths_refused(self):
        home = self.path("home")  # where CMake would take a leading '~'
        before = snapshot(self.tmp)
        # the variable, its value, what the one line says of it
        for name, value, says in [
                ("PREFIX", "usr/local", "is not an absolute path"),
                ("PREFIX", "~/x", ODD), ("PREFIX", "-x", ODD),
                ("PREFIX", "/opt/x ", ODD),
                ("PREFIX", "/opt;x", ODD), ("PREFIX", "/opt\\x", ODD),
                ("DESTDIR", "~/d", ODD), ("DESTDIR", "-d", ODD),
                ("DESTDIR", home + "\t", ODD), ("DESTDIR", "/d;x", ODD),
                ("DESTDIR", "a\\b", ODD)]:
            for target in ("install", "uninstall"):
                with self.subTest(target=target, **{name: value}):
                    status, out, err = run(
                        ["make", target, "BUILD_DIR=my build",
                         f"{name}={value}"], self.tree, dict(ENV, HOME=home))
                    self.assertEqual((status != 0, out, own_lines(err)),
                                     (True, "", [f"bstree: {name} '{value}' "
                                                 + says]))
        # Nothing was built or written.
        self.assertEqual(snapshot(self.tmp), before)

    def test_uninstall_by_the_manifest(self):
        def files():
            return sorted(name for name, (mode, _) in snapshot(
                self.stage).items() if not stat.S_ISDIR(mode))

        def folders():
            return {name for name, (mode, _) in snapshot(self.stage).items()
                    if stat.S_ISDIR(mode)}

        # An install to /one, then to /two/ (with a '/' at the end), whose
        # folders are there already; the manifest lists the last one.
        self.configure()
        self.assertEqual(self.make("install", "/one")[0], 0)
        for name in MADE:
            os.makedirs(os.path.join(self.stage, "two", name))
        self.assertEqual(self.make("install", "/two/")[0], 0)
        self.assertEqual(self.listed(), [f"/two/{name}" for name in INSTALLED])
        both = snapshot(self.stage)
        status, _, err = self.make("uninstall", "/one")
        self.assertEqual((status != 0, own_lines(err)), (True, [
            "bstree: not uninstalled: my build/install_manifest.txt lists "
            "/two/bin/bstree, outside PREFIX /one"]))
        self.assertEqual(snapshot(self.stage), both)
        # /two's files go, its folders stay; a second uninstall finds none
        # of them, and keeps the manifest.
        made = folders()
        for prefix, says in [("/two/", []), ("/two", [
                "bstree: nothing to uninstall: no file that my build/"
                f"install_manifest.txt lists is left in {self.stage}/two"])]:
            with self.subTest(prefix=prefix):
                status, _, err = self.make("uninstall", prefix)
                self.assertEqual((status != 0, own_lines(err)),
                                 (bool(says), says))
                self.assertEqual(files(), [f"one/{name}" for name in
                                           sorted(INSTALLED)])
                self.assertEqual(folders(), made)
                self.assertEqual(len(self.listed()), len(INSTALLED))
        # A fresh build folder installs over /one's folders, where the
        # user keeps a file in one that the install made; its uninstall
        # removes its own files alone.
        write(os.path.join(self.stage, "one/share/doc/bstree/notes"))
        self.configure("fresh")
        self.assertEqual(self.make("install", "/one", build="fresh")[0], 0)
        self.assertEqual(self.make("uninstall", "/one", build="fresh")[::2],
                         (0, ""))
        self.assertEqual(files(), ["one/share/doc/bstree/notes"])
        self.assertEqual(folders(), made)

    def test_uninstall_that_cannot_remove(self):
        self.configure()
        self.assertEqual(self.make("install", "/usr")[0], 0)
        listed = self.listed()
        locked = [self.stage + "/usr/bin", self.stage + "/usr/share/man/man1"]
        # Read-only bind mounts, in a mount namespace of its own.
        lock = ["unshare", "-rm", "sh", "-c", 'for dir in "$0" "$1"; do '
                'mount --bind -o ro "$dir" "$dir" || exit 99; done; shift; '
                'exec "$@"', *locked]
        if shutil.which("unshare") is None:
            self.skipTest("unshare is not installed")
        status, _, err = run(lock + ["true"], self.tmp)
        if status != 0:
            self.skipTest("no read-only bind mount here: " + err.strip())
        status, _, err = run(lock + ["make", "uninstall", "BUILD_DIR=my build",
                                     "DESTDIR=" + self.stage, "PREFIX=/usr"],
                             self.tree)
        self.assertEqual((status != 0, own_lines(err)), (True, [
            f"bstree: could not remove {self.stage}/usr/{name}"
            for name in INSTALLED[:2]]))
        for name in INSTALLED:
            self.assertEqual(os.path.exists(f"{self.stage}/usr/{name}"),
                             name in INSTALLED[:2], name)
        self.assertEqual(self.listed(), listed)

    @unittest.skipIf(shutil.which("dpkg-shlibdeps") is None,
                     "dpkg-dev is not installed")
    def test_package_between_install_and_uninstall(self):
        self.configure()
        for target in ("install", "package", "uninstall"):
            with self.subTest(target=target):
                status, _, err = self.make(target, "/usr/local")
                self.assertEqual(status, 0, err[-2000:])
        self.assertEqual([name for name, (mode, _) in snapshot(
            self.stage).items() if not stat.S_ISDIR(mode)], [])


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
