#!/usr/bin/env python3
"""Renders the manual page at 80 columns, as groff and mandoc do for a
terminal, and checks that each text the program writes appears there as
it writes it: no blank stretched, none broken across lines. Whoever copies
a text from the page gets the program's bytes. A renderer that is not
installed is skipped, saying so.

Usage: man_test.py MANUAL_PAGE [unittest options] [CASE...]
       man_test.py --list               (the cases, one a line)"""

import re
import shutil
import subprocess
import sys
import unittest

import case_list

PAGE = None  # set from the command line
# Where a renderer broke a word: its hyphen, the line's end, the indent.
HYPHENATED = r"(?:[-\u2010]\n\s*)?"
# The program's texts, byte for byte, as the page quotes them.
TEXTS = [
    "Binary Tree - Find Optimal (Solution)",
    "Enter any positive number to insert it (then hit return) ",
    "Enter any negative number to find it (then hit return) ",
    "Enter an integer value: ",
    "That's not an integer - please try again: ",
    "Printing Tree (Geeks) ****************",
    " was found!",
    " was NOT found :(",
    "2147483648 was NOT found :(",
    "bstree: cannot read standard input: ",
    "bstree: cannot write standard output: ",
    "bstree: out of memory",
]


def rendered(command):
    """The page as `command` renders it for a terminal, bold and underline
    taken out, each line without the blanks that end it."""
    done = subprocess.run([*command, PAGE], capture_output=True, text=True,
                          check=True)
    plain = re.sub(".\b", "", done.stdout)
    return "\n".join(line.rstrip(" ") for line in plain.splitlines()) + "\n"


def loosely(word):
    """A pattern of `word`, also where a renderer has hyphenated it."""
    return HYPHENATED.join(map(re.escape, word))


class Rendering(unittest.TestCase):
    """Every text is on the page whole, and wherever its words stand in a
    row, they are the text: no other blanks, no line break among them."""

    def check(self, command):
        if shutil.which(command[0]) is None:
            self.skipTest(f"{command[0]} is not installed")
        page = rendered(command)
        for text in TEXTS:
            with self.subTest(text=text):
                inner = text.strip(" ")
                # Each blank as any white space, line breaks included.
                loose = r"\s+".join(map(loosely, inner.split(" ")))
                self.assertEqual({found.group() for found in
                                  re.finditer(loose, page)}, {inner})
                # Where a text ends in a blank, a line may end there.
                self.assertTrue(text in page or text.endswith(" ") and
                                text.rstrip(" ") + "\n" in page, text)

    def test_groff(self):
        self.check(["groff", "-man", "-Tutf8", "-rLL=80n"])

    def test_mandoc(self):
        self.check(["mandoc", "-Tutf8", "-Owidth=80"])


if __name__ == "__main__":
    if sys.argv[1] == "--list":
        case_list.print_cases()
    else:
        PAGE = sys.argv.pop(1)
        unittest.main()
