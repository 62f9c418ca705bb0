"""The benchmark's workloads: their inputs, generated with fixed seeds, and
what the output contract says about them."""

import random

SEED = 20261220


def random_inserts(count, rng):
    return [rng.randint(0, 999999) for _ in range(count)]


def mixed(inserts, searches, rng):
    """`inserts` random values, then `searches` searches, half of which hit."""
    values = random_inserts(inserts, rng)
    stored = set(values)
    queries = []
    for i in range(searches):
        if i % 2 == 0:
            queries.append(-rng.choice(values))
        else:
            miss = rng.randint(0, 999999)
            while miss in stored:
                miss = rng.randint(0, 999999)
            queries.append(-miss)
    return values + queries


def workloads(scale):
    """name -> list of numbers. `scale` is "full" for the timed runs and
    "small" for the instruction counts, which run under valgrind."""
    rng = random.Random(SEED)
    full = scale == "full"
    shapes = {
        "random": random_inserts(2000 if full else 500, rng),
        "ascending": list(range(400 if full else 200)),
        "mixed": mixed(1500 if full else 400, 200000 if full else 20000, rng),
    }
    # Drawn after the others, which stay as they were.
    return {
        "random 1000": random_inserts(1000 if full else 250, rng),
        **shapes,
        "chain 0..2999": list(range(3000 if full else 300)),
    }


def as_input(numbers):
    return "".join("%d\n" % n for n in numbers).encode()


def contract(numbers):
    """Node lines, stored values and flush points the dialogue must produce:
    an end-of-line per greeting line, per heading, per node line, per search
    report and at the end, and a flush before each of the reads."""
    size = node_lines = searches = 0
    for n in numbers:
        if n >= 0:
            size += 1
            node_lines += size
        else:
            searches += 1
    inserts = size
    end_of_lines = 2 + inserts + node_lines + searches + 1
    reads = len(numbers) + 1
    return {"node_lines": node_lines, "stored": size,
            "flush_points": end_of_lines + reads}
