#!/usr/bin/env python3
"""scripts/bench at its edges, in a checkout of its own: its scripts, with a
stand-in for the installation, for cmake and for the benchmark program,
which answers as Google Benchmark does and journals each start. What the
command prints on each stream, its status, and how often it starts the
program: once for what the program answers without running anything (its
usage after what the script adds, its list), never a pass for a filter
that matches nothing, five passes with the machine's description once for
a run; the table alone on standard output.

    bench_script_check.py SOURCE_DIR
"""
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile

# The stand-in for build/release/bench/z2bench: two benchmarks, the
# library's answers to --help and --benchmark_list_tests, its line for a
# filter that matches nothing, its description of the machine on standard
# error unless --z2_no_context, its rows on standard output and its JSON
# output file.
PROGRAM = r'''#!/usr/bin/env python3
import json, os, re, sys
arguments = sys.argv[1:]
with open(os.path.join(os.path.dirname(__file__), "starts"), "a") as journal:
    journal.write(" ".join(arguments) + "\n")
if "--help" in arguments:
    print("benchmark [--benchmark_list_tests={true|false}]\n          [--benchmark_filter=<regex>]")
    sys.exit(0)
flags = {}
for argument in arguments:
    name, _, value = argument.partition("=")
    flags[name] = value if value else "true"
pattern = flags.get("--benchmark_filter", ".")
names = [name for name in ("ours:Copy/64", "peer:Copy:std::string/64") if re.search(pattern, name)]
if not names:
    sys.stderr.write("Failed to match any benchmarks against regex: %s\n" % pattern)
    sys.exit(0)
if flags.get("--benchmark_list_tests", "false") not in ("false", "0"):
    print("\n".join(names))
    sys.exit(0)
if "--z2_no_context" not in arguments:
    sys.stderr.write("Running z2bench\n***WARNING*** Library was built as DEBUG. Timings may be affected.\n")
runs = [{"name": name, "run_name": name, "run_type": "iteration", "real_time": 10.0 if name.startswith("ours") else 4.0,
         "time_unit": "ns"} for name in names]
for run in runs:
    print("%s %g ns" % (run["name"], run["real_time"]))
with open(flags["--benchmark_out"], "w") as out:
    json.dump({"benchmarks": runs}, out)
'''

# What the installation and the build print on standard output (and the
# real scripts/configure-tree, on standard error, as it configures).
INSTALL_DEPS = "#!/bin/sh\necho 'installing: unzip'\n"
CMAKE = "#!/bin/sh\ncase $1 in --build) echo '[0/2] Re-checking globbed directories...'; echo 'ninja: no work to do.' ;; esac\n"

BUILD_LINES = ["installing: unzip",
               "configuring build/release: about half a minute the first time, a minute or more on a busy machine",
               "[0/2] Re-checking globbed directories...", "ninja: no work to do."]
CONTEXT = "***WARNING*** Library was built as DEBUG. Timings may be affected."
USAGE = "benchmark [--benchmark_list_tests={true|false}]\n          [--benchmark_filter=<regex>]\n"
LIST = "ours:Copy/64\npeer:Copy:std::string/64\n"
TABLE = ("figures: medians over 5 passes of each operation's wall-clock time (memory rows: of its size)\n"
         "operation | size | ours    | peer        | peer time | ratio ours/peer (below 1: ours faster or smaller)\n"
         "Copy      | 64   | 10.0 ns | std::string | 4.00 ns   | 2.50\n")

# What the script's --help says of its own before the program's usage: its
# passes, the median, where the table and the rest go.
SCRIPT_USAGE_SAYS = ["usage: scripts/bench [OPTION...]", "5 times (passes)", "median over the passes",
                     "wall-clock time", "standard output", "standard error", "own usage follows"]

# Arguments; status; standard output; the last line of standard error;
# the program's starts: those that answer at once, then the passes.
CASES = [
    (["--help"], 0, USAGE, "ninja: no work to do.", 1, 0),
    (["--benchmark_filter=Copy", "--benchmark_list_tests"], 0, LIST, "ninja: no work to do.", 1, 0),
    (["--benchmark_list_tests=1"], 0, LIST, "ninja: no work to do.", 1, 0),
    (["--benchmark_filter=NoSuch"], 2, "", "Failed to match any benchmarks against regex: NoSuch", 1, 0),
    (["--benchmark_filter=Copy"], 0, TABLE, None, 1, 5),
    (["--benchmark_list_tests=false"], 0, TABLE, None, 1, 5),
]


def executable(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    os.chmod(path, stat.S_IRWXU)


def checkout(source, folder):
    """A checkout with the real scripts/bench and its table, and stand-ins
    for the rest; returns the environment to run it in."""
    scripts = os.path.join(folder, "scripts")
    bench = os.path.join(folder, "build", "release", "bench")
    tools = os.path.join(folder, "tools")
    for made in (scripts, bench, tools):
        os.makedirs(made)
    for name in ("bench", "bench_table.py", "build-jobs", "configure-tree"):
        shutil.copy2(os.path.join(source, "scripts", name), scripts)
    executable(os.path.join(scripts, "install-deps"), INSTALL_DEPS)
    executable(os.path.join(tools, "cmake"), CMAKE)
    executable(os.path.join(bench, "z2bench"), PROGRAM)
    environment = dict(os.environ, PATH=tools + os.pathsep + os.environ["PATH"], PYTHONDONTWRITEBYTECODE="1")
    return environment


def starts(folder):
    """The program's starts: (those without a pass, the passes)."""
    path = os.path.join(folder, "build", "release", "bench", "starts")
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    passes = sum(1 for line in lines if "--benchmark_out=" in line)
    return len(lines) - passes, passes


def main():
    failures = []
    for arguments, status, out, last_error, answers, passes in CASES:
        name = "scripts/bench %s" % " ".join(arguments)
        with tempfile.TemporaryDirectory() as folder:
            environment = checkout(sys.argv[1], folder)
            done = subprocess.run([os.path.join(folder, "scripts", "bench")] + arguments, env=environment,
                                  stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=30)
            errors = done.stderr.splitlines()
            found = []
            if done.returncode != status:
                found.append("status %d, not %d" % (done.returncode, status))
            printed = done.stdout
            if "--help" in arguments:
                # Unfolded, since the script's text is laid out for a terminal.
                told = " ".join(printed[:-len(USAGE)].split())
                missing = [said for said in SCRIPT_USAGE_SAYS if said not in told]
                if not printed.startswith("usage: scripts/bench") or missing:
                    found.append("the script's usage does not say %s" % missing)
                printed = printed[-len(USAGE):]
            if printed != out:
                found.append("standard output:\n%s" % done.stdout)
            if errors[:len(BUILD_LINES)] != BUILD_LINES:
                found.append("the installation and the build are not first on standard error")
            if last_error is not None and errors[-1:] != [last_error]:
                found.append("standard error does not end with \"%s\"" % last_error)
            if passes and errors.count(CONTEXT) != 1:
                found.append("the machine's description shows %d times" % errors.count(CONTEXT))
            if "Traceback (most recent call last):" in errors:
                found.append("a traceback")
            if starts(folder) != (answers, passes):
                found.append("the program started %s times (answers, passes), not %s" %
                             (starts(folder), (answers, passes)))
            if found:
                failures.append("%s:\n  %s\n--- standard error:\n%s" % (name, "\n  ".join(found), done.stderr))
    for failure in failures:
        print("FAILED: " + failure)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
