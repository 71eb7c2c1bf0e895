#!/usr/bin/env bash
# Runs the newcomer's command, scripts/run, as a user does, and checks what
# it prints and what it leaves behind. In two parts:
# options: a command line that asks for no run (--help, an unknown option,
#    a word that is no absolute URL, an unknown language) ends with its
#    status and its text on the right stream, before anything is installed,
#    built or started: stand-ins for the programs of those steps, first on
#    the search path, note any call (and fail, so that nothing starts);
#    the build trees and /tmp stay as they were. The forms it takes
#    (--lang=LANGUAGE, URLs with a user, a port, an IPv6 host) go on to
#    those steps.
# sessions: whole runs.
#  - Without a URL it ends well and its output shows the whole
#    demonstration session: a gateway URL of the scheme the desktop entry
#    registers, the module started (after the client's log line that loaded
#    it), its status reports with the texts the notification window shows,
#    its stop; in English, and with --lang in another language. Meanwhile another "client" writes lines into the log file
#    that all clients share: none of them may reach the transcript, which
#    holds the demonstration client's lines alone.
#  - With a URL it reports a run that ends in a connection error, and ends
#    at once on SIGTERM or Ctrl-C while its client runs.
# Every way out leaves /tmp as it was: no folder of the run or of xvfb-run,
# no X server socket, lock or auth file, no lock file of the client. The
# client of a URL keeps the user's environment: its lock goes to the user's
# runtime folder when there is one, else to the user's own folder in /tmp,
# which may stay (empty) as the user's ~/.Nuvora does.
# It all happens with a /tmp of the test's own (a private mount namespace;
# a checkout below /tmp is kept there at its place) and no display, so that
# scripts/run starts its own X server and whatever /tmp holds afterwards was
# left by the runs of this test.
#   scripts_run_check.sh SOURCE_DIR options|sessions
set -uo pipefail
cd "$1" || exit 1
part=$2
if [ "${3:-}" != "--private-tmp" ]; then
  if ! unshare --user --map-root-user --mount true 2>/dev/null; then
    echo "skipped: this system gives no user and mount namespaces"
    exit 77
  fi
  exec unshare --user --map-root-user --mount bash "$0" "$PWD" "$part" --private-tmp
