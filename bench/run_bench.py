#!/usr/bin/env python3
"""Runs bstree on each workload and prints a table of output size, write
system calls against the contract's flush points, instructions per node line,
peak memory, wall time, and wall time against the floor: the same write calls
made by write_floor from a filled buffer; and the instructions per search.
Then, for each speed technique kept in the hot path (bench/variants.py), the
program's wall time against a build with the plain code instead, to
/dev/null and through a pipe; and, for each commit that BASE names, the
program's wall time against that commit's build on each workload, after
checking that both give the same bytes with the same write calls. Each
table is printed as soon as it is measured; the variants and the commits
are built before anything is timed.

Every ratio is the median over interleaved pairs of runs, all pinned to one
processor (BENCH_CPU, by default the last one this process may use), and is
printed with its number of pairs and its interquartile range. The machine's
load average is printed before and after: figures taken on a busy machine
read high.

A shorter run: BENCH_PAIRS, where set, is the number of pairs of every
ratio; BENCH_WORKLOADS, where set, names the workloads of the first table
and of the comparison with BASE, separated by commas (the techniques are
timed on theirs all the same).

Usage: run_bench.py PATH_TO_BSTREE PATH_TO_WRITE_FLOOR ['BASE ...']

The write lengths come from strace, which slows each system call down, so a
run takes some minutes."""

import array
import hashlib
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

import variants
import workloads

RUNS = 5
# Alternating runs of bstree and the floor, per destination; of bstree and
# a build without a technique, or of another commit.
PAIRS = int(os.environ.get("BENCH_PAIRS", 21))
TECHNIQUE_PAIRS = int(os.environ.get("BENCH_PAIRS", 31))
if min(PAIRS, TECHNIQUE_PAIRS) < 2:
    raise SystemExit("BENCH_PAIRS: quartiles need at least 2 pairs")
# Workloads whose output is too large to push through a pipe in good time.
NO_PIPE = {"chain 0..2999"}
# The workloads the techniques are timed on, and a chain of their own.
TECHNIQUE_WORKLOADS = ("random 1000", "ascending", "mixed")
STARTED = time.monotonic()


def run_to_null(program, data_path, prefix=()):
    with open(data_path, "rb") as stdin, open(os.devnull, "wb") as null:
        subprocess.run([*prefix, program], stdin=stdin, stdout=null,
                       stderr=subprocess.PIPE, check=True)


def output_digest(program, data_path):
    with open(data_path, "rb") as stdin:
        child = subprocess.Popen([program], stdin=stdin,
                                 stdout=subprocess.PIPE)
        digest = hashlib.sha256()
        while chunk := child.stdout.read(1 << 20):
            digest.update(chunk)
        child.wait()
    return digest.digest()


def write_lengths(program, data_path, tmp):
    """The lengths of the program's writes to standard output, in order, as
    strace sees them, in a file of 32-bit integers for write_floor; and
    their number and sum."""
    log = os.path.join(tmp, "strace.txt")
    run_to_null(program, data_path,
                ("strace", "-qq", "-e", "trace=write,writev", "-e",
                 "signal=none", "-s", "0", "-o", log))
    lengths = array.array("I")
    pattern = re.compile(r"^writev?\(1, .*\)\s+= (\d+)$")
    with open(log) as f:
        for line in f:
            match = pattern.match(line)
            if match:
                lengths.append(int(match.group(1)))
    path = os.path.join(tmp, "lengths.bin")
    with open(path, "wb") as f:
        lengths.tofile(f)
    return path, len(lengths), sum(lengths)


def timed(command, data_path, pipe):
    """Wall seconds of `command`, its output to /dev/null or through a pipe
    to cat."""
    with open(data_path, "rb") as stdin:
        start = time.perf_counter()
        if pipe:
            subprocess.run(["sh", "-c", '"$@" | cat > /dev/null', "sh",
                            *command], stdin=stdin, check=True)
        else:
            with open(os.devnull, "wb") as null:
                subprocess.run(command, stdin=stdin, stdout=null, check=True)
        return time.perf_counter() - start


def paired_ratio(command_a, command_b, data_path, pipe, pairs):
    """wall(a) / wall(b) over `pairs` pairs of runs, which of the two goes
    first alternating from pair to pair, after one run of each unpaired:
    "median (pairs, IQR first quartile-third quartile)"."""
    timed(command_a, data_path, pipe)
    timed(command_b, data_path, pipe)
    ratios = []
    for i in range(pairs):
        if i % 2:
            b = timed(command_b, data_path, pipe)
            a = timed(command_a, data_path, pipe)
        else:
            a = timed(command_a, data_path, pipe)
            b = timed(command_b, data_path, pipe)
        ratios.append(a / b)
    low, _, high = statistics.quantiles(ratios, n=4)
    return "%.3f (%d, IQR %.3f-%.3f)" % (statistics.median(ratios), pairs,
                                          low, high)


