#!/usr/bin/env python3
"""Runs the built bstree with piped standard input and checks its standard
output byte for byte, its silence on standard error and its exit status.

Usage: dialogue_test.py PATH_TO_BSTREE [unittest options]
       dialogue_test.py --write-corpus DIR   (the inputs, as fuzzer seeds)
BSTREE_RUNNER, when set, is a command put in front of the program (for
example a valgrind invocation)."""

import os
import pty
import random
import select
import shlex
import subprocess
import sys
import tempfile
import threading
import time
import unittest

PROGRAM = None  # set from the command line

GREETING = (b"Binary Tree - Find Optimal (Solution)\n"
            b"Enter any positive number to insert it (then hit return) \n"
            b"Enter any negative number to find it (then hit return) \n")
PROMPT = b"\nEnter an integer value: "
RETRY = b"That's not an integer - please try again: "
END = b"\n"  # written when standard input ends


class ModelTree:
    """A plain recursive model of the tree and its two renderings."""

    def __init__(self):
        self.root = None  # [value, left, right]

    def insert(self, value):
        if self.root is None:
            self.root = [value, None, None]
            return
        node = self.root
        while True:
            side = 1 if value <= node[0] else 2
            if node[side] is None:
                node[side] = [value, None, None]
                return
            node = node[side]

    def contains(self, value):
        node = self.root
        while node and node[0] != value:
            node = node[1] if value < node[0] else node[2]
        return node is not None

    def listing(self):
        out = []

        def walk(node):
            if node:
                walk(node[1])
                out.append(b"%d, " % node[0])
                walk(node[2])

        walk(self.root)
        return b"".join(out)

    def drawing(self):
        out = [b"\nPrinting Tree (Geeks) ****************\n"]

        marks = {(True, True): b"<", (True, False): b"`",
                 (False, True): b".", (False, False): b":"}

        def walk(node, space, prefix):
            value, left, right = node
            if right:
                walk(right, space + 10, b"/")
            mark = marks[(left is not None, right is not None)]
            out.append(b"\n" + b" " * max(space - 1, 0) + prefix +
                       b"%d" % value + mark + b"\n")
            if left:
                walk(left, space + 10, b"\\")

        walk(self.root, 0, b"<")
        return b"".join(out)


def model_dialogue(numbers):
    """The output, after the greeting, for well-formed numbers followed by
    the end of input."""
    tree = ModelTree()
    out = []
    for n in numbers:
        out.append(PROMPT)
        if n >= 0:
            tree.insert(n)
            out.append(tree.listing() + tree.drawing())
        else:
            found = b" was found!" if tree.contains(-n) else b" was NOT found :("
            out.append(b"%d" % -n + found + b"\n")
    return b"".join(out) + PROMPT + END


def shown(*values):
    """The listing and drawing after inserting `values` in order."""
    tree = ModelTree()
    for v in values:
        tree.insert(v)
    return tree.listing() + tree.drawing()


P, R = PROMPT, RETRY

# (name, standard input, output after the greeting up to the end of input)
INPUT_FORMS = [
    ("blank lines are skipped", b"\n\n  \t \n5\n", P + shown(5) + P),
    ("zero, minus zero and plus", b"0\n-0\n+7\n",
     P + shown(0) + P + shown(0, 0) + P + shown(0, 0, 7) + P),
    ("bad line, then a number", b"abc\n5\n", P + R + shown(5) + P),
    ("rest of a bad line is dropped", b"abc 5\n6\n", P + R + shown(6) + P),
    ("text after a number", b"12abc\n4\n",
     P + shown(12) + P + R + shown(12, 4) + P),
    ("several numbers on a line", b"3 4 5\n",
     P + shown(3) + P + shown(3, 4) + P + shown(3, 4, 5) + P),
    ("hexadecimal is not read", b"0x10\n", P + shown(0) + P + R),
    ("out of range", b"2147483648\n-2147483649\n2147483647\n",
     P + R + R + shown(2147483647) + P),
    ("lone signs", b"-\n+\n1\n", P + R + R + shown(1) + P),
    ("searches", b"-1\n5\n-5\n-6\n",
     P + b"1 was NOT found :(\n" + P + shown(5) + P + b"5 was found!\n" +
     P + b"6 was NOT found :(\n" + P),
    ("most negative value", b"-2147483648\n",
     P + b"2147483648 was NOT found :(\n" + P),
    ("largest magnitude", b"2147483647\n-2147483647\n",
     P + shown(2147483647) + P + b"2147483647 was found!\n" + P),
]

