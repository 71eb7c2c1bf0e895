#!/usr/bin/env python3
"""scripts/run-transcript: its merge of the client's log and the module's
journal on scripted looks at both files, what it tells of each log line
(the steps of a run, the window's texts), and its following of a file that
grows, ends in half a line, is emptied by its writer or does not exist yet;
and, as a program, its end without a stop: once the command that started
it is gone, after what the log holds by then; and once nobody reads it,
without a word.

    run_transcript_check.py SOURCE_DIR
"""
import importlib.machinery
import importlib.util
import os
import signal
import subprocess
import sys
import tempfile
import time


def load(path):
    loader = importlib.machinery.SourceFileLoader("run_transcript", path)
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader(loader.name, loader))
    loader.exec_module(module)
    return module


transcript = load(os.path.join(sys.argv[1], "scripts", "run-transcript"))


class Clock:
    """time for the merge: now moves only when it sleeps between looks."""

    def __init__(self):
        self.now = 1000.0

    def time(self):
        return self.now

    def sleep(self, seconds):
        self.now += seconds


transcript.time = Clock()


def log(text, thread="darudazudadu"):
    """A line as the client's console prints it."""
    return "02-01-26 10:00:00.1 [%s] %s" % (thread, text)


LOADED = log("TRACE DarudaZudaduPluginDll.loadDll Module loaded")
QUITTING = log("TRACE DarudaZudaduGui.onTerminationSignal Quitting on signal 2", "0x7f00")
STOPPED = log("TRACE DarudaZudadu.main Run stopped")
SHOWN = log("TRACE DarudaZudaduNotificationPanel.onVpnStatus Shows: Authenticating", "0x7f00")
OTHER = log("TRACE DarudaZudadu.main something else")
BATCH = 'DllReleaseStr\t[{"code": "5", "status": "authenticating"}]'
BATCH_LINE = 'module: status batch [{"code": "5", "status": "authenticating"}]'
# What the transcript tells around the line that loads the module.
AROUND_LOADED = ["step: signature checked", LOADED, "step: module loaded"]
# Looks without news for as long as the module's stop waits for its cause.
WAITED = [{}] * (int(transcript.STOP_WAIT / transcript.POLL) + 2)


class Scripted:
    """Both files as a list of looks, each what each file gained by then.
    The merge reads the log first, which starts the next look."""

    def __init__(self, looks):
        self.looks = looks
        self.current = -1
        this = self

        class Log:
            @staticmethod
            def lines():
                this.current += 1
                return this.look().get("log", [])

        class Journal:
            @staticmethod
            def lines():
                return this.look().get("journal", [])

        self.log, self.journal = Log, Journal

    def look(self):
        return self.looks[self.current] if self.current < len(self.looks) else {}


def merged(looks):
    """The transcript of the looks; the last look is the last one."""
    files = Scripted(looks)
    return list(transcript.in_order(files.log, files.journal, lambda: files.current + 1 >= len(looks) - 1))