def floor_ratio(program, floor, lengths, data_path, pipe):
    return paired_ratio([program], [floor, lengths], data_path, pipe, PAIRS)


def progress(text):
    """`text` on standard error, after the minutes and seconds run so far."""
    seconds = int(time.monotonic() - STARTED)
    print("[%d:%02d] %s" % (seconds // 60, seconds % 60, text),
          file=sys.stderr, flush=True)


def load():
    return "%.2f %.2f %.2f" % os.getloadavg()


def pin():
    """Pins this process, and so every run it starts, to one processor;
    returns its number."""
    cpu = int(os.environ.get("BENCH_CPU", max(os.sched_getaffinity(0))))
    os.sched_setaffinity(0, {cpu})
    return cpu


def build_variants(program):
    """Each kept technique with bstree built from these sources less it,
    configured as `program`'s build is, in that build's bench-variants."""
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    like = os.path.dirname(program)
    work = os.path.join(like, "bench-variants")
    built = []
    for technique in variants.TECHNIQUES:
        progress("building without the %s..." % technique.name)
        try:
            built.append((technique, variants.build_without(
                root, work, technique, like)))
        except variants.StaleEdit as stale:
            raise SystemExit(str(stale))
    return built


def technique_rows(program, built, tmp):
    """For each technique of `built` (technique, program without it),
    wall(bstree) / wall(bstree with the plain code instead) on random 1000,
    ascending, mixed and the chain 0..999: a row to /dev/null and one
    through a pipe."""
    full = workloads.workloads("full")
    inputs = {name: write_input(tmp, "technique-" + name, full[name])
              for name in TECHNIQUE_WORKLOADS}
    inputs["chain 0..999"] = write_input(tmp, "chain", list(range(1000)))
    rows = []
    for technique, without in built:
        progress("measuring without the %s..." % technique.name)
        for path in inputs.values():
            if output_digest(program, path) != output_digest(without, path):
                raise SystemExit("without the %s the output differs" %
                                 technique.name)
        for pipe in (False, True):
            rows.append([technique.name, "pipe" if pipe else "/dev/null"] + [
                paired_ratio([program], [without], path, pipe,
                             TECHNIQUE_PAIRS) for path in inputs.values()])
    return list(inputs), rows


def build_base(program, base):
    """bstree built from commit `base`, configured as `program`'s build is,
    in that build's bench-base/`base`."""
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    like = os.path.dirname(program)
    progress("building %s..." % base)
    return variants.build_commit(
        root, os.path.join(like, "bench-base", base), base, like)


def base_rows(program, base, built, inputs, tmp):
    """wall(bstree) / wall(`built`, the build of commit `base`) to /dev/null
    on each of `inputs` (name -> (path, bstree's write lengths)), once both
    are seen to make the same write calls with the same bytes."""
    rows = []
    for name, (path, our_lengths) in inputs.items():
        progress("measuring %s against %s..." % (name, base))
        if name not in NO_PIPE and \
                output_digest(program, path) != output_digest(built, path):
            raise SystemExit("the output differs from %s's on %s" %
                             (base, name))
        with open(write_lengths(built, path, tmp)[0], "rb") as f:
            if f.read() != our_lengths:
                raise SystemExit("the write calls differ from %s's on %s" %
                                 (base, name))
        rows.append([name, paired_ratio([program], [built], path, False,
                                        TECHNIQUE_PAIRS)])
    return rows


def instructions(program, data_path, tmp):
    out = os.path.join(tmp, "callgrind.out")
    with open(data_path, "rb") as stdin, open(os.devnull, "wb") as null:
        err = subprocess.run(
            ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out,
             program], stdin=stdin, stdout=null, stderr=subprocess.PIPE,
            check=True).stderr.decode()
    return int(re.search(r"Collected : (\d+)", err).group(1))


def peak_kib(program, data_path):
    with open(data_path, "rb") as stdin, open(os.devnull, "wb") as null:
        err = subprocess.run(["/usr/bin/time", "-v", program], stdin=stdin,
                             stdout=null, stderr=subprocess.PIPE,
                             check=True).stderr.decode()
    return int(re.search(r"Maximum resident set size \(kbytes\): (\d+)",
                         err).group(1))


def median_seconds(program, data_path):
    times = []
    for _ in range(RUNS):
        start = time.perf_counter()
        run_to_null(program, data_path)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def write_input(tmp, name, numbers):
    path = os.path.join(tmp, name + ".txt")
    with open(path, "wb") as f:
        f.write(workloads.as_input(numbers))
    return path


def per_line(program, numbers, tmp, empty_ir):
    """Instructions per node line on `numbers`, less those of empty input."""
    path = write_input(tmp, "count", numbers)
    lines = workloads.contract(numbers)["node_lines"]
    return (instructions(program, path, tmp) - empty_ir) / lines


