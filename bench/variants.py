"""The speed techniques kept in the program's hot path, each with the edit
that puts back the plain code a reviewer would write instead. run_bench.py
builds a copy of the sources with each edit and times the program against
it in pairs: a technique stays only while that ratio shows its gain.

An edit that no longer applies means that the technique's code has
changed: update its edit here to match."""

import os
import shutil
import subprocess

CONSOLE_H = "src/console.h"
CONSOLE = "src/console.cpp"

INLINE = "[[gnu::always_inline]] "

# (name, what it does, [(file, text, replacement), ...]); each edit replaces
# the first place where its text is found.
TECHNIQUES = [
    ("blank-keeping buffer",
     "ConsoleOutput keeps its buffer blank ahead of what is written, so that "
     "putBlanks() moves past indentation instead of putting it; the plain "
     "code puts it with one memset() into the buffer where it has room",
     [(CONSOLE_H, "#include <cstddef>\n", "#include <cstddef>\n#include <cstring>\n"),
      (CONSOLE_H,
       "    const std::ptrdiff_t blank = blankEnd - pptr();\n"
       "    if (blank <= 0 || n > static_cast<std::size_t>(blank)) {\n",
       "    if (n > static_cast<std::size_t>(epptr() - pptr())) {\n"),
      (CONSOLE_H,
       "    if (pptr() == blankLeadEnd) blankLeadEnd += n;\n"
       "    pbump(static_cast<int>(n));\n",
       "    std::memset(pptr(), ' ', n);\n"
       "    pbump(static_cast<int>(n));\n"),
      # Longer runs are put in full too, and nothing is blanked again.
      (CONSOLE, "blankEnd > pptr() ? blankEnd : pptr();",
       "pptr();"),
      (CONSOLE, "  if (written > blankLeadEnd && ", "  if (false && "),
      (CONSOLE, "  if (written > blankLeadEnd) {", "  if (false) {")]),
    ("write made inline",
     "a flush's first write() call is made by the console's own inlined "
     "code, and the write loop is called only for what that call did not "
     "take; the plain code calls the write loop for every flush",
     [(CONSOLE_H,
       "      const ssize_t result = ::write(fd, pbase(), n);\n"
       "      if (result != static_cast<ssize_t>(n)) finishWriteOut(n, result);\n",
       "      noteError(writeAll(fd, pbase(), n));\n"),
      (CONSOLE_H, INLINE, ""),
      # The plain code has no function to go on with the write either: left
      # in, unused, it moves the code around it by as much as 5%.
      (CONSOLE_H,
       "  // Goes on with writeOut()'s write of `n` bytes that returned `result`.\n"
       "  void finishWriteOut(std::size_t n, ssize_t result);\n", ""),
      (CONSOLE,
       "void ConsoleOutput::finishWriteOut(std::size_t n, ssize_t result) {\n"
       "  noteError(finishWrite(fd, pbase(), n, result));\n"
       "}\n", "")]),
]


def copy_sources(root, into):
    """A copy of the checkout at `root` in `into`, less build folders."""
    shutil.rmtree(into, ignore_errors=True)
    shutil.copytree(root, into, ignore=shutil.ignore_patterns(
        "build*", ".git", "__pycache__"))


def apply(into, edits):
    for name, text, replacement in edits:
        path = os.path.join(into, name)
        with open(path) as f:
            source = f.read()
        if text not in source:
            raise SystemExit("bench/variants.py: an edit no longer applies to "
                             "%s; update it: %r" % (name, text[:60]))
        with open(path, "w") as f:
            f.write(source.replace(text, replacement, 1))


def build(sources, build_dir):
    """Builds the program from `sources` in `build_dir`; returns its path."""
    subprocess.run(["cmake", "-S", sources, "-B", build_dir,
                    "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "--target", "bstree", "-j",
                    str(os.cpu_count() or 2)], check=True,
                   stdout=subprocess.DEVNULL)
    return os.path.join(build_dir, "bstree")


def build_commit(root, work, commit):
    """Builds bstree from `commit` of the checkout at `root`, in `work`;
    returns the program's path."""
    sources = os.path.join(work, "src-copy")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(sources)
    archive = subprocess.run(["git", "-C", root, "archive", commit],
                             check=True, stdout=subprocess.PIPE).stdout
    subprocess.run(["tar", "-x", "-C", sources], input=archive, check=True)
    return build(sources, os.path.join(work, "build"))


def build_without(root, work, name, edits):
    """Builds bstree from the sources at `root` less one technique, in
    `work`/`name`; returns the program's path."""
    into = os.path.join(work, name.replace(" ", "-"))
    copy_sources(root, os.path.join(into, "src-copy"))
    apply(os.path.join(into, "src-copy"), edits)
    return build(os.path.join(into, "src-copy"), os.path.join(into, "build"))
