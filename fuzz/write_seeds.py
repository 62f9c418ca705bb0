#!/usr/bin/env python3
"""Writes the dialogue fuzzer's seeds into a folder: the end-to-end inputs,
each behind a few headers (see fuzz/fuzz_case.h), and inputs that reach
what random bytes rarely do: listings of several KiB, cut tokens,
a reader that goes, memory that runs out, waits whose poll fails, failures
of standard error, faults late in a long run, Ctrl-D at a terminal.

Usage: write_seeds.py DIR (what DIR held before is removed)"""

import os
import re
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
import dialogue_test  # noqa: E402  (its inputs)


def read(name):
    with open(os.path.join(HERE, name)) as f:
        return f.read()


# The layout, from the fuzzer's own sources: the header's fields, flags and
# escapes from fuzz_case.h; the kinds of script byte, in their order, and
# the errnos of a failed write from hostile_io.cpp.
LAYOUT = {name: int(value, 0) for name, value in re.findall(
    r"inline constexpr [\w:]+ (k\w+) = (0x[0-9A-F]+|\d+);", read("fuzz_case.h"))}
HOSTILE_IO = read("hostile_io.cpp")
KINDS = re.findall(r"^  (k\w+),", re.search(
    r"enum Kind : uint8_t \{\n(.*?)\n\};", HOSTILE_IO, re.S).group(1), re.M)
WRITE_ERRORS = re.search(r"kErrors = \{(.*?)\};", HOSTILE_IO).group(1)
WRITE_ERRORS = [name.strip() for name in WRITE_ERRORS.split(",")]

PROGRAM = LAYOUT["kRunMain"]
OUT_OF_MEMORY = LAYOUT["kMemoryRunsOut"]
RENDER = LAYOUT["kRenderOneTree"]  # render one tree of the input's numbers
SMALLEST_OUT, LARGEST_OUT = 0x0040, 0xF100  # 64 bytes, 1 MiB
SMALLEST_IN, LARGEST_IN = 0x0001, 0xF100    # 1 byte, 64 KiB

# Script bytes: the kind in the top three bits, a length or choice below.
(WHOLE, SHORT_HEAD, SHORT_TAIL, EINTR, EAGAIN, FAILURE, ZERO,
 STRETCH) = (KINDS.index(k) for k in (
     "kWhole", "kShortHead", "kShortTail", "kInterrupt", "kAgain",
     "kFailure", "kZero", "kStretch"))
# The choices of a failed write.
EIO, ENOSPC, EPIPE = (WRITE_ERRORS.index(e) for e in ("EIO", "ENOSPC", "EPIPE"))
CTRL_D = bytes([LAYOUT["kEndOfFile"]])
LITERAL = LAYOUT["kLiteral"]  # the escape that types the byte after it
ESCAPES = [LAYOUT[k] for k in ("kEndOfFile", "kLiteral", "kRepeat",
                               "kGenerate")]


def step(kind, param=0):
    return bytes([kind << 5 | param])


def case(text, flags=0, out=SMALLEST_OUT, inp=SMALLEST_IN, allocations=0,
         script=b""):
    head = bytearray(LAYOUT["kHeaderSize"])
    for field, value, form in (("kFlagsAt", flags, ">B"),
                               ("kOutputCapacityAt", out, ">H"),
                               ("kInputCapacityAt", inp, ">H"),
                               ("kAllocationsAt", allocations, ">B"),
                               ("kScriptSizeAt", len(script), ">B")):
        struct.pack_into(form, head, LAYOUT[field], value)
    return bytes(head) + script + text


def arguments(index):
    """The flags that choose the argument list `index`."""
    low, high = LAYOUT["kArgumentsLow"], LAYOUT["kArgumentsHigh"]
    shift = (low & -low).bit_length() - 1
    return ((index & 7) << shift & low) | (high if index & 8 else 0)


def generated(count, seed, shape):
    """The escape for 3 * count generated numbers."""
    return bytes([LAYOUT["kGenerate"], count, seed, shape])


def typed(data):
    """`data` with each of the input's escape bytes typed as itself."""
    return b"".join(bytes([LITERAL, b]) if b in ESCAPES else bytes([b])
                    for b in data)