def per_search(program, numbers, tmp):
    """Instructions per search on `numbers`, less those of its insertions
    alone; with the numbers of insertions and searches."""
    values = [n for n in numbers if n >= 0]
    searches = len(numbers) - len(values)
    with_searches = instructions(program, write_input(tmp, "search", numbers),
                                 tmp)
    alone = instructions(program, write_input(tmp, "values", values), tmp)
    return (with_searches - alone) / searches, len(values), searches


def print_table(header, rows):
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for row in rows:
        print("| " + " | ".join(row) + " |")
    print(flush=True)


def chosen(full):
    """The workloads of `full` that BENCH_WORKLOADS names, separated by
    commas, or all where it is not set."""
    if not os.environ.get("BENCH_WORKLOADS"):
        return full
    names = [name.strip() for name in os.environ["BENCH_WORKLOADS"].split(",")]
    unknown = [name for name in names if name not in full]
    if unknown:
        raise SystemExit("BENCH_WORKLOADS: no workload %s; there are %s" %
                         (", ".join(unknown), ", ".join(full)))
    return {name: full[name] for name in names}


def workload_rows(program, floor, tmp, empty_ir, empty_kib):
    """A row for each workload; and name -> (its input's path, bstree's
    write lengths on it)."""
    small = workloads.workloads("small")
    rows = []
    inputs = {}
    for name, numbers in chosen(workloads.workloads("full")).items():
        progress("measuring %s..." % name)
        path = write_input(tmp, name.replace(" ", "-"), numbers)
        small_path = write_input(tmp, name.replace(" ", "-") + "-small",
                                 small[name])
        want = workloads.contract(numbers)
        small_lines = workloads.contract(small[name])["node_lines"]
        ir = (instructions(program, small_path, tmp) - empty_ir) / small_lines
        kib = peak_kib(program, path)
        budget_kib = 4096 + 40 * want["stored"] / 1024
        lengths, writes, written = write_lengths(program, path, tmp)
        with open(lengths, "rb") as f:
            inputs[name] = (path, f.read())
        rows.append([
            name,
            "%d" % written,
            "%d" % want["node_lines"],
            "%d / %d" % (writes, want["flush_points"]),
            "%.0f" % ir,
            "%d (%+d, budget +%.0f)" % (kib, kib - empty_kib, budget_kib),
            "%.3f" % median_seconds(program, path),
            floor_ratio(program, floor, lengths, path, False),
            "–" if name in NO_PIPE else
            floor_ratio(program, floor, lengths, path, True),
        ])
    return rows, inputs


def main():
    program = os.path.abspath(sys.argv[1])
    floor = os.path.abspath(sys.argv[2])
    bases = sys.argv[3].split() if len(sys.argv) > 3 else []
    load_before = load()
    # Built first, on every processor, so that a variant or a commit that
    # does not build ends the run before any timing.
    built = build_variants(program)
    base_programs = {base: build_base(program, base) for base in bases}
    cpu = pin()
    print("pinned to processor %d; load average (1, 5, 15 min) before %s\n"
          % (cpu, load_before), flush=True)
    with tempfile.TemporaryDirectory() as tmp:
        empty = write_input(tmp, "empty", [])
        empty_ir = instructions(program, empty, tmp)
        empty_kib = peak_kib(program, empty)
        rows, inputs = workload_rows(program, floor, tmp, empty_ir, empty_kib)
        print_table(["workload", "output bytes", "node lines",
                     "writes / flush points", "instructions per node line",
                     "peak RSS KiB", "median wall s",
                     "wall / floor, /dev/null", "wall / floor, pipe"], rows)
        progress("measuring searches...")
        search_ir = per_search(program, workloads.workloads("small")["mixed"],
                               tmp)
        progress("measuring chains...")
        chains = {n: per_line(program, list(range(n)), tmp, empty_ir)
                  for n in (100, 400, 1600)}
        print("instructions per node line on chains: " +
              ", ".join("0..%d: %.0f" % (n - 1, ir)
                        for n, ir in chains.items()) +
              " (0..1599 against 0..99: %+.1f%%)" %
              (100 * (chains[1600] / chains[100] - 1)))
        print("instructions per search on mixed (%d values, then %d "
              "searches; less the values alone): %.0f" %
              (*search_ir[1:], search_ir[0]))
        print("empty input: %d instructions, %d KiB peak RSS\n" %
              (empty_ir, empty_kib), flush=True)
        names, techniques = technique_rows(program, built, tmp)
        print("wall(bstree) / wall(bstree with the plain code instead of the "
              "technique), median (pairs, interquartile range):\n")
        print_table(["technique", "output"] + names, techniques)
        for base, built_base in base_programs.items():
            against = base_rows(program, base, built_base, inputs, tmp)
            print("wall(bstree) / wall(bstree of %s), median (pairs, "
                  "interquartile range), to /dev/null; the same bytes and "
                  "write calls:\n" % base)
            print_table(["workload", "against %s" % base], against)
    print("load average (1, 5, 15 min) after: %s" % load())


if __name__ == "__main__":
    main()
