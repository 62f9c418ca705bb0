#!/usr/bin/env python3
"""Runs the built bstree with piped standard input and checks its standard
output byte for byte, its silence on standard error and its exit status.

Usage: dialogue_test.py BSTREE [BSTREE_FAILING_NEW] [unittest options] [CASE...]
       dialogue_test.py --list               (the cases, one a line)
BSTREE_FAILING_NEW is a copy of the program whose allocations fail after
the number given in its environment; without it those cases are skipped.
A CASE, such as Options or Options.test_help, runs only the cases it names;
without one, all run.
BSTREE_RUNNER, when set, is a command put in front of the program (for
example a valgrind invocation); BSTREE_SIGNALLED_RUNNER, when set, takes
its place for a run that a signal ends (valgrind without its leak check,
since the signal may come while memory is in use). Every run of the
program is stopped, and fails, after a minute."""

import errno
import fcntl
import os
import pty
import re
import random
import select
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty
import unittest

import case_list

PROGRAM = None  # set from the command line
FAILING_NEW = None  # the copy whose allocations fail, when given
TIMEOUT = 60  # seconds any one run of the program may take
F_SETPIPE_SZ = 1031  # from Linux's fcntl.h

GREETING = (b"Binary Tree - Find Optimal (Solution)\n"
            b"Enter any positive number to insert it (then hit return) \n"
            b"Enter any negative number to find it (then hit return) \n")
PROMPT = b"\nEnter an integer value: "
RETRY = b"That's not an integer - please try again: "
END = b"\n"  # written when standard input ends
F = b"\0"  # in model output: a flush; the program never writes a NUL


def plain(marked):
    """Model output without its flush marks."""
    return marked.replace(F, b"")


def writes(marked):
    """The write calls that model output makes: the bytes between flushes,
    where there are any."""
    return [chunk for chunk in marked.split(F) if chunk]


def diagnostic(what, code=None):
    """The line on standard error for `what`, with the text of `code`."""
    if code is None:
        return b"bstree: %s\n" % what.encode()
    return b"bstree: %s: %s\n" % (what.encode(), os.strerror(code).encode())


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
        out = [b"\nPrinting Tree (Geeks) ****************\n" + F]

        marks = {(True, True): b"<", (True, False): b"`",
                 (False, True): b".", (False, False): b":"}

        def walk(node, space, prefix):
            value, left, right = node
            if right:
                walk(right, space + 10, b"/")
            mark = marks[(left is not None, right is not None)]
            out.append(b"\n" + F + b" " * max(space - 1, 0) + prefix +
                       b"%d" % value + mark + b"\n")
            if left:
                walk(left, space + 10, b"\\")

        walk(self.root, 0, b"<")
        return b"".join(out)


def model_dialogue(numbers, marked=False):
    """The output, after the greeting, for well-formed numbers followed by
    the end of input; with `marked`, with its flushes marked."""
    tree = ModelTree()
    out = []
    for n in numbers:
        out.append(PROMPT + F)
        if n >= 0:
            tree.insert(n)
            out.append(tree.listing() + tree.drawing())
        else:
            found = b" was found!" if tree.contains(-n) else b" was NOT found :("
            out.append(b"%d" % -n + found + b"\n" + F)
    text = b"".join(out) + PROMPT + F + END + F
    return text if marked else plain(text)


# The greeting with its flushes marked: the second and third lines each end
# with a flush.
MARKED_GREETING = GREETING.replace(b") \n", b") \n" + F)


def shown(*values, marked=False):
    """The listing and drawing after inserting `values` in order; with
    `marked`, with their flushes marked."""
    tree = ModelTree()
    for v in values:
        tree.insert(v)
    text = tree.listing() + tree.drawing()
    return text if marked else plain(text)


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
    # A digit past the limit is refused, not dropped; a magnitude that
    # wraps modulo 2^64 to a small one is refused as well.
    ("a digit past the limit", b"21474836470\n-21474836480\n1\n",
     P + R + R + shown(1) + P),
    ("wraps modulo 2^64", b"18446744073709551621\n-18446744073709551621\n1\n",
     P + R + R + shown(1) + P),
    ("lone signs", b"-\n+\n1\n", P + R + R + shown(1) + P),
    # A byte of all ones is no end of input where char is signed.
    ("bytes beyond ASCII", b"\xff\n6\xff\n", P + R + shown(6) + P + R),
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
]

# A token that runs into the end of input is refused like any other.
for token in (b"-", b"+", b"99999999999", b"-2147483649"):
    END_OF_INPUT.append(("%s at the end" % token.decode(), token, P + R))

