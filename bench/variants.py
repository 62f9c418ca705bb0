"""The speed techniques kept in the program's hot path, each with the edits
that put back the plain code a reviewer would write instead. run_bench.py
builds a copy of the sources with each technique's edits and times the
program against it in pairs: a technique stays only while that ratio shows
its gain. tests/variants_test.py checks, with no timing, that every edit
applies and that each variant prints the program's bytes.

Each edit's text must be found exactly once in its file, and once the edits
are made the variant's sources may name none of the technique's own names:
code that the edits no longer fit fails, naming the technique and the text,
instead of leaving part of the technique in its plain code."""

import io
import os
import subprocess
import tarfile
from typing import NamedTuple

CONSOLE_H = "src/console.h"
CONSOLE = "src/console.cpp"


class Technique(NamedTuple):
    name: str
    what: str
    # (file, text, replacement), each text found exactly once in its file.
    # A replacement of None removes the line that holds the text, and the
    # block that line opens with a '{' at its end, up to its '}'.
    edits: list
    # Identifiers of the technique's own code, which the plain code lacks.
    names: tuple


TECHNIQUES = [
    Technique(
        "blank-keeping buffer",
        "ConsoleOutput keeps its buffer blank ahead of what is written, so "
        "that putBlanks() moves past indentation instead of putting it; the "
        "plain code puts it with one memset() into the buffer where it has "
        "room, and keeps no account of what is blank",
        [(CONSOLE_H, "#define BSTREE_CONSOLE_H_\n",
          "#define BSTREE_CONSOLE_H_\n#include <cstring>\n"),
         # The header's account of where the buffer holds blanks.
         (CONSOLE_H,
          "//   - Past pptr(), the buffer holds blanks only up to "
          "blankEnd: the\n"
          "//     furthest that the buffer was filled to when written out "
          "(each\n"
          "//     writing out blanks again what it wrote), or that "
          "putBlanks()\n"
          "//     blanked. Up to there, putBlanks() puts blanks by moving "
          "past them\n"
          "//     instead of copying them.\n", ""),
         (CONSOLE_H,
          "    const std::ptrdiff_t blank = blankEnd - pptr();\n"
          "    if (blank <= 0 || n > static_cast<std::size_t>(blank)) {\n",
          "    if (n > static_cast<std::size_t>(epptr() - pptr())) {\n"),
         (CONSOLE_H, "    if (pptr() == blankLeadEnd) blankLeadEnd += n;\n",
          "    std::memset(pptr(), ' ', n);\n"),
         (CONSOLE_H, "    blankAgain();\n", "    setp(pbase(), epptr());\n"),
         (CONSOLE_H, "void blankAgain();", None),
         (CONSOLE_H, "char* blankEnd;", None),
         (CONSOLE_H, "char* blankLeadEnd;", None),
         (CONSOLE,
          ",\n      blankEnd(store.get()),\n      blankLeadEnd(store.get())",
          ""),
         (CONSOLE,
          "    char* const unblanked = "
          "blankEnd > pptr() ? blankEnd : pptr();\n"
          "    if (end > unblanked) {\n"
          "      std::memset(unblanked, ' ', static_cast<std::size_t>(end - "
          "unblanked));\n"
          "      blankEnd = end;\n"
          "    }\n"
          "    if (pptr() == blankLeadEnd) blankLeadEnd = end;\n",
          "    std::memset(pptr(), ' ', static_cast<std::size_t>(end - "
          "pptr()));\n"),
         (CONSOLE, "void ConsoleOutput::blankAgain() {", None)],
        ("blankEnd", "blankLeadEnd", "blankAgain")),
    Technique(
        "write made inline",
        "a flush's first write() call is made by the console's own inlined "
        "code, and the write loop is called only for what that call did not "
        "take; the plain code calls the write loop for every flush",
        [(CONSOLE_H,
          "      const ssize_t result = ::write(fd, pbase(), n);\n"
          "      if (result != static_cast<ssize_t>(n)) "
          "finishWriteOut(n, result);\n",
          "      noteError(writeAll(fd, pbase(), n));\n"),
         (CONSOLE_H, "[[gnu::always_inline]] ", ""),
         # The plain code has no function to go on with the write either:
         # left in, unused, it moves the code around it by as much as 5%.
         (CONSOLE_H, "void finishWriteOut(", None),
         (CONSOLE, "void ConsoleOutput::finishWriteOut(", None)],
        ("finishWriteOut", "always_inline")),
]


class StaleEdit(Exception):
    """An edit that does not fit the code as it stands."""


