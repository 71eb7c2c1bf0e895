#!/usr/bin/env python3
"""scripts/ctest-lines: CTest's result lines without their padding, cut to a
terminal's width when the test passed, and every other line (a failure's,
its output, the summary) as it came, byte for byte.

    ctest_lines_check.py SOURCE_DIR
"""
import os
import subprocess
import sys

PASSED = b"  12/1825 Test   #12: base.Suite.AReasonablyLongTestNameThatGoesOn ..........   Passed    0.01 sec"
FAILED = b"  13/1825 Test   #13: base.Suite.AReasonablyLongTestNameThatFails ..........***Failed    0.02 sec"

# The width given (0: none), the lines that CTest prints, the lines that go
# out.
CASES = [
    ("the padding goes", 0, [PASSED, FAILED],
     [b"  12/1825 Test   #12: base.Suite.AReasonablyLongTestNameThatGoesOn  Passed    0.01 sec",
      b"  13/1825 Test   #13: base.Suite.AReasonablyLongTestNameThatFails  ***Failed    0.02 sec"]),
    ("a passed test's line is cut to the width, a failed one's is whole", 60, [PASSED, FAILED],
     ["  12/1825 Test   #12: base.Suite.AReaso…  Passed    0.01 sec".encode(),
      b"  13/1825 Test   #13: base.Suite.AReasonablyLongTestNameThatFails  ***Failed    0.02 sec"]),
    ("a line that fits stays whole", 200, [PASSED],
     [b"  12/1825 Test   #12: base.Suite.AReasonablyLongTestNameThatGoesOn  Passed    0.01 sec"]),
    ("a test's start is cut to the width", 40, [b"    Start   12: base.Suite.AReasonablyLongTestName"],
     ["    Start   12: base.Suite.AReasonablyL…".encode()]),
    ("a failure's output and the summary go as they came", 20,
     [b"[  FAILED  ] Suite.Case .......... (12 ms)", b"\xff\xfe not text", b"", b"The following tests FAILED:",
      b"\t 13 - base.Suite.AReasonablyLongTestNameThatFails (Failed)"],
     [b"[  FAILED  ] Suite.Case .......... (12 ms)", b"\xff\xfe not text", b"", b"The following tests FAILED:",
      b"\t 13 - base.Suite.AReasonablyLongTestNameThatFails (Failed)"]),
]


def main():
    program = os.path.join(sys.argv[1], "scripts", "ctest-lines")
    failures = 0
    for name, width, lines, expected in CASES:
        done = subprocess.run([program, str(width)], input=b"\n".join(lines) + b"\n", stdout=subprocess.PIPE,
                              timeout=30, check=False)
        got = done.stdout.split(b"\n")[:-1]
        if done.returncode != 0 or got != expected:
            print("%s:\n  expected %s\n  got      %s (status %d)" % (name, expected, got, done.returncode))
            failures += 1
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
