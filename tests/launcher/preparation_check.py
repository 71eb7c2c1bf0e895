#!/usr/bin/env python3
"""What scripts/run, scripts/test and scripts/bench do before they build,
on a second start: scripts/configure-tree runs CMake only when the tree's
cache lacks the options asked for, and says so first on standard error,
and scripts/install-deps looks at the packages and locales again only when
the machine's package database or locales, or the script, changed since it
last found nothing missing. And where scripts/test prints what: the
configuration and the build on standard error, as scripts/run does, the
tests' lines alone on standard output. In a checkout of the test's own,
with stand-ins for cmake, dpkg-query, locale, apt-get, sudo, localedef,
xvfb-run and ctest that journal their calls.

    preparation_check.py SOURCE_DIR
"""
import os
import shutil
import stat
import subprocess
import sys
import tempfile

# cmake -S . -B TREE -G Ninja -DNAME=VALUE...: a cache of those values and
# a build.ninja, as CMake leaves them; cmake --build: one line of the build
# on standard output, as Ninja prints it.
CMAKE = r'''#!/usr/bin/env python3
import os, sys
arguments = sys.argv[1:]
with open(os.environ["CALLS"], "a") as calls:
    calls.write("cmake " + " ".join(arguments) + "\n")
if arguments[0] == "--build":
    print("[1/1] Linking CXX executable stand-in")
    sys.exit(0)
tree = arguments[arguments.index("-B") + 1]
os.makedirs(tree, exist_ok=True)
with open(os.path.join(tree, "CMakeCache.txt"), "w") as cache:
    cache.write("# This is the CMakeCache file.\nCMAKE_GENERATOR:INTERNAL=%s\n" % arguments[arguments.index("-G") + 1])
    for argument in arguments:
        if argument.startswith("-D"):
            name, _, value = argument[2:].partition("=")
            cache.write("%s:STRING=%s\n" % (name, value))
open(os.path.join(tree, "build.ninja"), "w").close()
'''

# dpkg-query -W -f=FORMAT PACKAGE...: every package installed but those in
# $MISSING; locale -a: the client's locales; the rest journal their call.
DPKG_QUERY = r'''#!/bin/sh
echo "dpkg-query" >>"$CALLS"
shift 2
for package in "$@"; do
  case " $MISSING " in *" $package "*) ;; *) echo "$package install ok installed" ;; esac
done
'''
LOCALE = "#!/bin/sh\necho locale >>\"$CALLS\"\nprintf 'C\\nC.utf8\\nen_US.utf8\\nfr_FR.utf8\\nde_DE.utf8\\nes_ES.utf8\\n'\n"
RECORDED = "#!/bin/sh\necho \"%s $*\" >>\"$CALLS\"\n"
# xvfb-run -a COMMAND...: the command; ctest: its summary line.
XVFB_RUN = "#!/bin/sh\nshift\nexec \"$@\"\n"
CTEST = "#!/bin/sh\necho ctest >>\"$CALLS\"\necho '100% tests passed, 0 tests failed out of 1'\n"

OPTIONS = ["-DCMAKE_BUILD_TYPE=Release", "-DZ2_TESTS=ON"]

