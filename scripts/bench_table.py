#!/usr/bin/env python3
"""Prints Google Benchmark JSON output as one table: operation, size (in its
unit, where the operation's size has one), ours, peer, ratio (ours / peer;
below 1 means ours is faster, or smaller for a memory size), under a header
that says what the figures are (medians of wall-clock time over the passes)
and how the ratio reads. An operation with several peers gets one row per
peer.

    bench_table.py OUTPUT...

Each measure is the median of the runs that the outputs hold of it (the
passes of scripts/bench, or the repetitions of one run); a run that failed
does not count."""
import json
import math
import re
import statistics
import sys

# Google Benchmark's time units in seconds, and the units of the table.
TIME_UNITS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
SHOWN_UNITS = [("s", 1.0), ("ms", 1e-3), ("µs", 1e-6), ("ns", 1e-9)]

# What the size of an operation (its benchmark's argument, in bench/*.cpp)
# counts, where it counts something; a regular expression's workload goes
# without the engine's tag ("[pcre2]"). Other sizes are shown bare: 1 is one
# run of the operation.
SIZE_UNITS = {
    "bytes": [
        "+ chain of 3 Strings and 2 literals", "+ chain of 5 parts", "Base64 decode", "Base64 encode",
        "CONNECT preamble, a byte per arrival", "CRC-32", "JSON parse+reader", "MD5 of a file",
        "MemoryBlockPool create+release", "SHA-256 of a file", "SignedDll hashFile", "String append",
        "String compare", "String copy", "String find", "String find, needle at the end",
        "String find, needle at the end (memmem)", "String substr", "TLS transfer in memory", "Uri decode",
        "Uri encode", "regex address search", "regex literal search", "regex percent search", "socket_echo",
        "socket_transfer", "tls_layer_client_receive", "tls_layer_round_trip", "tls_layer_server_send",
        "tls_layer_server_send_to_SSL_read", "udp_client_roundtrip", "udp_server_roundtrip", "udp_virtual_send",
        "xml_parse", "xml_parse_vs_libxml2",
    ],
    "MiB": [
        "File copy (MiB)", "client computeFileMd5 (MiB)", "client module download (MiB)",
        "client stop to end of run, unpacking (MiB)", "curl HTTPS download (MiB)",
    ],
    "entries": [
        "Array add", "Array iterate", "StringDict insert", "StringDict lookup", "tunnel status batch",
        "unpack alternating branches (entries)",
        "unpack alternating branches, bad last entry, and remove it (entries)",
        "unpack alternating branches, resident memory (MiB)",
        "unpack deepest archive, bad last entry, and remove it (entries)",
        "unpack deepest archive, resident memory (MiB)",
    ],
    "files": ["File recursive list (files)"],
    "lines": ["Console lines to a file, 1 thread", "Console lines to a file, 4 threads", "io readLine header",
              "io read to CRLFCRLF header"],
    "requests": ["curl small GETs", "curl small GETs on fresh handles"],
    "pairs": ["Fifo push+pop pairs, 2 threads", "Mutex lock+unlock", "PrioFifo push+pop pairs, 2 threads"],
    "numbers": ["toString(unsigned) x1000", "toUint32 x1000"],
    "URLs": ["Uri parse", "regex uri"],
    "sockets": ["socket_select_poll"],
    "bits": ["RSA-2048 verify"],
}
SIZE_UNIT = {operation: unit for unit, operations in SIZE_UNITS.items() for operation in operations}


def significant(value, digits=3):
    """The value with at least that many significant digits, without an
    exponent: 22.4, 1.23, 0.00262, 4120."""
    if value == 0 or not math.isfinite(value):
        return "%g" % value
    decimals = max(0, digits - 1 - math.floor(math.log10(abs(value))))
    return "%.*f" % (decimals, value)


def amount(value, unit):
    """A time in the unit that gives it a whole part (22.4 µs rather than
    0.0 ms), or a size as it is."""
    if unit not in TIME_UNITS:
        return "%s %s" % (significant(value), unit)
    # Rounded first, so that 999.6 ns shows as 1.00 µs.
    seconds = float("%.3g" % (value * TIME_UNITS[unit]))
    for shown, scale in SHOWN_UNITS:
        if abs(seconds) >= scale or scale == SHOWN_UNITS[-1][1]:
            return "%s %s" % (significant(seconds / scale), shown)


def shown_size(operation, value):
    """The size in its operation's unit: bytes in KiB or MiB where they make
    a whole number of them (4 KiB, 1400 bytes)."""
    unit = SIZE_UNIT.get(re.sub(r" \[[^]]*\]$", "", operation))
    if unit is None or not value.isdigit():
        return value
    number = int(value)
    if unit == "bytes":
        for binary, scale in (("MiB", 1 << 20), ("KiB", 1 << 10)):
            if number >= scale and number % scale == 0:
                return "%d %s" % (number // scale, binary)
    if number == 1 and unit.endswith("s"):
        unit = unit[:-1]
    return "%d %s" % (number, unit)


def in_seconds(value, unit):
    """A time in seconds (each benchmark may have its own unit); a size as
    it is."""
    return value * TIME_UNITS.get(unit, 1.0)


def ratio(value):
    """Two decimals, and at least two significant digits: 9.06, 0.85,
    0.0026."""
    if value == 0 or not math.isfinite(value):
        return "%g" % value
    decimals = max(2, 1 - math.floor(math.log10(abs(value))))
    return "%.*f" % (decimals, value)


def measure(run):
    """The run's time, or its memory size for a run that reports one."""
    for counter in ("resident_MiB", "private_MiB"):
        if counter in run:
            return run[counter], "MiB"
    return run["real_time"], run["time_unit"]


def medians(paths):
    """{run name: (median, unit)} of the single runs in the outputs."""
    measures = {}
    for path in paths:
        with open(path) as f:
            runs = json.load(f)["benchmarks"]
        for run in runs:
            if run.get("run_type", "iteration") != "iteration" or run.get("error_occurred"):
                continue
            measures.setdefault(run.get("run_name", run["name"]), []).append(measure(run))
    result = {}
    for name, values in measures.items():
        unit = values[0][1]
        result[name] = (statistics.median(value for value, _ in values), unit)
    return result


def main(paths):
    ours, peers = {}, {}
    for run_name, measured in medians(paths).items():
        name, _, size = run_name.partition("/")
        size = size.split("/")[0]
        kind, _, rest = name.partition(":")
        if kind == "ours":
            ours[(rest, size)] = measured
        elif kind == "peer":
            operation, _, peer = rest.partition(":")
            peers.setdefault((operation, size), {})[peer] = measured
    rows = [("operation", "size", "ours", "peer", "peer time", "ratio ours/peer (below 1: ours faster or smaller)")]
    for key in sorted(ours, key=lambda k: (k[0], int(k[1]) if k[1].isdigit() else 0)):
        o_time, unit = ours[key]
        shown = (key[0], shown_size(*key), amount(o_time, unit))
        if key in peers:
            for peer, (p_time, p_unit) in sorted(peers[key].items()):
                rows.append(shown + (peer, amount(p_time, p_unit),
                                     ratio(in_seconds(o_time, unit) / in_seconds(p_time, p_unit))))
        else:
            rows.append(shown + ("-", "-", "-"))
    widths = [max(len(r[i]) for r in rows) for i in range(len(rows[0]))]
    print("figures: medians over %d passes of each operation's wall-clock time (memory rows: of its size)"
          % len(paths))
    for row in rows:
        print(" | ".join(c.ljust(w) for c, w in zip(row, widths)).rstrip())


if __name__ == "__main__":
    main(sys.argv[1:])