MERGES = [
    ("the module's lines wait for the client's \"Module loaded\", however late it comes",
     [{"journal": ["DllStart2", BATCH]}, {"log": [OTHER]}, {"log": [LOADED]}],
     [OTHER] + AROUND_LOADED + ["module: DllStart2", BATCH_LINE]),
    ("within a look, the module's lines go before the client's lines that they caused",
     [{"log": [LOADED]}, {"log": [SHOWN], "journal": [BATCH]}],
     AROUND_LOADED + [BATCH_LINE, SHOWN, "window: Authenticating"]),
    ("a stop asked goes before the module's stop of the same look, the run's end after it",
     [{"log": [LOADED]}, {"log": [QUITTING, STOPPED], "journal": ["DllStop2"]}],
     AROUND_LOADED + [QUITTING, "step: the client stops on SIGINT (Ctrl-C)", "module: DllStop2", STOPPED]),
    ("the client's lines of an earlier look go before the module's lines of a later one",
     [{"log": [LOADED, OTHER]}, {"journal": ["DllStop2"]}],
     AROUND_LOADED + [OTHER, "module: DllStop2"]),
    ("the module's lines of a look go before the client's lines of a later look",
     [{"log": [LOADED]}, {"journal": [BATCH]}, {"log": [QUITTING], "journal": ["DllStop2"]}],
     AROUND_LOADED + [BATCH_LINE, QUITTING, "step: the client stops on SIGINT (Ctrl-C)", "module: DllStop2"]),
    ("the last look lets the module's lines out without the client's \"Module loaded\", in their place",
     [{"log": [OTHER], "journal": ["DllStart2"]}, {"log": [STOPPED]}],
     ["module: DllStart2", OTHER, STOPPED]),
    ("the module's stop waits for the client's line that asked for it, the log's lines keep their order",
     [{"log": [LOADED]}, {"journal": ["DllStop2"]}, {"log": [OTHER]}, {"log": [QUITTING, STOPPED]}, {}],
     AROUND_LOADED + [OTHER, QUITTING, "step: the client stops on SIGINT (Ctrl-C)", "module: DllStop2", STOPPED]),
    ("a stop that no line asked for goes once it has waited, before the lines that came meanwhile",
     [{"log": [LOADED]}, {"journal": ["DllStop2"]}, {"log": [OTHER]}] + WAITED + [{"log": [QUITTING]}],
     AROUND_LOADED + ["module: DllStop2", OTHER, QUITTING, "step: the client stops on SIGINT (Ctrl-C)"]),
    ("a module's line behind a waiting one keeps its place among the client's lines",
     [{"log": [LOADED]}, {"journal": ["DllStop2"]}, {"log": [OTHER]}, {"journal": [BATCH]}] + WAITED,
     AROUND_LOADED + ["module: DllStop2", OTHER, BATCH_LINE]),
    ("a stop asked in an earlier look lets the module's stop out at once",
     [{"log": [LOADED, QUITTING]}, {"journal": ["DllStop2"]}, {"log": [STOPPED]}],
     AROUND_LOADED + [QUITTING, "step: the client stops on SIGINT (Ctrl-C)", "module: DllStop2", STOPPED]),
    ("calls that show nothing are left out, the others keep their order",
     [{"log": [LOADED], "journal": ["DllCreatePluginFrontal", "DllStart2", "DllGetErrors2", "DllReleaseStr\tnot json",
                                    'DllReleaseStr\t{"code": "5"}', BATCH, "DllStop2"]}],
     AROUND_LOADED + ["module: DllStart2", BATCH_LINE, "module: DllStop2"]),
    ("a line that does not start as the console writes goes with the line before it",
     [{"log": [LOADED, "  its second line"], "journal": ["DllStart2"]}],
     ["step: signature checked", LOADED, "  its second line", "step: module loaded", "module: DllStart2"]),
]

# Log lines of runs, and what the transcript prints for them: the steps that
# the user does not see, the window's texts, the signals.
DOWNLOAD = "TRACE DownloadManager.downloadFileTo /files/module.zip -> /h/.Nuvora//Plugin/module.zip"
CURL = log("TRACE DarudaZudadu.main Curl version: libcurl/7.88.1")
ANSWERED = log("TRACE DarudaZudadu.main Mediation answered: plugindll")
NARRATIONS = [
    ("a run that downloads its module",
     [CURL, ANSWERED, log(DOWNLOAD), log("TRACE DownloadManager.downloadFileTo /certs/ca.pem -> /h/ca.pem"),
      log("TRACE DarudaZudaduPluginDll.loadDll Load macosx module"),
      log("TRACE DarudaZudaduPluginDll.loadDll Dropped 0 other entries of the module's archive"), LOADED],
     [CURL, ANSWERED, "step: mediation answered", log(DOWNLOAD),
      log("TRACE DownloadManager.downloadFileTo /certs/ca.pem -> /h/ca.pem"), "step: module downloaded",
      log("TRACE DarudaZudaduPluginDll.loadDll Load macosx module"),
      log("TRACE DarudaZudaduPluginDll.loadDll Dropped 0 other entries of the module's archive")] + AROUND_LOADED),
    ("a run whose module is in the store already, after a run that downloaded",
     [ANSWERED, log(DOWNLOAD), CURL, ANSWERED,
      log("TRACE DarudaZudaduPluginDll.downloadDll m and m.sig are already present."),
      log("TRACE DarudaZudaduPluginDll.loadDll Load macosx module")],
     [ANSWERED, "step: mediation answered", log(DOWNLOAD), CURL, ANSWERED, "step: mediation answered",
      log("TRACE DarudaZudaduPluginDll.downloadDll m and m.sig are already present."),
      log("TRACE DarudaZudaduPluginDll.loadDll Load macosx module")]),
    ("the mediation's answer goes before the window's text that it causes, however late the download",
     [ANSWERED, log("TRACE DarudaZudaduNotificationPanel.setPluginStatus Shows: Downloading components", "0x7f00"),
      log(DOWNLOAD)],
     [ANSWERED, "step: mediation answered",
      log("TRACE DarudaZudaduNotificationPanel.setPluginStatus Shows: Downloading components", "0x7f00"),
      "window: Downloading components", log(DOWNLOAD)]),
    ("a module whose signature is refused",
     [log("ERROR DarudaZudadu.main Bad component signature")],
     [log("ERROR DarudaZudadu.main Bad component signature"), "step: signature refused"]),
    ("the signals that stop the client",
     [log("TRACE DarudaZudaduGui.onTerminationSignal Quitting on signal %s" % number) for number in (15, 1, 9)],
     [log("TRACE DarudaZudaduGui.onTerminationSignal Quitting on signal 15"), "step: the client stops on SIGTERM",
      log("TRACE DarudaZudaduGui.onTerminationSignal Quitting on signal 1"), "step: the client stops on SIGHUP",
      log("TRACE DarudaZudaduGui.onTerminationSignal Quitting on signal 9"), "step: the client stops on signal 9"]),
    ("the window's texts, as the window logs them",
     [log("TRACE DarudaZudaduNotificationPanel.setPluginStatus Shows: Loading…"),
      log("TRACE DarudaZudaduNotificationPanel.onVpnStatus Shows: Tunnel connecté, adresse 192.0.2.10\\n"),
      log("TRACE Elsewhere.onVpnStatus Shows: not the window")],
     [log("TRACE DarudaZudaduNotificationPanel.setPluginStatus Shows: Loading…"), "window: Loading…",
      log("TRACE DarudaZudaduNotificationPanel.onVpnStatus Shows: Tunnel connecté, adresse 192.0.2.10\\n"),
      "window: Tunnel connecté, adresse 192.0.2.10\\n", log("TRACE Elsewhere.onVpnStatus Shows: not the window")]),
]