TRANSCRIPT_INPUT = b"abc\n5\n3\n8\n-3\n-7\n"


def under_runner():
    """True when the program runs under valgrind, an emulator such as
    qemu-user, or a sanitizer, which need more stack and memory and run more
    slowly."""
    return bool(os.environ.get("BSTREE_RUNNER") or
                os.environ.get("BSTREE_SANITIZED"))


def command(*arguments, program=None, signalled=False):
    """The command line that runs the program (or `program`) with
    `arguments`, behind BSTREE_RUNNER when it is set, or behind
    BSTREE_SIGNALLED_RUNNER where that is set and a signal ends the run."""
    runner = os.environ.get("BSTREE_RUNNER", "")
    if signalled:
        runner = os.environ.get("BSTREE_SIGNALLED_RUNNER", runner)
    return [*shlex.split(runner), program or PROGRAM, *arguments]


def redirected(redirect, *arguments):
    """The program's command line, run by sh with `redirect` applied to it
    (such as ">&-" to close standard output)."""
    return ["sh", "-c", 'exec "$@" ' + redirect, "sh", *command(*arguments)]


def watched(child, kill=None):
    """Kills `child` (by calling `kill`, where given) if it still runs after
    TIMEOUT seconds, so that a hang fails its test instead of stalling it;
    returns `child`."""
    watchdog = threading.Timer(TIMEOUT, kill or child.kill)
    watchdog.daemon = True
    watchdog.start()
    return child


def run(data, prefix=()):
    """Runs the program with `data` (bytes, or a file descriptor) as its
    standard input."""
    stdin = {"input": data} if isinstance(data, bytes) else {"stdin": data}
    return subprocess.run([*prefix, *command()], capture_output=True,
                          timeout=TIMEOUT, check=False, **stdin)


def loads_dynamically(path):
    """True when the ELF file at `path` names a dynamic loader."""
    with open(path, "rb") as f:
        elf = f.read(1 << 16)
    wide, order = elf[4] == 2, "<" if elf[5] == 1 else ">"
    offset, = struct.unpack_from(order + ("Q" if wide else "I"), elf,
                                 0x20 if wide else 0x1C)
    size, count = struct.unpack_from(order + "HH", elf, 0x36 if wide else 0x2A)
    pt_interp = 3
    return any(struct.unpack_from(order + "I", elf, offset + i * size)[0] ==
               pt_interp for i in range(count))


# Stacks that tall chains must be drawn on: (limit in bytes, bytes of
# environment, which the stack holds too, length of the chains, whether
# only a static build is held to it, having no dynamic loader to run).
SMALL_STACKS = [
    (64 * 1024, 8 * 1024, 600, False),
    (16 * 1024, 0, 300, True),
]


class Dialogue(unittest.TestCase):

    def check(self, data, expected, status=0, prefix=(), error=b""):
        result = run(data, prefix)
        self.assertEqual(result.stdout, GREETING + expected)
        self.assertEqual(result.stderr, error)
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
            self.check(directory, PROMPT + END, status=1,
                       error=diagnostic("cannot read standard input",
                                        errno.EISDIR))
        finally:
            os.close(directory)
        result = subprocess.run(redirected("<&-"), capture_output=True, timeout=TIMEOUT, check=False)
        self.assertEqual(result.stdout, GREETING + PROMPT + END)
        self.assertEqual(result.stderr, diagnostic(
            "cannot read standard input", errno.EBADF))
        self.assertEqual(result.returncode, 1)

    def test_token_cut_by_a_read_error(self):
        """A token that a failed read cut short is neither taken nor
        refused: the dialogue ends as at the end of input, with status 1.
        Standard input is a pseudo-terminal's master side, whose reads give
        what was typed and then EIO, once the other side is closed."""
        cases = [(b"12", P), (b"-", P), (b"12 ", P + shown(12) + P),
                 (b"abc", P + R), (b"5\n-5", P + shown(5) + P)]
        for data, expected in cases:
            with self.subTest(data=data):
                master, slave = pty.openpty()
                tty.setraw(slave)  # no newline translation
                os.write(slave, data)
                os.close(slave)
                try:
                    self.check(master, expected + END, status=1,
                               error=diagnostic("cannot read standard input",
                                                errno.EIO))
                finally:
                    os.close(master)

    @unittest.skipIf(under_runner(), "emulators, sanitizers and valgrind "
                     "need more stack than the program")
    def test_small_stack(self):
        """Chains hundreds of values tall, both ways, on a small stack, so
        that no walk may use stack in proportion to the tree's height. The
        output is compared one answer at a time, as it is hundreds of MB."""
        static = not loads_dynamically(PROGRAM)
        for limit, environment, count, static_only in SMALL_STACKS:
            if static_only and not static:
                continue
            for numbers in (list(range(count)),
                            list(range(count - 1, -1, -1)) + [0]):
                with self.subTest(stack=limit, first=numbers[0]):
                    self.check_streamed(
                        numbers, ["prlimit", "--stack=%d" % limit, *command()],
                        {"PAD": "x" * environment} if environment else {})

    def check_streamed(self, numbers, arguments, environment):
        child = watched(subprocess.Popen(
            arguments, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, env=environment))
        with child:
            child.stdin.write(b"".join(b"%d\n" % n for n in numbers))
            child.stdin.close()
            tree = ModelTree()
            self.assertEqual(child.stdout.read(len(GREETING)), GREETING)
            for n in numbers:
                tree.insert(n)
                answer = plain(PROMPT + tree.listing() + tree.drawing())
                self.assertTrue(child.stdout.read(len(answer)) == answer,
                                "the answer to %d differs" % n)
            self.assertEqual(child.stdout.read(), PROMPT + END)
            self.assertEqual(child.stderr.read(), b"")
            self.assertEqual(child.wait(), 0)

    def test_random_against_model(self):
        rng = random.Random(7)
        for _ in range(5):
            numbers = [rng.randint(-60, 60) for _ in range(80)]
            with self.subTest(numbers=numbers):
                data = " ".join(map(str, numbers)).encode() + b"\n"
                self.check(data, model_dialogue(numbers))