# (what, the command's arguments after the script, environment additions,
# a step before it, its status, the calls it makes).
CASES = [
    ("a tree never configured", ["configure-tree", "build/t"] + OPTIONS, {}, None, 0,
     ["cmake -S . -B build/t -G Ninja " + " ".join(OPTIONS)]),
    ("the same options again", ["configure-tree", "build/t"] + OPTIONS, {}, None, 0, []),
    ("fewer options than the cache holds", ["configure-tree", "build/t", "-DZ2_TESTS=ON"], {}, None, 0, []),
    ("an option of another value", ["configure-tree", "build/t", "-DCMAKE_BUILD_TYPE=Debug"], {}, None, 0,
     ["cmake -S . -B build/t -G Ninja -DCMAKE_BUILD_TYPE=Debug"]),
    ("an option that the cache lacks", ["configure-tree", "build/t", "-DZ2_BENCH=ON"], {}, None, 0,
     ["cmake -S . -B build/t -G Ninja -DZ2_BENCH=ON"]),
    ("a tree without its build.ninja", ["configure-tree", "build/t", "-DZ2_BENCH=ON"], {},
     lambda root: os.remove(os.path.join(root, "build/t/build.ninja")), 0,
     ["cmake -S . -B build/t -G Ninja -DZ2_BENCH=ON"]),
    ("a word that is no option", ["configure-tree", "build/t", "Release"], {}, None, 2, []),
    ("the first check finds nothing missing", ["install-deps"], {}, None, 0, ["dpkg-query", "locale"]),
    ("the second looks at nothing", ["install-deps"], {}, None, 0, []),
    ("another variant looks again", ["install-deps", "--bench"], {}, None, 0, ["dpkg-query", "locale"]),
    ("a missing package is installed, and the next start looks again", ["install-deps", "--fuzz"],
     {"MISSING": "clang"}, None, 0,
     ["dpkg-query", "locale", "apt-get update -q", "apt-get install -y -q --no-install-recommends clang"]),
    ("so it does", ["install-deps", "--fuzz"], {}, None, 0, ["dpkg-query", "locale"]),
]


def executable(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    os.chmod(path, stat.S_IRWXU)


def main():
    failures = []
    with tempfile.TemporaryDirectory() as root:
        scripts, tools = os.path.join(root, "scripts"), os.path.join(root, "tools")
        os.makedirs(scripts)
        os.makedirs(tools)
        for name in ("configure-tree", "install-deps", "test", "build-jobs", "ctest-lines"):
            shutil.copy2(os.path.join(sys.argv[1], "scripts", name), scripts)
        executable(os.path.join(tools, "cmake"), CMAKE)
        executable(os.path.join(tools, "xvfb-run"), XVFB_RUN)
        executable(os.path.join(tools, "ctest"), CTEST)
        executable(os.path.join(tools, "dpkg-query"), DPKG_QUERY)
        executable(os.path.join(tools, "locale"), LOCALE)
        for name in ("apt-get", "localedef"):
            executable(os.path.join(tools, name), RECORDED % name)
        # As a user that is not root: sudo runs the command it is given.
        executable(os.path.join(tools, "sudo"), "#!/bin/sh\nexec \"$@\"\n")
        calls = os.path.join(root, "calls")
        for what, arguments, added, before, status, expected in CASES:
            if before is not None:
                before(root)
            open(calls, "w").close()
            environment = dict(os.environ, PATH=tools + os.pathsep + os.environ["PATH"], CALLS=calls, **added)
            done = subprocess.run([os.path.join(scripts, arguments[0])] + arguments[1:], cwd=root, env=environment,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  text=True, timeout=60, check=False)
            with open(calls, encoding="utf-8") as f:
                made = f.read().splitlines()
            if done.returncode != status or made != expected or done.stdout:
                failures.append("%s: status %d, calls %s, standard output %r\n  expected status %d, calls %s\n%s"
                                % (what, done.returncode, made, done.stdout, status, expected, done.stderr))
            # A configuration says so before CMake's lines; nothing else does.
            configures = any(call.startswith("cmake -S ") for call in made)
            if done.stderr.startswith("configuring build/t: ") != configures:
                failures.append("%s: %s on standard error: %r" % (what, "configures" if configures else "configures not",
                                                                  done.stderr))
        # scripts/test in a fresh checkout: its packages are in, its tree is
        # configured and built, its tests run.
        open(calls, "w").close()
        environment = dict(os.environ, PATH=tools + os.pathsep + os.environ["PATH"], CALLS=calls, Z2_JOBS="3")
        done = subprocess.run([os.path.join(scripts, "test")], cwd=root, env=environment, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60, check=False)
        printed = (done.returncode, done.stdout, done.stderr.splitlines()[-3:])
        expected = (0, "100% tests passed, 0 tests failed out of 1\n",
                    ["configuring build/test: about half a minute the first time, a minute or more on a busy machine",
                     "building build/test with 3 jobs", "[1/1] Linking CXX executable stand-in"])
        if printed != expected:
            failures.append("scripts/test: status, standard output and the last lines of standard error are\n"
                            "  %s\n  expected %s" % (printed, expected))
    for failure in failures:
        print("FAILED: " + failure)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