def follower_cases():
    """(name, read from the end, steps, expected lines after each step); a
    step is a function of the path run before the look."""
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
    ]


# How long a program may take to end, in seconds: only a hang limit.
HANG = 60


def ended(process):
    """Whether the process ends within the hang limit."""
    try:
        process.wait(HANG)
        return True
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        return False


def alive(pid):
    """Whether a process lives (one that has ended and waits to be reaped
    does not count)."""
    try:
        with open("/proc/%d/stat" % pid, encoding="utf-8") as f:
            return f.read().rpartition(")")[2].split()[0] != "Z"
    except FileNotFoundError:
        return False


def wait_until(condition):
    deadline = time.monotonic() + HANG
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)
    return True


def program_ends(reader, directory, expect):
    """The reader as a program: it ends without being stopped."""
    log = os.path.join(directory, "client.log")
    out = os.path.join(directory, "transcript")
    with open(log, "w", encoding="utf-8") as f:
        f.write(OTHER + "\n")
    # Its parent, a shell that ends when its input does.
    parent = subprocess.Popen(["bash", "-c", '"$0" "$1" >"$2" & echo $!; read -r _', reader, log, out],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    pid = int(parent.stdout.readline())
    wait_until(lambda: os.path.exists(out) and os.path.getsize(out) > 0)
    with open(log, "a", encoding="utf-8") as f:
        f.write(STOPPED + "\n")
    parent.stdin.close()
    parent.wait()
    if not wait_until(lambda: not alive(pid)):
        expect("once the command that started it is gone, it ends", "it runs on", "it ends")
        os.kill(pid, signal.SIGKILL)
    with open(out, encoding="utf-8") as f:
        expect("what the log held by then is printed", f.read().splitlines(), [OTHER, STOPPED])

    unread = subprocess.Popen([reader, log], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    unread.stdout.close()
    expect("nobody reads it: it ends", ended(unread), True)
    expect("without a word", (unread.returncode, unread.stderr.read()), (0, b""))


def main():
    failures = []

    def expect(name, got, expected):
        if got != expected:
            failures.append("%s:\n  expected %s\n  got      %s" % (name, expected, got))

    for name, looks, expected in MERGES:
        expect(name, merged(looks), expected)
    for name, lines, expected in NARRATIONS:
        expect(name, merged([{"log": lines}]), expected)
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "followed")
        for name, from_end, steps, expected in follower_cases():
            if os.path.exists(path):
                os.remove(path)
            if from_end:
                open(path, "w", encoding="utf-8").write("old\n")
            follower = transcript.Follower(path, from_end)
            got = []
            for step in steps:
                step(path)
                got.append(follower.lines())
            expect(name, got, expected)
        program_ends(os.path.join(sys.argv[1], "scripts", "run-transcript"), directory, expect)
    for failure in failures:
        print(failure)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
