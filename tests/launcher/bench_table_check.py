#!/usr/bin/env python3
"""scripts/bench_table.py: the table it prints from the Google Benchmark
JSON outputs of several passes, for times far apart in size and ratios far
from 1; its header, which says what the figures are and how the ratio
reads; the sizes in their units.

    bench_table_check.py SOURCE_DIR
"""
import contextlib
import io
import json
import os
import sys
import tempfile


def run(name, real_time, unit="ns", **extra):
    return dict({"name": name, "run_name": name, "run_type": "iteration", "real_time": real_time,
                 "time_unit": unit}, **extra)


# The runs of the benchmark program's passes, and the rows expected of them
# (operation, size, ours, peer, peer time, ratio).
PASSES = [
    [
        # Ours far faster than its peer: the ratio keeps two significant
        # digits.
        run("ours:Digest/4096", 52.4, "us"),
        run("peer:Digest:openssl dgst/4096", 20000, "us"),
        # A peer under 0.05 ms, in a unit of its own: not "0.0 ms"; and a
        # ratio of times in different units.
        run("ours:Stop/1", 0.203, "ms"),
        run("peer:Stop:curl/1", 22.4, "us"),
        # Sizes stay in their unit.
        run("ours:Memory/1", 1.0, resident_MiB=12.5),
        run("peer:Memory:plain/1", 1.0, resident_MiB=250.0),
        # No peer.
        run("ours:Alone/8", 999.6),
        run("ours:Copy/64", 9.0),
        run("peer:Copy:std::string/64", 3.0),
    ],
    # Each measure is the median of the passes; a failed run does not count.
    [run("ours:Copy/64", 30.0), run("peer:Copy:std::string/64", 100.0)],
    [run("ours:Copy/64", 10.0), run("peer:Copy:std::string/64", 4.0)],
    [run("ours:Copy/64", 0.0, error_occurred=True, error_message="no peer")],
]

TITLE = ["figures: medians over 4 passes of each operation's wall-clock time (memory rows: of its size)"]
HEADER = ["operation", "size", "ours", "peer", "peer time", "ratio ours/peer (below 1: ours faster or smaller)"]
EXPECTED = [
    ["Alone", "8", "1.00 µs", "-", "-", "-"],
    ["Copy", "64", "10.0 ns", "std::string", "4.00 ns", "2.50"],
    ["Digest", "4096", "52.4 µs", "openssl dgst", "20.0 ms", "0.0026"],
    ["Memory", "1", "12.5 MiB", "plain", "250 MiB", "0.050"],
    ["Stop", "1", "203 µs", "curl", "22.4 µs", "9.06"],
]


# Sizes of operations of bench/*.cpp, and the size column of their rows in
# the table's order (by operation, then by size):
# bytes in a binary unit where they make a whole one, a count in its unit,
# one of them in the singular, an engine's tag apart from the operation, an
# operation whose size has no unit.
SIZES = [
    ("File copy (MiB)/100", "100 MiB"),
    ("String copy/8", "8 bytes"),
    ("String copy/4096", "4 KiB"),
    ("String copy/1048576", "1 MiB"),
    ("StringDict insert/100000", "100000 entries"),
    ("client start-up to shown/1", "1"),
    ("regex literal search [pcre2-jit]/1048576", "1 MiB"),
    ("socket_select_poll/1", "1 socket"),
    ("socket_select_poll/1000", "1000 sockets"),
    ("udp_client_roundtrip/1400", "1400 bytes"),
]


def table(directory, passes):
    """The rows that bench_table prints for the passes, split in cells."""
    import bench_table

    paths = []
    for number, runs in enumerate(passes):
        paths.append(os.path.join(directory, "bench-%d.json" % number))
        with open(paths[-1], "w", encoding="utf-8") as f:
            json.dump({"benchmarks": runs}, f)
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):
        bench_table.main(paths)
    return [[cell.strip() for cell in line.split(" | ")] for line in printed.getvalue().splitlines()]


def main():
    # Nothing written into the checkout.
    sys.dont_write_bytecode = True
    sys.path.insert(0, os.path.join(sys.argv[1], "scripts"))
    failed = False
    with tempfile.TemporaryDirectory() as directory:
        rows = table(directory, PASSES)
        sized = table(directory, [[run("ours:" + name, 1.0) for name, _ in SIZES]])
    for what, expected, got in [("table", [TITLE, HEADER] + EXPECTED, rows),
                                ("sizes", [(name.rpartition("/")[0], shown) for name, shown in SIZES],
                                 [tuple(row[:2]) for row in sized[2:]])]:
        if got != expected:
            print("%s expected:\n%s\ngot:\n%s" % (what, "\n".join(map(str, expected)), "\n".join(map(str, got))))
            failed = True
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