def seeds():
    texts = [("transcript", dialogue_test.TRANSCRIPT_INPUT)]
    texts += [(name, data) for name, data, _ in
              dialogue_test.INPUT_FORMS + dialogue_test.END_OF_INPUT]
    for name, text in texts:
        text = text[:300]
        yield "small-" + name, case(text)
        yield "large-" + name, case(text, out=LARGEST_OUT, inp=LARGEST_IN)
        yield "program-" + name, case(text, PROGRAM)
    hostile = (step(SHORT_HEAD, 0) + step(EINTR) + step(SHORT_TAIL, 0)
               + step(EAGAIN) + step(ZERO) + step(WHOLE))
    yield "hostile", case(b"5\n3\n8\n-3\nx\n", script=hostile * 4)
    # The seventh call, the flush of the first retry message, meets EPIPE.
    yield "reader-gone", case(b"x\n" * 20,
                              script=step(WHOLE) * 6 + step(FAILURE, 2))
    yield "full-disk", case(b"5\n3\n8\n", script=step(WHOLE) * 4
                            + step(FAILURE, 1) + step(FAILURE, 0))
    # Four writes of the greeting and the prompt, one read of the first
    # `size` bytes, and the next read fails: "12", "-1" and "12" are cut,
    # "12 " is not, and "ab" is no number anyway.
    for text, size in ((b"1234\n", 2), (b"-1\n", 2), (b"12 \n", 3),
                       (b"abc\n", 2)):
        yield "cut-" + text.strip().decode(), case(
            text, inp=size, script=step(WHOLE) * 5 + step(FAILURE))
    # Listings of several KiB: ten-digit numbers, then numbers of 8 to 10.
    yield "wide-listing", case(generated(120, 1, 0x00))
    yield "mixed-listing", case(generated(150, 2, 0x02), out=0x0100)
    yield "deep-drawing", case(b"".join(b"%d\n" % i for i in range(12)))
    # One tree of 720 ten-digit numbers: listings of two 4 KiB blocks; then
    # of mixed widths through a larger buffer, with faults late in the run.
    yield "rendered-listing", case(generated(240, 3, 0x00), RENDER)
    late = (step(STRETCH, 9) + step(SHORT_HEAD, 5) + step(STRETCH, 6)
            + step(EAGAIN) + step(WHOLE) + step(SHORT_TAIL, 9)
            + step(STRETCH, 8) + step(FAILURE, EIO))
    yield "rendered-late-faults", case(generated(240, 4, 0x83), RENDER,
                                       out=0x0100, script=late)
    yield "rendered-empty", case(b"", RENDER)
    # Waits: EAGAIN, then a poll that is ready, interrupted or fails (and
    # sleeps), on standard input and output; then nine failed polls in a
    # row, whose sleeps reach the longest.
    waits = (step(EAGAIN) + step(WHOLE) + step(WHOLE)
             + step(EAGAIN) + step(EINTR) + step(WHOLE)
             + step(EAGAIN) + step(FAILURE, 0) + step(EAGAIN)
             + step(FAILURE, 1) + step(WHOLE))
    backoff = (step(EAGAIN) + step(FAILURE)) * 9 + step(WHOLE)
    yield "waits-dialogue", case(b"5\n3\n-3\n", script=waits * 6)
    yield "waits-program", case(b"5\n3\n-3\n", PROGRAM, script=waits * 6)
    # The program's first three writes, then its first read.
    yield "backoff-read", case(b"5\n", PROGRAM,
                               script=step(WHOLE) * 3 + backoff)
    yield "backoff-write", case(b"5\n", PROGRAM, script=backoff)
    # A read fails, the last line is written; then standard error writes
    # its line and misbehaves.
    for name, fault in (("eio", step(FAILURE, EIO)),
                        ("enospc", step(FAILURE, ENOSPC)),
                        ("epipe", step(FAILURE, EPIPE)),
                        ("zero", step(ZERO)),
                        ("short", step(SHORT_HEAD, 7) + step(FAILURE, EIO)),
                        ("slow", step(EAGAIN) + step(WHOLE)
                         + step(SHORT_TAIL, 3) + step(EINTR))):
        yield "stderr-" + name, case(b"5\n", PROGRAM, script=step(WHOLE) * 3
                                     + step(FAILURE) + step(WHOLE) + fault)
    # Ctrl-D at a terminal: after a token typed without return, twice,
    # then more text typed; at the start of a line, once.
    for token in (b"12", b"-", b"+", b"99999999999", b"abc"):
        text = token + CTRL_D * 2 + b"7\n"
        yield "ctrl-d-" + token.decode(), case(text)
        yield "ctrl-d-program-" + token.decode(), case(text, PROGRAM)
    yield "ctrl-d-line", case(b"5\n" + CTRL_D + b"7\n")
    yield "ctrl-d-first", case(CTRL_D + b"7\n", PROGRAM)
    # The escape bytes typed as themselves, and lines that end in CR LF.
    yield "escapes-typed", case(typed(b"\x045\xfe\n\xff\xfd\n-5\x04\n"),
                                PROGRAM)
    yield "crlf", case(b"5\r\n3\r\nx\r\n-5\r\n 8 \r\n\r\n", PROGRAM)
    # Every byte value, 32 to a seed: short seeds keep the mutator's length
    # limit low.
    for first in range(0, 256, 32):
        yield "bytes-%02x" % first, case(
            typed(bytes(range(first, first + 32)) + b"\n5\n"), PROGRAM)
    yield "crlf-generated", case(generated(10, 5, 0x60))
    # --help, --version, "--verbose", then "--helpx" and "--versions".
    for option in (1, 2, 3, 8, 9):
        flags = PROGRAM | arguments(option)
        yield "option-%d" % option, case(b"5\n", flags)
    for allocations in (0, 1, 2, 3, 5, 8):
        yield "memory-%d" % allocations, case(
            b"5\n3\n8\n1\n9\n", PROGRAM | OUT_OF_MEMORY, allocations=allocations)


def main():
    directory = sys.argv[1]
    os.makedirs(directory, exist_ok=True)
    # The seeds of an earlier version would be replayed with these.
    for old in os.listdir(directory):
        os.remove(os.path.join(directory, old))
    for i, (name, data) in enumerate(seeds()):
        path = os.path.join(directory, "%02d-%s" % (i, name.replace(" ", "-")))
        with open(path, "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
