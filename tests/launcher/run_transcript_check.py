#!/usr/bin/env python3
"""scripts/run-transcript: its merge of the client's log and the module's
journal, on scripted looks at both files under a clock of the test's own,
and its following of a file that grows, ends in half a line, is emptied by
its writer or does not exist yet.

    run_transcript_check.py SOURCE_DIR
"""
import contextlib
import importlib.machinery
import importlib.util
import io
import os
import sys
import tempfile
import time


def load(path):
    loader = importlib.machinery.SourceFileLoader("run_transcript", path)
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader(loader.name, loader))
    loader.exec_module(module)
    return module


transcript = load(os.path.join(sys.argv[1], "scripts", "run-transcript"))

# The first look at the files happens at START; each later one a poll later.
START = time.mktime((2026, 1, 2, 10, 0, 0, 0, 0, -1))


def log_line(milliseconds, text):
    """A line as the client's console prints it, stamped that long after START."""
    seconds, rest = divmod(milliseconds, 1000)
    date = time.strftime("%d-%m-%y %H:%M:%S", time.localtime(START + seconds))
    return "%s.%d [darudazudadu] TRACE %s" % (date, rest, text)


class Clock:
    """time for the merge: now moves only when it sleeps."""

    mktime = staticmethod(time.mktime)

    def __init__(self):
        self.now = START

    def time(self):
        return self.now

    def sleep(self, seconds):
        self.now += seconds


class Scripted:
    """Both files as a list of looks: each look, what each file gained. The
    merge looks at the journal first, which starts the next look."""

    def __init__(self, looks):
        self.looks = looks
        self.current = -1
        this = self

        class Journal:
            @staticmethod
            def lines():
                this.current += 1
                return this.look().get("journal", [])

        class Log:
            @staticmethod
            def lines():
                return this.look().get("log", [])

        self.journal, self.log = Journal, Log

    def look(self):
        return self.looks[self.current] if self.current < len(self.looks) else {}


def merged(looks, stop_at):
    """What the merge prints, journal lines as "module: ..."."""
    files = Scripted(looks)
    out = io.StringIO()
    saved, transcript.time = transcript.time, Clock()
    try:
        with contextlib.redirect_stdout(out):
            for line in transcript.journal_in_order(files.log, files.journal, lambda: files.current + 1 >= stop_at):
                print("module: " + line, end="")
    finally:
        transcript.time = saved
    return out.getvalue().splitlines()


MERGES = [
    ("a log line printed after the module's call but logged before it goes first",
     [{"journal": ["DllStart2"]}, {"log": [log_line(15, "Module loaded")]}], 40,
     [log_line(15, "Module loaded"), "module: DllStart2"]),
    ("a log line printed after the journal line waited goes after it",
     [{"journal": ["DllStart2"]}, {"log": [log_line(10, "before")]}, {"log": [log_line(400, "after")]}], 40,
     [log_line(10, "before"), "module: DllStart2", log_line(400, "after")]),
    ("log lines alone come as they are read",
     [{"log": [log_line(0, "one")]}, {"log": [log_line(20, "two"), log_line(20, "three")]}], 3,
     [log_line(0, "one"), log_line(20, "two"), log_line(20, "three")]),
    ("a line of a multi-line text goes with the line it belongs to",
     [{"journal": ["DllStart2"], "log": [log_line(100, "first"), "  its second line"]},
      {"log": [log_line(900, "late"), "  and its second line"]}], 60,
     [log_line(100, "first"), "  its second line", "module: DllStart2", log_line(900, "late"),
      "  and its second line"]),
    ("the end lets the held journal lines out at once, in their place",
     [{"journal": ["DllStop2", "DllRelease"], "log": [log_line(-1000, "earlier"), log_line(5000, "later")]}], 1,
     [log_line(-1000, "earlier"), "module: DllStop2", "module: DllRelease", log_line(5000, "later")]),
    ("journal lines keep their order among themselves",
     [{"journal": ["first call"]}, {"journal": ["second call"]}, {"log": [log_line(260, "between")]}], 40,
     ["module: first call", log_line(260, "between"), "module: second call"]),
]


def follower_cases(directory):
    """(name, steps, expected lines after each step); a step is a function
    of the path run before the look."""
    def write(text):
        return lambda path: open(path, "w", encoding="utf-8").write(text)

    def append(text):
        return lambda path: open(path, "a", encoding="utf-8").write(text)

    def nothing(path):
        pass

    return [
        ("a line waits for its end", False, [write("a\nb"), append("\nc\n")], [["a"], ["b", "c"]]),
        ("a file emptied by its writer is read again from its start", False,
         [write("a\nb\n"), write("c\n")], [["a", "b"], ["c"]]),
        ("from the end: what the file held before is skipped", True,
         [nothing, append("new\n")], [[], ["new"]]),
        ("a file that does not exist yet has no lines", False,
         [nothing, write("first\n")], [[], ["first"]]),
    ], os.path.join(directory, "followed")


def main():
    failures = 0
    for name, looks, stop_at, expected in MERGES:
        got = merged(looks, stop_at)
        if got != expected:
            print("%s:\n  expected %s\n  got      %s" % (name, expected, got))
            failures += 1
    with tempfile.TemporaryDirectory() as directory:
        cases, path = follower_cases(directory)
        for name, from_end, steps, expected in cases:
            if os.path.exists(path):
                os.remove(path)
            if from_end:
                open(path, "w", encoding="utf-8").write("old\n")
            follower = transcript.Follower(path, from_end)
            got = []
            for step in steps:
                step(path)
                got.append(follower.lines())
            if got != expected:
                print("%s:\n  expected %s\n  got      %s" % (name, expected, got))
                failures += 1
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