END_OF_INPUT = [
    ("empty input", b"", P),
    ("only blanks", b" \n\n ", P),
    ("bad text, no newline", b"abc", P + R),
    ("bad line", b"abc\n", P + R),
    ("number, no newline", b"5", P + shown(5) + P),
    ("lone sign at the end", b"-", P),
]

TRANSCRIPT_INPUT = b"abc\n5\n3\n8\n-3\n-7\n"


def write_corpus(directory):
    """Writes every input above as a file: the fuzzer's seeds."""
    os.makedirs(directory, exist_ok=True)
    cases = [("transcript", TRANSCRIPT_INPUT)]
    cases += [(name, data) for name, data, _ in INPUT_FORMS + END_OF_INPUT]
    for i, (name, data) in enumerate(cases):
        path = os.path.join(directory, "%02d-%s" % (i, name.replace(" ", "-")))
        with open(path, "wb") as f:
            f.write(data)


def under_runner():
    """True when the program runs under valgrind or a sanitizer, which need
    more stack and memory and run more slowly."""
    return bool(os.environ.get("BSTREE_RUNNER") or
                os.environ.get("BSTREE_SANITIZED"))


def run(data, prefix=()):
    """Runs the program with `data` (bytes, or a file descriptor) as its
    standard input."""
    runner = shlex.split(os.environ.get("BSTREE_RUNNER", ""))
    stdin = {"input": data} if isinstance(data, bytes) else {"stdin": data}
    return subprocess.run([*prefix, *runner, PROGRAM], capture_output=True,
                          timeout=300, check=False, **stdin)


class Dialogue(unittest.TestCase):

    def check(self, data, expected, status=0, prefix=()):
        result = run(data, prefix)
        self.assertEqual(result.stdout, GREETING + expected)
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.returncode, status)

    def test_transcript(self):
        lines = [
            "Binary Tree - Find Optimal (Solution)",
            "Enter any positive number to insert it (then hit return) ",
            "Enter any negative number to find it (then hit return) ",
            "",
            "Enter an integer value: That's not an integer - please try "
            "again: 5, ",
            "Printing Tree (Geeks) ****************",
            "",
            "<5:",
            "",
            "Enter an integer value: 3, 5, ",
            "Printing Tree (Geeks) ****************",
            "",
            "<5`",
            "",
            "         \\3:",
            "",
            "Enter an integer value: 3, 5, 8, ",
            "Printing Tree (Geeks) ****************",
            "",
            "         /8:",
            "",
            "<5<",
            "",
            "         \\3:",
            "",
            "Enter an integer value: 3 was found!",
            "",
            "Enter an integer value: 7 was NOT found :(",
            "",
            "Enter an integer value: ",
        ]
        result = run(TRANSCRIPT_INPUT)
        self.assertEqual(result.stdout.decode(), "\n".join(lines) + "\n")
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.returncode, 0)

    def test_input_forms(self):
        for name, data, expected in INPUT_FORMS:
            with self.subTest(name):
                self.check(data, expected + END)

    def test_end_of_input(self):
        for name, data, expected in END_OF_INPUT:
            with self.subTest(name):
                self.check(data, expected + END)

    def test_unreadable_input(self):
        directory = os.open(os.path.dirname(os.path.abspath(__file__)),
                            os.O_RDONLY)
        try:
            self.check(directory, PROMPT + END, status=1)
        finally:
            os.close(directory)

    @unittest.skipIf(under_runner(),
                     "sanitizers and valgrind need more than 16 KiB of stack")
    def test_small_stack(self):
        """Chains hundreds of values tall with the stack limited to 16 KiB."""
        for numbers in (list(range(300)), list(range(299, -1, -1)) + [0]):
            with self.subTest(first=numbers[0]):
                data = "".join("%d\n" % n for n in numbers).encode()
                self.check(data, model_dialogue(numbers),
                           prefix=("prlimit", "--stack=16384"))

    def test_random_against_model(self):
        rng = random.Random(7)
        for _ in range(5):
            numbers = [rng.randint(-60, 60) for _ in range(80)]
            with self.subTest(numbers=numbers):
                data = " ".join(map(str, numbers)).encode() + b"\n"
                self.check(data, model_dialogue(numbers))