def read_tree(root):
    """The files of the checkout at `root` (path relative to it -> bytes),
    less git's files, caches and build folders."""
    files = {}
    for folder, dirs, names in os.walk(root):
        dirs[:] = [d for d in dirs if d not in (".git", "__pycache__") and
                   not (folder == root and d.startswith("build")) and
                   not os.path.exists(os.path.join(folder, d,
                                                   "CMakeCache.txt"))]
        for name in names:
            path = os.path.join(folder, name)
            if name != ".git" and os.path.isfile(path):
                with open(path, "rb") as f:
                    files[os.path.relpath(path, root)] = f.read()
    return files


def edited(source, text, replacement):
    """`source` with `text`, found once, replaced as an edit says."""
    at = source.index(text)
    if replacement is not None:
        return source[:at] + replacement + source[at + len(text):]
    start = source.rfind("\n", 0, at) + 1
    end = source.index("\n", at) + 1
    line = source[start:end]
    if line.rstrip().endswith("{"):
        indent = line[:len(line) - len(line.lstrip())]
        end = source.index("\n" + indent + "}\n", start) + len(indent) + 3
    return source[:start] + source[end:]


def without(files, technique):
    """`files` with `technique`'s edits made; raises StaleEdit where an edit
    no longer fits, or where the result still names the technique's code."""
    files = dict(files)
    for name, text, replacement in technique.edits:
        source = files.get(name, b"").decode()
        count = source.count(text)
        if count != 1:
            raise StaleEdit(
                "bench/variants.py: the %s's edit no longer applies: %s holds "
                "%s of %r; update the edit to the code as it stands" %
                (technique.name, name, "none" if count == 0 else
                 "%d copies" % count, text))
        files[name] = edited(source, text, replacement).encode()
    for path, content in sorted(files.items()):
        for word in technique.names:
            if path.startswith("src/") and word.encode() in content:
                raise StaleEdit(
                    "bench/variants.py: without the %s, %s still names %r: "
                    "the edits leave part of the technique in its plain code"
                    % (technique.name, path, word))
    return files


def write_tree(files, into):
    """Makes the folder `into` hold `files` and nothing else, rewriting only
    the files whose bytes differ, so that a build there redoes only what
    changed."""
    for path, content in files.items():
        target = os.path.join(into, path)
        try:
            with open(target, "rb") as f:
                if f.read() == content:
                    continue
        except FileNotFoundError:
            os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as f:
            f.write(content)
    for folder, _, names in os.walk(into):
        for name in names:
            path = os.path.join(folder, name)
            if os.path.relpath(path, into) not in files:
                os.remove(path)


def settings(like):
    """The -D options that configure a build as the one in `like` is: its
    compiler, flags, type and options."""
    options = []
    with open(os.path.join(like, "CMakeCache.txt")) as f:
        for line in f:
            setting, _, value = line.rstrip("\n").partition("=")
            name = setting.partition(":")[0]
            if name in ("CMAKE_CXX_COMPILER", "CMAKE_CXX_FLAGS",
                        "CMAKE_EXE_LINKER_FLAGS", "CMAKE_BUILD_TYPE",
                        "BSTREE_HARDEN", "BSTREE_STATIC"):
                options.append("-D%s=%s" % (setting, value))
    return options


def build(sources, build_dir, like):
    """Builds the program from `sources` in `build_dir`, configured as the
    build in `like` is; returns its path."""
    subprocess.run(["cmake", "-S", sources, "-B", build_dir,
                    "-DBUILD_TESTING=OFF", *settings(like)],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "--target", "bstree", "-j",
                    str(len(os.sched_getaffinity(0)))], check=True,
                   stdout=subprocess.DEVNULL)
    return os.path.join(build_dir, "bstree")


def build_commit(root, work, commit, like):
    """Builds bstree from `commit` of the checkout at `root`, in `work`,
    configured as the build in `like` is; returns the program's path."""
    archive = subprocess.run(["git", "-C", root, "archive", commit],
                             check=True, stdout=subprocess.PIPE).stdout
    with tarfile.open(fileobj=io.BytesIO(archive)) as tar:
        files = {member.name: tar.extractfile(member).read()
                 for member in tar if member.isfile()}
    write_tree(files, os.path.join(work, "src-copy"))
    return build(os.path.join(work, "src-copy"), os.path.join(work, "build"),
                 like)


def build_without(root, work, technique, like):
    """Builds bstree from the sources at `root` less `technique`, in
    `work`/its name, configured as the build in `like` is; returns the
    program's path."""
    into = os.path.join(work, technique.name.replace(" ", "-"))
    write_tree(without(read_tree(root), technique),
               os.path.join(into, "src-copy"))
    return build(os.path.join(into, "src-copy"), os.path.join(into, "build"),
                 like)
