#!/usr/bin/env python3
"""Prints Google Benchmark JSON output as one table: operation, size, ours,
peer, ratio (ours / peer; below 1 means ours is faster). An operation with
several peers gets one row per peer."""
import json
import sys


def measure(run):
    """The run's time, or its memory size for a run that reports one."""
    for counter in ("resident_MiB", "private_MiB"):
        if counter in run:
            return run[counter], "MiB"
    return run["real_time"], run["time_unit"]


def main(path):
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    ours, peers = {}, {}
    # With repetitions, the median (listed after the single runs) wins.
    for run in sorted(runs, key=lambda r: r.get("run_type") == "aggregate"):
        if run.get("run_type") == "aggregate" and run.get("aggregate_name") != "median":
            continue
        name, _, size = run.get("run_name", run["name"]).partition("/")
        size = size.split("/")[0]
        kind, _, rest = name.partition(":")
        if kind == "ours":
            ours[(rest, size)] = measure(run)
        elif kind == "peer":
            operation, _, peer = rest.partition(":")
            peers.setdefault((operation, size), {})[peer] = measure(run)
    rows = [("operation", "size", "ours", "peer", "peer time", "ratio")]
    for key in sorted(ours, key=lambda k: (k[0], int(k[1]) if k[1].isdigit() else 0)):
        o_time, unit = ours[key]
        if key in peers:
            for peer, (p_time, p_unit) in sorted(peers[key].items()):
                rows.append((key[0], key[1], f"{o_time:.1f} {unit}", peer,
                             f"{p_time:.1f} {p_unit}", f"{o_time / p_time:.2f}"))
        else:
            rows.append((key[0], key[1], f"{o_time:.1f} {unit}", "-", "-", "-"))
    widths = [max(len(r[i]) for r in rows) for i in range(len(rows[0]))]
    for row in rows:
        print(" | ".join(c.ljust(w) for c, w in zip(row, widths)))


if __name__ == "__main__":
    main(sys.argv[1])
