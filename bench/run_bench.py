#!/usr/bin/env python3
"""Runs bstree on each workload and prints a table of output size, write
system calls against the contract's flush points, instructions per node line,
peak memory and wall time.

Usage: run_bench.py PATH_TO_BSTREE

The write counts come from strace, which slows each system call down, so a
run takes some minutes."""

import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

import workloads

RUNS = 5


def run_to_null(program, data_path, prefix=()):
    with open(data_path, "rb") as stdin, open(os.devnull, "wb") as null:
        subprocess.run([*prefix, program], stdin=stdin, stdout=null,
                       stderr=subprocess.PIPE, check=True)


def output_bytes(program, data_path):
    with open(data_path, "rb") as stdin:
        child = subprocess.Popen([program], stdin=stdin,
                                 stdout=subprocess.PIPE)
        total = 0
        while chunk := child.stdout.read(1 << 20):
            total += len(chunk)
        child.wait()
    return total


def write_calls(program, data_path, tmp):
    report = os.path.join(tmp, "strace.txt")
    run_to_null(program, data_path, ("strace", "-c", "-f", "-o", report))
    calls = 0
    with open(report) as f:
        for line in f:
            fields = line.split()
            if fields and fields[-1] in ("write", "writev"):
                calls += int(fields[3])
    return calls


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


def main():
    program = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as tmp:
        empty = write_input(tmp, "empty", [])
        empty_ir = instructions(program, empty, tmp)
        empty_kib = peak_kib(program, empty)
        small = workloads.workloads("small")
        rows = []
        for name, numbers in workloads.workloads("full").items():
            print("measuring %s..." % name, file=sys.stderr, flush=True)
            path = write_input(tmp, name, numbers)
            small_path = write_input(tmp, name + "-small", small[name])
            want = workloads.contract(numbers)
            small_lines = workloads.contract(small[name])["node_lines"]
            ir = (instructions(program, small_path, tmp) - empty_ir) \
                / small_lines
            kib = peak_kib(program, path)
            budget_kib = 4096 + 40 * want["stored"] / 1024
            rows.append([
                name,
                "%d" % output_bytes(program, path),
                "%d" % want["node_lines"],
                "%d / %d" % (write_calls(program, path, tmp),
                             want["flush_points"]),
                "%.0f" % ir,
                "%d (+%d, budget +%.0f)" % (kib, kib - empty_kib, budget_kib),
                "%.3f" % median_seconds(program, path),
            ])
    header = ["workload", "output bytes", "node lines",
              "writes / flush points", "instructions per node line",
              "peak RSS KiB", "median wall s"]
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for row in rows:
        print("| " + " | ".join(row) + " |")
    print("\nempty input: %d instructions, %d KiB peak RSS" %
          (empty_ir, empty_kib))


if __name__ == "__main__":
    main()
