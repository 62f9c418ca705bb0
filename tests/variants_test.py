#!/usr/bin/env python3
"""Checks, with no timing, the plain code that make bench times each speed
technique against (bench/variants.py): every edit still fits the sources,
the variant builds, and it prints the same bytes as the program on a chain,
a random and a mixed workload.

Usage: variants_test.py SOURCE_DIR BSTREE [unittest options] [CASE...]
       variants_test.py --list               (the cases, one a line)
Only each variant's program is built, configured as BSTREE's build is, in
that build's bench-variants, where make bench finds it built."""

import hashlib
import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                os.pardir, "bench"))
import case_list  # noqa: E402
import variants  # noqa: E402
import workloads  # noqa: E402

SOURCE = None  # set from the command line
PROGRAM = None  # the program built from SOURCE
# The small copies of these; the chain puts indentation of up to 3,000
# blanks.
WORKLOADS = ("chain 0..2999", "random 1000", "mixed")


def output_digest(program, numbers):
    done = subprocess.run([program], input=workloads.as_input(numbers),
                          capture_output=True, timeout=60, check=True)
    return hashlib.sha256(done.stdout).hexdigest()


class PlainCode(unittest.TestCase):
    """One case for each technique, named after it: the program built
    without it prints the program's bytes."""

    def check(self, technique):
        build = os.path.dirname(PROGRAM)
        try:
            without = variants.build_without(
                SOURCE, os.path.join(build, "bench-variants"), technique,
                build)
        except variants.StaleEdit as stale:
            raise self.failureException(stale) from None
        small = workloads.workloads("small")
        for name in WORKLOADS:
            with self.subTest(workload=name):
                self.assertEqual(output_digest(without, small[name]),
                                 output_digest(PROGRAM, small[name]),
                                 "without the %s, the output on %s differs" %
                                 (technique.name, name))


for _technique in variants.TECHNIQUES:
    setattr(PlainCode, "test_" + re.sub(r"\W", "_", _technique.name),
            lambda self, t=_technique: self.check(t))


class Edits(unittest.TestCase):
    """Edits that no longer fit fail, naming the technique and the text."""

    def test_stale_edit_named(self):
        code = {"src/a.h": b"int count;\nint count;\nint total;\n"}
        # an edit, the identifiers that must be gone, what the failure says
        for edit, names, says in [
                (("src/a.h", "long count;\n", ""), (),
                 "src/a.h holds none of 'long count;\\n'"),
                (("src/a.h", "int count;\n", ""), (),
                 "src/a.h holds 2 copies of 'int count;\\n'"),
                (("src/b.h", "int total;\n", ""), (),
                 "src/b.h holds none of 'int total;\\n'"),
                (("src/a.h", "int total;\n", ""), ("count",),
                 "without the made-up trick, src/a.h still names 'count'")]:
            with self.subTest(edit=edit, names=names):
                trick = variants.Technique("made-up trick", "", [edit], names)
                with self.assertRaises(variants.StaleEdit) as caught:
                    variants.without(code, trick)
                self.assertIn(says, str(caught.exception))
                self.assertIn("made-up trick", str(caught.exception))

    def test_copy_rewrites_only_what_changed(self):
        with tempfile.TemporaryDirectory() as into:
            variants.write_tree({"kept": b"1", "changed": b"2", "gone": b"3"},
                                into)
            kept = os.path.join(into, "kept")
            os.utime(kept, (0, 0))
            variants.write_tree({"kept": b"1", "changed": b"4"}, into)
            self.assertEqual(sorted(os.listdir(into)), ["changed", "kept"])
            with open(os.path.join(into, "changed"), "rb") as f:
                self.assertEqual(f.read(), b"4")
            self.assertEqual(os.stat(kept).st_mtime, 0)


if __name__ == "__main__":
    if sys.argv[1] == "--list":
        case_list.print_cases()
    else:
        SOURCE = os.path.abspath(sys.argv.pop(1))
        PROGRAM = os.path.abspath(sys.argv.pop(1))
        unittest.main()