def project_version():
    """The version that CMakeLists.txt gives the project."""
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    with open(os.path.join(root, "CMakeLists.txt")) as f:
        return re.search(r"project\(bstree VERSION (\S+)", f.read()).group(1)


HELP = (b"Usage: bstree [--help | --version]\n"
        b"Grows an unbalanced binary search tree from the integers read on\n"
        b"standard input, and shows its shape after every insertion.\n"
        b"\n"
        b"  N >= 0   inserts N, then prints the tree as an ascending listing\n"
        b"           and as a sideways drawing, root at the left margin\n"
        b"  N < 0    reports whether the magnitude of N is stored\n"
        b"  other    anything that is not a 32-bit integer is refused, and "
        b"the\n"
        b"           rest of its line is thrown away\n"
        b"Numbers are separated by white space; the dialogue ends with the "
        b"input.\n"
        b"\n"
        b"  --help     print this help and exit\n"
        b"  --version  print the version and exit\n"
        b"\n"
        b"See bstree(1) for the whole description and the exit status.\n")


class Options(unittest.TestCase):

    def run_with(self, *arguments, data=b""):
        return subprocess.run(command(*arguments), input=data,
                              capture_output=True, timeout=TIMEOUT,
                              check=False)

    # The options' answers are checked whole, to their last byte: a lost
    # last newline would leave the shell's prompt on the answer's line.
    def test_version(self):
        result = self.run_with("--version", data=b"5\n")
        self.assertEqual(result.stdout,
                         b"bstree %s\n" % project_version().encode())
        self.assertEqual((result.stderr, result.returncode), (b"", 0))

    def test_help(self):
        result = self.run_with("--help", "ignored", data=b"5\n")
        self.assertEqual(result.stdout, HELP)
        self.assertEqual((result.stderr, result.returncode), (b"", 0))

    def test_other_arguments_are_ignored(self):
        for arguments in (("foo",), ("-h",), ("--HELP",), ("--helpx",),
                          ("--versions",), ("foo", "--help")):
            with self.subTest(arguments=arguments):
                result = self.run_with(*arguments, data=b"5\n")
                self.assertEqual(result.stdout, GREETING + P + shown(5) + P +
                                 END)
                self.assertEqual((result.stderr, result.returncode), (b"", 0))

    def test_help_that_cannot_be_written(self):
        result = subprocess.run(redirected(">/dev/full", "--help"),
                                stderr=subprocess.PIPE, timeout=TIMEOUT,
                                check=False)
        self.assertEqual(result.stderr, diagnostic(
            "cannot write standard output", errno.ENOSPC))
        self.assertEqual(result.returncode, 1)


