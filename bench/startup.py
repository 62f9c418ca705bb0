#!/usr/bin/env python3
"""Times a one-number session (fork, exec, insert 5, end of input) of two
builds of bstree, in alternating pairs, and prints each one's median, minimum
and maximum wall time and the ratio of the medians.

Usage: startup.py PATH_TO_FIRST PATH_TO_SECOND [PAIRS]"""

import os
import statistics
import sys
import tempfile
import time

PAIRS = 500


def session(program, stdin, null):
    """The wall time, in milliseconds, of one run of `program`."""
    os.lseek(stdin, 0, os.SEEK_SET)
    start = time.perf_counter_ns()
    pid = os.posix_spawn(program, [program], os.environ,
                         file_actions=[(os.POSIX_SPAWN_DUP2, stdin, 0),
                                       (os.POSIX_SPAWN_DUP2, null, 1)])
    _, status = os.waitpid(pid, 0)
    elapsed = time.perf_counter_ns() - start
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.exit("%s: exit status %d" % (program, code))
    return elapsed / 1e6


def main():
    programs = [os.path.abspath(p) for p in sys.argv[1:3]]
    pairs = int(sys.argv[3]) if len(sys.argv) > 3 else PAIRS
    times = {p: [] for p in programs}
    with tempfile.TemporaryFile() as data:
        data.write(b"5\n")
        data.flush()
        null = os.open(os.devnull, os.O_WRONLY)
        for program in programs:  # warm the page cache
            session(program, data.fileno(), null)
        for i in range(pairs):
            # Which goes first alternates, so that neither gains from order.
            for program in programs[::1 if i % 2 == 0 else -1]:
                times[program].append(session(program, data.fileno(), null))
        os.close(null)
    print("start-up, one-number session, %d pairs (ms):" % pairs)
    print("%-40s %8s %8s %8s" % ("program", "median", "min", "max"))
    for program in programs:
        t = times[program]
        print("%-40s %8.3f %8.3f %8.3f" % (os.path.relpath(program),
                                          statistics.median(t), min(t), max(t)))
    first, second = (statistics.median(times[p]) for p in programs)
    print("median ratio first/second: %.2f" % (first / second))


if __name__ == "__main__":
    main()