class HostileInput(unittest.TestCase):

    def run_streamed(self, chunks, measure=False):
        """Feeds `chunks` to the program from a thread; returns its output,
        standard error and exit status, and with `measure` its peak resident
        memory in KiB, as GNU time reports it."""
        runner = shlex.split(os.environ.get("BSTREE_RUNNER", ""))
        with tempfile.TemporaryDirectory() as tmp:
            peak_file = os.path.join(tmp, "peak")
            timer = ["/usr/bin/time", "-f", "%M", "-o", peak_file]
            err_file = os.path.join(tmp, "err")
            with open(err_file, "wb") as err:
                child = subprocess.Popen(
                    [*(timer if measure else []), *runner, PROGRAM],
                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=err)

            def feed():
                for chunk in chunks:
                    child.stdin.write(chunk)
                child.stdin.close()

            feeder = threading.Thread(target=feed)
            feeder.start()
            out = child.stdout.read()
            feeder.join()
            child.stdout.close()
            status = child.wait(timeout=600)
            with open(err_file, "rb") as err:
                errors = err.read()
            peak = None
            if measure:
                with open(peak_file) as f:
                    peak = int(f.read().split()[-1])
            return out, errors, status, peak

    def test_huge_garbage_line(self):
        megabytes = 20 if under_runner() else 200
        line = b"x" * (1 << 20)
        chunks = [line] * megabytes + [b"\n7\n"]
        measure = not under_runner() and os.path.exists("/usr/bin/time")
        out, err, status, peak_kib = self.run_streamed(chunks, measure)
        self.assertEqual(out, GREETING + P + R + shown(7) + P + END)
        self.assertEqual((err, status), (b"", 0))
        if measure:
            self.assertLess(peak_kib, 16 * 1024)

    def test_megabyte_of_leading_zeros(self):
        out, err, status, _ = self.run_streamed(
            [b"0" * (1 << 20) + b"42\n-42\n"])
        self.assertEqual(out, GREETING + P + shown(42) + P +
                         b"42 was found!\n" + P + END)
        self.assertEqual((err, status), (b"", 0))

    def test_nul_bytes_and_crlf(self):
        data = b"\x00\n5\r\n\x006\r\n-5\r\n3\x00\r\n"
        out, err, status, _ = self.run_streamed([data])
        self.assertEqual(out, GREETING + P + R + shown(5) + P + R +
                         b"5 was found!\n" + P + shown(5, 3) + P + R + END)
        self.assertEqual((err, status), (b"", 0))

    def test_standard_output_closed(self):
        runner = shlex.split(os.environ.get("BSTREE_RUNNER", ""))
        result = subprocess.run(
            ["sh", "-c", 'exec "$@" >&-', "sh", *runner, PROGRAM],
            input=b"5\n-5\nabc\n3\n", stderr=subprocess.PIPE, timeout=300,
            check=False)
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.returncode, 0)


class Terminal(unittest.TestCase):
    """The program on a pseudo-terminal, typed at as a person would."""

    def setUp(self):
        runner = shlex.split(os.environ.get("BSTREE_RUNNER", ""))
        self.master, slave = pty.openpty()
        self.child = subprocess.Popen([*runner, PROGRAM], stdin=slave,
                                      stdout=slave, stderr=subprocess.PIPE)
        os.close(slave)
        self.screen = b""

    def tearDown(self):
        if self.child.poll() is None:
            self.child.kill()
        self.child.wait()
        self.child.stderr.close()
        os.close(self.master)

    def read_until(self, text, seconds=30):
        """Reads the terminal until `text` has appeared after what was read
        before; returns what was read."""
        start = len(self.screen)
        deadline = time.monotonic() + seconds
        while text not in self.screen[start:]:
            left = deadline - time.monotonic()
            self.assertGreater(left, 0, "waited for %r; screen: %r" %
                               (text, self.screen[start:]))
            ready, _, _ = select.select([self.master], [], [], left)
            if ready:
                try:
                    self.screen += os.read(self.master, 65536)
                except OSError:  # the program has ended
                    break
        self.assertIn(text, self.screen[start:])
        return self.screen[start:]

    def type(self, keys):
        os.write(self.master, keys)

    def test_a_session(self):
        # The terminal shows every newline as a carriage return and newline.
        def tty(text):
            return text.replace(b"\n", b"\r\n")

        self.read_until(tty(GREETING + P))
        self.type(b"5\r")
        self.read_until(tty(shown(5) + P))
        self.type(b"abc\r")
        self.read_until(R)
        self.type(b"-5\r")
        self.read_until(tty(b"5 was found!\n" + P))
        self.type(b"\x04")  # Ctrl-D at the prompt ends the input
        # The prompt's line is ended, so the cursor is at a fresh line.
        self.assertTrue(self.read_until(b"\r\n").endswith(b"\r\n"))
        self.assertEqual(self.child.wait(timeout=30), 0)
        self.assertEqual(self.child.stderr.read(), b"")


if __name__ == "__main__":
    if sys.argv[1] == "--write-corpus":
        write_corpus(sys.argv[2])
    else:
        PROGRAM = os.path.abspath(sys.argv.pop(1))
        unittest.main()