class HostileInput(unittest.TestCase):

    def run_streamed(self, chunks, measure=False):
        """Feeds `chunks` to the program from a thread; returns its output,
        standard error and exit status, and with `measure` its peak resident
        memory in KiB, as GNU time reports it."""
        with tempfile.TemporaryDirectory() as tmp:
            peak_file = os.path.join(tmp, "peak")
            timer = ["/usr/bin/time", "-f", "%M", "-o", peak_file]
            err_file = os.path.join(tmp, "err")
            with open(err_file, "wb") as err:
                child = watched(subprocess.Popen(
                    [*(timer if measure else []), *command()],
                    stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                    stderr=err))

            def feed():
                for chunk in chunks:
                    child.stdin.write(chunk)
                child.stdin.close()

            feeder = threading.Thread(target=feed)
            feeder.start()
            out = child.stdout.read()
            feeder.join()
            child.stdout.close()
            status = child.wait(timeout=TIMEOUT)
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

    def test_long_run_keeps_nothing_per_answer(self):
        """Memory does not grow with the number of answers: half a million
        searches, or refused tokens, peak within 1 MiB of a tenth as many.
        (Their output, which other cases check, goes to /dev/null, the
        cheapest to write.)"""
        count = 20000 if under_runner() else 500000
        measure = not under_runner() and os.path.exists("/usr/bin/time")
        for name, token in (("searches", b"-7\n"),
                            ("refused tokens", b"x7\n")):
            with self.subTest(name):
                peaks = [self.run_to_null(b"5\n" + token * n, measure)
                         for n in (count // 10, count)]
                if measure:
                    self.assertLess(peaks[1] - peaks[0], 1024, peaks)

    def run_to_null(self, data, measure):
        """Runs the program on `data`, its output to /dev/null; requires
        status 0 and silence on standard error, and returns its peak
        resident memory in KiB where `measure`."""
        with tempfile.TemporaryDirectory() as tmp, \
                tempfile.TemporaryFile() as source:
            source.write(data)
            source.seek(0)
            peak_file = os.path.join(tmp, "peak")
            timer = ["/usr/bin/time", "-f", "%M", "-o", peak_file]
            result = subprocess.run(
                [*(timer if measure else []), *command()], stdin=source,
                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                timeout=TIMEOUT, check=False)
            self.assertEqual((result.stderr, result.returncode), (b"", 0))
            if not measure:
                return None
            with open(peak_file) as f:
                return int(f.read().split()[-1])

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


def nonblocking_pipe(end):
    """A pipe whose read (end 0) or write (end 1) end has O_NONBLOCK, as a
    parent with an event loop may hand it over."""
    fds = os.pipe()
    os.set_blocking(fds[end], False)
    fcntl.fcntl(fds[1], F_SETPIPE_SZ, 4096)  # as small as it goes: fills soon
    return fds


def fill(fd):
    """Writes to the non-blocking `fd` until it takes no more; returns what
    was written."""
    written = []
    for piece in (4096, 1):
        try:
            while True:
                written.append(b"x" * os.write(fd, b"x" * piece))
        except BlockingIOError:
            pass
    return b"".join(written)


def feed_slowly(fd, data, piece=7, pause=0.002):
    """Writes `data` to `fd` from a thread, a few bytes at a time, then
    closes it."""
    def feed():
        for at in range(0, len(data), piece):
            time.sleep(pause)
            os.write(fd, data[at:at + piece])
        os.close(fd)

    feeder = threading.Thread(target=feed)
    feeder.start()
    return feeder


def read_slowly(fd, piece=4096, pause=0.001, until=None):
    """Reads `fd` to its end, or `until` bytes of it, a piece at a time with
    a pause after each."""
    out = []
    got = 0
    while until is None or got < until:
        chunk = os.read(fd, piece if until is None else min(piece, until - got))
        if not chunk:
            break
        out.append(chunk)
        got += len(chunk)
        time.sleep(pause)
    return b"".join(out)


def read_exactly(stream, size):
    """Reads `size` bytes of the unbuffered `stream`, or what comes before
    its end."""
    data = b""
    while len(data) < size:
        piece = stream.read(size - len(data))
        if not piece:
            break
        data += piece
    return data


def spawn(stdin, stdout, signalled=False, **options):
    """Starts the program on the given standard input and output; a signal
    ends it where `signalled` is true."""
    return watched(subprocess.Popen(
        command(signalled=signalled), stdin=stdin, stdout=stdout,
        stderr=subprocess.PIPE, **options))


# 150 ascending values: each drawing is longer than a pipe holds.
CHAIN = list(range(150))
CHAIN_INPUT = b"".join(b"%d\n" % n for n in CHAIN)
SHORT = [5, 3, 8, -3, -7, 4]
SHORT_INPUT = b"".join(b"%d\n" % n for n in SHORT)


def expect_reader_gone(test, child, status):
    """Holds `child`, whose standard error is a pipe, to an end where its
    reader had gone: the one EPIPE line on standard error, and status 1."""
    test.assertEqual(child.stderr.read(), diagnostic(
        "cannot write standard output", errno.EPIPE))
    child.stderr.close()
    test.assertEqual(status, 1)


class Surroundings(unittest.TestCase):
    """Standard input and output as a hostile parent may hand them over."""

    def test_nonblocking_input_fed_slowly(self):
        read_end, write_end = nonblocking_pipe(0)
        child = spawn(read_end, subprocess.PIPE)
        os.close(read_end)
        feeder = feed_slowly(write_end, SHORT_INPUT + b"abc\n-5\n")
        out, err = child.communicate(timeout=TIMEOUT)
        feeder.join()
        self.assertEqual(out, GREETING + plain(model_dialogue(SHORT))[:-1] +
                         R + b"5 was found!\n" + P + END)
        self.assertEqual((err, child.returncode), (b"", 0))

    def test_nonblocking_output_read_slowly(self):
        read_end, write_end = nonblocking_pipe(1)
        with tempfile.TemporaryFile() as data:
            data.write(CHAIN_INPUT)
            data.seek(0)
            child = spawn(data, write_end)
        os.close(write_end)
        out = read_slowly(read_end)
        os.close(read_end)
        err = child.communicate(timeout=TIMEOUT)[1]
        self.assertTrue(out == GREETING + model_dialogue(CHAIN))
        self.assertEqual((err, child.returncode), (b"", 0))

    def test_lost_output(self):
        """Output that cannot be written makes the status 1, with the
        reason; the dialogue still reads all its input."""
        cases = [("full device", ">/dev/full", errno.ENOSPC),
                 ("closed", ">&-", errno.EBADF),
                 # The write failure is the one told.
                 ("and input unreadable", "</ >/dev/full", errno.ENOSPC)]
        for name, redirect, code in cases:
            with self.subTest(name):
                result = subprocess.run(
                    redirected(redirect), input=SHORT_INPUT, stderr=subprocess.PIPE,
                    timeout=TIMEOUT, check=False)
                self.assertEqual(result.stderr, diagnostic(
                    "cannot write standard output", code))
                self.assertEqual(result.returncode, 1)

    def test_reader_gone(self):
        """With SIGPIPE ignored the program stops at once with status 1;
        with its default action, the signal ends it, as for any filter."""
        for ignored in (True, False):
            with self.subTest(sigpipe_ignored=ignored), \
                    tempfile.TemporaryFile() as data:
                data.write(b"".join(b"%d\n" % n for n in range(20001)))
                data.seek(0)
                # Python ignores SIGPIPE itself; restore_signals=False passes
                # that on to the program.
                child = spawn(data, subprocess.PIPE, signalled=not ignored,
                              restore_signals=not ignored)
                self.assertEqual(child.stdout.read(100), GREETING[:100])
                child.stdout.close()
                err = child.communicate(timeout=TIMEOUT)[1]
                if ignored:
                    self.assertEqual(err, diagnostic(
                        "cannot write standard output", errno.EPIPE))
                    self.assertEqual(child.returncode, 1)
                else:
                    self.assertEqual(err, b"")
                    self.assertEqual(child.returncode, -signal.SIGPIPE)

    def test_reader_gone_amid_endless_retries(self):
        """With SIGPIPE ignored, once the reader has gone an endless stream
        of non-numbers ends at once, status 1."""
        child = spawn(subprocess.PIPE, subprocess.PIPE, restore_signals=False,
                      bufsize=0)

        def feed():
            try:
                while True:
                    child.stdin.write(b"abc\n" * 1024)
            except (BrokenPipeError, ValueError):
                pass

        feeder = threading.Thread(target=feed)
        feeder.start()
        self.assertEqual(read_exactly(child.stdout, len(GREETING + P + R)),
                         GREETING + P + R)
        child.stdout.close()
        try:
            status = child.wait(timeout=10)
        except subprocess.TimeoutExpired:
            child.kill()
            status = child.wait()
        feeder.join()
        child.stdin.close()
        expect_reader_gone(self, child, status)

    def test_reader_gone_while_input_stays_open(self):
        """With SIGPIPE ignored and standard input left open, as a coprocess
        or a socket leaves it, the answer that finds the reader gone ends
        the program at once, status 1: it does not wait for more input."""
        for path, token in (("insertion", b"5\n"), ("search", b"-5\n"),
                            ("retry message", b"abc\n")):
            with self.subTest(path):
                child = spawn(subprocess.PIPE, subprocess.PIPE,
                              restore_signals=False, bufsize=0)
                try:
                    self.assertEqual(read_exactly(child.stdout,
                                                  len(GREETING + P)),
                                     GREETING + P)
                    child.stdout.close()
                    child.stdin.write(token)
                    # A deadline on the wait, generous for a runner.
                    status = child.wait(timeout=20 if under_runner() else 1)
                except subprocess.TimeoutExpired:
                    self.fail("still waiting for input after the reader "
                              "went (%s)" % path)
                finally:
                    if child.poll() is None:
                        child.kill()
                        child.wait()
                    child.stdin.close()
                expect_reader_gone(self, child, status)

    def test_diagnostic_waits_on_a_full_nonblocking_stderr(self):
        """The diagnostic on a full non-blocking standard error waits for
        room, as output does, and arrives whole after what was there."""
        read_end, write_end = nonblocking_pipe(1)
        filler = fill(write_end)
        directory = os.open("/", os.O_RDONLY)
        child = watched(subprocess.Popen(command(), stdin=directory,
                                         stdout=subprocess.PIPE,
                                         stderr=write_end))
        os.close(directory)
        os.close(write_end)
        # All of standard output, then the diagnostic: it meets a full pipe.
        self.assertEqual(child.stdout.read(len(GREETING + P + END)),
                         GREETING + P + END)
        time.sleep(0.1)
        with os.fdopen(read_end, "rb") as err:
            errors = err.read()
        child.stdout.close()
        self.assertEqual(child.wait(timeout=TIMEOUT), 1)
        self.assertTrue(errors == filler + diagnostic(
            "cannot read standard input", errno.EISDIR), errors[-80:])

    def test_memory_runs_out(self):
        """Whichever allocation fails, the program says so on one line and
        exits 1; what it had flushed stays written, and nothing more."""
        if FAILING_NEW is None:
            self.skipTest("no copy of the program with failing allocations")
        marked = MARKED_GREETING + model_dialogue(SHORT, marked=True)
        flushed = writes(marked)
        prefixes = {b"".join(flushed[:k]) for k in range(len(flushed) + 1)}
        for allowed in range(1000):
            env = dict(os.environ, BSTREE_FAIL_AFTER=str(allowed))
            result = subprocess.run(
                command(program=FAILING_NEW), input=SHORT_INPUT,
                capture_output=True,
                env=env, timeout=TIMEOUT, check=False)
            if result.returncode == 0:
                break
            with self.subTest(allowed=allowed):
                self.assertEqual(result.stderr, diagnostic("out of memory"))
                self.assertEqual(result.returncode, 1)
                self.assertIn(result.stdout, prefixes)
        self.assertGreater(allowed, 5)
        self.assertEqual(result.stdout, plain(marked))
        self.assertEqual(result.stderr, b"")


def strace(log, arguments, stdin, stdout):
    """Starts the program under strace, tracing `arguments` into the file
    `log`. The two have a process group of their own, which the watchdog
    kills: a program whose strace is killed alone goes on running."""
    child = subprocess.Popen(
        ["strace", "-qq", "-e", "signal=none", "-o", log, *arguments,
         PROGRAM], stdin=stdin, stdout=stdout, stderr=subprocess.PIPE,
        start_new_session=True)

    def kill():
        if child.poll() is None:
            os.killpg(child.pid, signal.SIGKILL)
    return watched(child, kill)


def traced(child, log):
    """Waits for the traced program; returns its standard error and the
    lines of its trace."""
    err = child.communicate(timeout=TIMEOUT)[1]
    with open(log) as f:
        return err, f.read().splitlines()


def await_in_trace(log, text, count, seconds=5):
    """Waits until `count` lines of the trace `log` hold `text`, or for
    `seconds` at most: a program that falls short fails on its trace."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            with open(log) as f:
                if sum(text in line for line in f) >= count:
                    return
        except FileNotFoundError:
            pass
        time.sleep(0.01)


# Polls that strace makes fail: (what the program waits on, the failure,
# the failed polls it makes before it gets what it waits on, the sleeps in
# ms that its retries must begin with; where that is none, all of them).
FAILING_POLLS = [
    ("input", "EINVAL", 10, [1, 2, 4, 8, 16, 32, 64, 100, 100]),
    ("output", "ENOMEM", 10, [1, 2, 4, 8, 16, 32, 64, 100, 100]),
    # Only the first few, so that the wait does not spin; output is full
    # from the start, so that they come whatever the timing.
    ("output", "EINTR:when=1..3", 3, []),
]


@unittest.skipIf(shutil.which("strace") is None or under_runner(),
                 "needs strace, and the program run directly (not under "
                 "an emulator, a sanitizer or valgrind)")
class SystemCalls(unittest.TestCase):
    """What the program asks of the kernel, as strace shows it."""

    def test_one_write_per_flush_point(self):
        """One write for every end-of-line and every prompt, no more."""
        data = SHORT_INPUT + b"abc\n12 x\n"
        with tempfile.TemporaryDirectory() as tmp, \
                tempfile.TemporaryFile() as source:
            source.write(data)
            source.seek(0)
            log = os.path.join(tmp, "trace")
            child = strace(log, ["-e", "trace=write"], source,
                           subprocess.DEVNULL)
            err, lines = traced(child, log)
        lengths = [int(m.group(1)) for m in
                   (re.match(r"write\(1, .*\)\s+= (\d+)$", line)
                    for line in lines) if m]
        marked = (MARKED_GREETING + model_dialogue(SHORT, marked=True)[:-2] +
                  R + F + shown(5, 3, 8, 4, 12, marked=True) + P + F + R + F +
                  END + F)
        self.assertEqual(lengths, [len(w) for w in writes(marked)])
        self.assertEqual((err, child.returncode), (b"", 0))

    def test_waits_in_poll_for_slow_descriptors(self):
        """On a non-blocking standard input and output, every EAGAIN is
        followed by a poll for the event that was missing."""
        in_read, in_write = nonblocking_pipe(0)
        out_read, out_write = nonblocking_pipe(1)
        numbers = CHAIN[:60]
        with tempfile.TemporaryDirectory() as tmp:
            log = os.path.join(tmp, "trace")
            child = strace(log, ["-e", "trace=read,write,poll"], in_read,
                           out_write)
            os.close(in_read)
            os.close(out_write)
            # Each piece of input is given only once the answer to the last
            # has been read, and a while after: by then the program has long
            # been waiting for input. The answers are read far more slowly
            # than they are written, so each fills the pipe.
            out = b""
            for done in range(0, len(numbers), 15):
                answered = GREETING + model_dialogue(numbers[:done])[:-len(END)]
                out += read_slowly(out_read, pause=0.01,
                                   until=len(answered) - len(out))
                time.sleep(0.2)
                os.write(in_write, b"".join(
                    b"%d\n" % n for n in numbers[done:done + 15]))
            os.close(in_write)
            out += read_slowly(out_read, pause=0.01)
            os.close(out_read)
            err, lines = traced(child, log)
        expected = {"read(0": "poll([{fd=0, events=POLLIN}], 1, -1)",
                    "write(1": "poll([{fd=1, events=POLLOUT}], 1, -1)"}
        seen = set()
        for line, following in zip(lines, lines[1:] + [""]):
            call = line[:line.find(",")]
            if call in expected and "EAGAIN" in line:
                seen.add(call)
                self.assertTrue(following.startswith(expected[call]),
                                "%s\nthen %s" % (line, following))
        self.assertEqual(seen, set(expected))
        self.assertTrue(out == GREETING + model_dialogue(numbers))
        self.assertEqual((err, child.returncode), (b"", 0))

    def test_reader_gone_at_a_prompt(self):
        """Where the reader goes just before a prompt is written (strace
        makes that write fail with EPIPE), with standard input left open,
        the program stops at once with status 1: it does not wait for a
        token that it could not answer."""
        for path, tokens in (("first", []), ("after an insertion", [5]),
                             ("after a search", [-5])):
            with self.subTest(path), tempfile.TemporaryDirectory() as tmp:
                flushed = writes(MARKED_GREETING +
                                 model_dialogue(tokens, marked=True))
                prompt = len(flushed) - 1  # the last prompt's write
                log = os.path.join(tmp, "trace")
                child = strace(log, ["-e", "trace=write", "-e",
                                     "inject=write:error=EPIPE:when=%d" %
                                     prompt], subprocess.PIPE,
                               subprocess.PIPE)
                child.stdin.write(b"".join(b"%d\n" % n for n in tokens))
                child.stdin.flush()
                try:
                    # Its output is far less than a pipe holds.
                    status = child.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    os.killpg(child.pid, signal.SIGKILL)
                    child.wait()
                    self.fail("still waiting for input after the reader "
                              "went (%s)" % path)
                finally:
                    child.stdin.close()
                self.assertEqual(child.stdout.read(),
                                 b"".join(flushed[:prompt - 1]))
                child.stdout.close()
                expect_reader_gone(self, child, status)

    def test_a_failing_poll_sleeps_instead(self):
        """Where poll() fails, the program sleeps once before it tries
        again, from 1 ms doubling up to 100 ms, rather than spinning; where
        a signal interrupted it, it tries again at once."""
        for waiting_on, failure, polls, first_sleeps in FAILING_POLLS:
            with self.subTest(waiting_on=waiting_on, failure=failure), \
                    tempfile.TemporaryDirectory() as tmp:
                in_read, in_write = nonblocking_pipe(0)
                out_read, out_write = nonblocking_pipe(1)
                filler = fill(out_write) if waiting_on == "output" else b""
                if waiting_on == "output":
                    os.write(in_write, b"5\n")
                log = os.path.join(tmp, "trace")
                child = strace(log, ["-e", "trace=poll,/nanosleep",
                                     "-e", "inject=poll:error=" + failure],
                               in_read, out_write)
                os.close(in_read)
                os.close(out_write)
                await_in_trace(log, "(INJECTED)", polls)
                if waiting_on == "input":
                    os.write(in_write, b"5\n")
                os.close(in_write)
                with os.fdopen(out_read, "rb") as out:
                    got = out.read()
                err, lines = traced(child, log)
                self.assertTrue(got == filler + GREETING + P + shown(5) + P +
                                END)
                self.assertEqual((err, child.returncode), (b"", 0))
                failed = [line for line in lines if line.startswith("poll(")
                          and "(INJECTED)" in line]
                self.assertTrue(failed)
                sleeps = [int(m.group(1)) * 1000 + int(m.group(2)) // 10**6
                          for m in (re.search(r"nanosleep\(.*tv_sec=(\d+), "
                                              r"tv_nsec=(\d+)", line)
                                    for line in lines) if m]
                sleepers = [line for line in failed if "EINTR" not in line]
                self.assertEqual(len(sleeps), len(sleepers), sleeps)
                self.assertEqual(sleeps[:len(first_sleeps) or None],
                                 first_sleeps)
                self.assertLessEqual(max(sleeps, default=0), 100)


class Terminal(unittest.TestCase):
    """The program on a pseudo-terminal, typed at as a person would."""

    def setUp(self):
        self.master, slave = pty.openpty()
        self.child = watched(subprocess.Popen(
            command(), stdin=slave, stdout=slave,
            stderr=subprocess.PIPE))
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


class EndOfInputAtATerminal(unittest.TestCase):
    """At a terminal a token typed without return is handed over by one
    Ctrl-D, and a second one ends the input. A read after that would wait
    for more, so the program must take the end as final: it ends at once,
    and what is typed next is left unread."""

    # (typed before the two presses of Ctrl-D, the program's last answer)
    CASES = [(b"12", shown(12) + P), (b"-", R), (b"+", R),
             (b"99999999999", R), (b"abc", R)]

    def test_two_ctrl_d_after_a_token(self):
        for token, answer in self.CASES:
            with self.subTest(token=token):
                master, slave = pty.openpty()
                modes = termios.tcgetattr(slave)
                # No echo and no newline translation: the screen holds
                # the program's output alone.
                modes[1] &= ~termios.OPOST
                modes[3] &= ~termios.ECHO
                termios.tcsetattr(slave, termios.TCSANOW, modes)
                child = watched(subprocess.Popen(
                    command(), stdin=slave, stdout=slave,
                    stderr=subprocess.PIPE))
                try:
                    os.write(master, token + b"\x04\x04" + b"7\n")
                    status = child.wait(timeout=30 if under_runner() else 5)
                    self.assertEqual(status, 0)
                    self.assertEqual(child.stderr.read(), b"")
                    last = P + answer + END
                    self.assertEqual(self.screen(master)[-len(last):], last)
                    # The parent's own end of the terminal still has the
                    # line typed after the end of input.
                    self.assertEqual(os.read(slave, 64), b"7\n")
                finally:
                    if child.poll() is None:
                        child.kill()
                    child.wait()
                    child.stderr.close()
                    os.close(slave)
                    os.close(master)

    @staticmethod
    def screen(master):
        """Everything the terminal shows that has not been read yet."""
        text = b""
        while select.select([master], [], [], 0.2)[0]:
            text += os.read(master, 65536)
        return text


if __name__ == "__main__":
    if sys.argv[1] == "--list":
        case_list.print_cases()
    else:
        PROGRAM = os.path.abspath(sys.argv.pop(1))
        if len(sys.argv) > 1 and os.path.isfile(sys.argv[1]):
            FAILING_NEW = os.path.abspath(sys.argv.pop(1))
        unittest.main()