fi
# A checkout below /tmp stays where it is: its first folder there is bound
# back into the new /tmp, from the machine's /tmp, which the new file system
# hides from its path but not from the working folder (hence a name that
# mount must take as it is, relative to the working folder).
checkout=$(pwd -P)
kept=""
if [[ $checkout == /tmp/?* ]]; then
  kept=${checkout#/tmp/}
  kept=/tmp/${kept%%/*}
fi
cd /tmp || exit 1
mount -t tmpfs -o mode=1777 tmpfs /tmp || exit 1
if [ -n "$kept" ]; then
  mkdir "$kept" && mount --no-canonicalize --rbind "${kept#/tmp/}" "$kept" || exit 1
fi
cd "$checkout" || exit 1
# As on a machine where X servers have run.
mkdir -m 1777 /tmp/.X11-unix
unset DISPLAY WAYLAND_DISPLAY XAUTHORITY TMPDIR XDG_RUNTIME_DIR
# The test's own files; the clients of the runs with a URL write here too.
export HOME=/tmp/home
mkdir -m 700 "$HOME"

failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# What /tmp holds, but for the test's own files and the checkout.
listing() {
  find /tmp \( -path "$HOME" -o -path "${kept:-$HOME}" \) -prune -o -print | sort
}

# The user's own folder of lock files in /tmp, where the client of a URL
# puts its lock when the user has no runtime folder.
user_locks=/tmp/darudazudadu-$(id -u)

# What /tmp holds that it did not hold before, but for the path given (a
# folder that may stay; what it holds counts).
expect_tmp_as_before() {
  local before=$1 name=$2 allowed=${3:-} left
  left=$(comm -13 <(printf '%s\n' "$before") <(listing) | grep -vxF -- "${allowed:-$HOME}")
  [ -z "$left" ] || fail "$name left in /tmp: $(tr '\n' ' ' <<<"$left")"
}

# Starts scripts/run as a terminal does: a process group of its own with
# Ctrl-C's signal not ignored.
start_run() {
  local transcript=$1
  shift
  python3 -c 'import os, signal, sys
signal.signal(signal.SIGINT, signal.SIG_DFL)
os.setsid()
os.execvp(sys.argv[1], sys.argv[1:])' scripts/run "$@" >"$transcript" 2>&1 &
  run=$!
}

# Waits (bounded by builds of minutes) for a line of the transcript.
wait_for_line() {
  local transcript=$1 pattern=$2
  for _ in $(seq 12000); do
    grep -q -- "$pattern" "$transcript" && return 0
    kill -0 "$run" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# The demonstration in its default language and in another one: the
# language (empty for the default, English), the texts that the
# notification window shows while the tunnel authenticates and once it is
# connected.
demonstrations=(
  "|Authenticating|Tunnel connected, address 192.0.2.10"
  "fr|Authentification|Tunnel connecté, adresse 192.0.2.10"
)

demonstration() {
  local lang authenticating connected
  IFS='|' read -r lang authenticating connected <<<"$1"
  local shared=/tmp/darudazudadu.log marker="another-process-$$" transcript=$HOME/demonstration.out
  local name="the demonstration${lang:+ in $lang}" arguments=()
  [ -z "$lang" ] || arguments=(--lang "$lang")
  # The other client's file, from before the run.
  : >"$shared"
  local before
  before=$(listing)
  start_run "$transcript" "${arguments[@]}"
  # The other writer starts with the session, once the build is done.
  wait_for_line "$transcript" '^demonstration gateway: '
  (
    while :; do
      printf '%s [darudazudadu] TRACE DarudaZudadu.main %s\n' "$(date '+%d-%m-%y %H:%M:%S').1" "$marker" >>"$shared"
      sleep 0.2
    done
  ) &
  local writer=$!
  wait "$run"
  local status=$?
  kill "$writer"
  wait "$writer" 2>/dev/null
  local out
  out=$(cat "$transcript")
  printf '%s\n' "$out"
  [ "$status" -eq 0 ] || fail "$name: scripts/run exited with $status"
  grep -q "^demonstration gateway: darudazudadu://.*[?&]lang=${lang:-en}\$" <<<"$out" ||
    fail "$name: no darudazudadu:// URL in ${lang:-en}"
  local expected
  for expected in "module: DllStart2" "TRACE DarudaZudadu.main Nuvora directory is : " \
                  'module: status batch [{"code": "5", "status": "authenticating"}]' "window: $authenticating" \
                  "window: $connected" "module: DllStop2" "the run ended: status 0"; do
    grep -qF -- "$expected" <<<"$out" || fail "$name: missing from the output: $expected"
  done
  if ! awk '/ DarudaZudaduPluginDll\.loadDll Module loaded$/ { loaded = 1 }
            /^(module|window): / && !loaded { early = 1 }
            END { exit early || !loaded }' <<<"$out"; then
    fail "$name: the module's lines do not all come after the client's \"Module loaded\""
  fi
  grep -qF -- "$marker" <<<"$out" && fail "$name: the transcript holds lines of another process"
  grep -q '^window: (unchanged' <<<"$out" &&
    fail "$name: the module reported a status that the notification window does not know"
  expect_tmp_as_before "$before" "$name"
  rm -f "$shared"
}

# The programs that a run installs, builds and starts with, as stand-ins
# that note their call and fail.
stand_ins() {
  local program
  mkdir -p "$HOME/stand-ins" "$HOME/called"
  for program in dpkg-query apt-get sudo localedef cmake ninja Xvfb xvfb-run xauth unshare setsid openssl python3; do
    printf '#!/bin/sh\n: >"%s/called/%s"\nexit 1\n' "$HOME" "$program" >"$HOME/stand-ins/$program"
    chmod +x "$HOME/stand-ins/$program"
  done
}

# The build trees that scripts/run builds: their entries and times.
trees() {
  find build/release build/demo -maxdepth 1 -printf '%p %T@\n' 2>/dev/null | sort
}

# Runs scripts/run with the stand-ins and the words given; sets status and
# the texts of out and err, and called: the stand-ins it called.
run_with_stand_ins() {
  rm -f "$HOME/called/"*
  PATH=$HOME/stand-ins:$PATH timeout 30 scripts/run "$@" >"$HOME/options.out" 2>"$HOME/options.err" </dev/null
  status=$?
  out=$(cat "$HOME/options.out")
  err=$(cat "$HOME/options.err")
  called=$(ls "$HOME/called")
}

# Command lines that ask for no run, as shell words: the status, the stream
# that the command prints on (the other one stays empty), a first line
# there, and whether the usage (that --help prints) follows it.
refusals=(
  "--help|0|out||usage"
  "-h|0|out||usage"
  "--bogus|2|err|unknown option --bogus|usage"
  "darudazudadu://127.0.0.1/mediation -x|2|err|unknown option -x|usage"
  "--lang|2|err||usage"
  "--lang fr --bogus|2|err||usage"
  "--lang xx|2|err|no language \"xx\": one of de, en, es, fr|"
  "--lang=xx|2|err|no language \"xx\": one of de, en, es, fr|"
  "garbage|2|err|\"garbage\" is not an absolute URL: it has no scheme|"
  "''|2|err|\"\" is not an absolute URL: it has no scheme|"
  "http://|2|err|\"http://\" is not an absolute URL: it has no host|"
  "https://user@:8443/mediation|2|err|\"https://user@:8443/mediation\" is not an absolute URL: it has no host|"
)

# Command lines that go on to install and build.
accepted=(
  "--lang=fr"
  "darudazudadu://demo@127.0.0.1:8443/mediation?lang=en 'https://[::1]:8443/mediation' https://localhost"
)

options() {
  stand_ins
  local usage
  run_with_stand_ins --help
  usage=$out
  [[ $usage == "usage: scripts/run "* ]] || fail "scripts/run --help printed no usage: $usage"
  local refusal words expected_status stream first with_usage expected printed silent
  for refusal in "${refusals[@]}"; do
    IFS='|' read -r words expected_status stream first with_usage <<<"$refusal"
    local before_tmp before_trees arguments name="scripts/run $words"
    eval "arguments=($words)"
    before_tmp=$(listing)
    before_trees=$(trees)
    run_with_stand_ins "${arguments[@]}"
    expected=$first
    [ -z "$with_usage" ] || expected=${first:+$first$'\n'}$usage
    if [ "$stream" = out ]; then printed=$out silent=$err; else printed=$err silent=$out; fi
    [ "$status" -eq "$expected_status" ] || fail "$name exited with $status, not $expected_status"
    [ "$printed" = "$expected" ] || fail "$name printed on std$stream: $printed"
    [ -z "$silent" ] || fail "$name printed on its other stream: $silent"
    [ -z "$called" ] || fail "$name went on to start: $(tr '\n' ' ' <<<"$called")"
    [ "$(trees)" = "$before_trees" ] || fail "$name touched a build tree"
    expect_tmp_as_before "$before_tmp" "$name"
  done
  local words arguments
  for words in "${accepted[@]}"; do
    eval "arguments=($words)"
    run_with_stand_ins "${arguments[@]}"
    [ -n "$called" ] || fail "scripts/run $words did not go on to install and build: $err"
  done
}

# A loopback port where nothing listens.
closed_port() {
  python3 -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])'
}

# A gateway on loopback that takes connections and never answers; prints its
# port, then its process id.
start_silent_gateway() {
  python3 -c 'import os, socket, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(8)
print(s.getsockname()[1], os.getpid(), flush=True)
time.sleep(600)' >"$HOME/silent.port" &
  for _ in $(seq 300); do
    [ -s "$HOME/silent.port" ] && break
    sleep 0.1
  done
  read -r silent_port silent_pid <"$HOME/silent.port"
}

# One run with a URL per way out: the gateway, what ends the run (nothing,
# or a signal once its client runs, SIGTERM to the command or Ctrl-C's
# SIGINT to its process group), the command's status, a line it ends with,
# the user's runtime folder (none, or one of the user's).
ways_out=(
  "refused|none|1|the run ended in a connection error|none"
  "silent|TERM|143||user"
  "silent|INT|130||none"
)

url_run() {
  local gateway signal expected_status expected_line runtime
  IFS='|' read -r gateway signal expected_status expected_line runtime <<<"$1"
  local name="scripts/run URL ($gateway gateway, ended by $signal, runtime folder: $runtime)"
  local transcript=$HOME/url-run.out port locks=$user_locks
  if [ "$runtime" = user ]; then
    locks=$HOME/runtime
    mkdir -m 700 "$locks"
    export XDG_RUNTIME_DIR=$locks
  fi
  silent_pid=""
  if [ "$gateway" = refused ]; then
    port=$(closed_port)
  else
    start_silent_gateway
    port=$silent_port
  fi
  local before
  before=$(listing)
  start_run "$transcript" "darudazudadu://user@127.0.0.1:$port/mediation?lang=en"
  if [ "$signal" != none ]; then
    # The client has started its run: it waits for the gateway's answer.
    wait_for_line "$transcript" ' TRACE DarudaZudadu\.main Curl version: ' || fail "$name: the client did not start"
    if [ "$signal" = INT ]; then
      kill -INT -- "-$run"
    else
      kill -TERM "$run"
    fi
  fi
  # Bounded: a run that hangs is ended, and fails.
  local waited=0
  while kill -0 "$run" 2>/dev/null && [ "$waited" -lt 12000 ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
  kill -0 "$run" 2>/dev/null && { fail "$name did not end"; kill -KILL -- "-$run"; }
  wait "$run"
  local status=$?
  [ -z "$silent_pid" ] || kill "$silent_pid"
  echo "--- $name"
  cat "$transcript"
  [ "$status" -eq "$expected_status" ] || fail "$name exited with $status, not $expected_status"
  [ -z "$expected_line" ] || grep -qxF -- "$expected_line" "$transcript" || fail "$name: no \"$expected_line\""
  grep -q 'did not end on SIGTERM' "$transcript" && fail "$name had to kill its programs"
  expect_tmp_as_before "$before" "$name" "$user_locks"
  local lock
  for lock in "$locks"/darudazudadu:*; do
    [ ! -e "$lock" ] || fail "$name left its lock file $lock"
  done
  unset XDG_RUNTIME_DIR
  rm -rf "$HOME/runtime"
}

case $part in
  options)
    options
    ;;
  sessions)
    for demonstrated in "${demonstrations[@]}"; do
      demonstration "$demonstrated"
    done
    for way in "${ways_out[@]}"; do
      url_run "$way"
    done
    ;;
  *)
    fail "no part \"$part\""
    ;;
esac
[ "$failures" -eq 0 ]
