#!/usr/bin/env bash
# Runs the newcomer's command, scripts/run, as a user does, and checks what
# it prints and what it leaves behind. In two parts:
# options: a command line that asks for no run (--help, an unknown option,
#    a word that is no absolute URL, an unknown language, --lang twice, or
#    with a URL) ends with its status and one line that says why on the
#    right stream, before anything is installed, built or started:
#    stand-ins for the programs of those steps, first on the search path,
#    note any call (and fail, so that nothing starts); the build trees and
#    /tmp stay as they were. The forms it takes (--lang=LANGUAGE, URLs with
#    a user, a port, an IPv6 host, URLs after "--") go on to those steps. A
#    bad Z2_JOBS ends it as a failed step does: its line, then the closing
#    line.
# sessions: whole runs.
#  - Without a URL it ends well, and its standard output (the build's lines
#    go to standard error) shows the whole demonstration session: a gateway
#    URL of the scheme the desktop entry registers, the steps that the
#    client's log tells (the mediation's answer before the window's text
#    that follows from it), the module started (after the client's log line
#    that loaded it), its status reports with the texts that the
#    notification window logs that it shows: all of them, each once, in the
#    window's order; its stop; in English, and with --lang in other
#    languages, which also find the tree configured. Meanwhile another
#    "client" writes lines into the log file that all clients share: none
#    of them may reach the transcript, which holds the demonstration
#    client's lines alone.
#  - Stopped while its module runs, by a signal to the command or to its
#    process group (Ctrl-C, SIGTERM, SIGHUP), it ends with the client's
#    stop lines, the module's stop before the client's last lines, and its
#    closing line.
#  - Stopped so while it builds (a stand-in for the build that would run
#    for minutes), it ends at once with its closing line alone.
#  - With a URL it reports a run that ends in a connection error, and ends
#    at once on SIGTERM or Ctrl-C while its client runs, naming the signal.
#  - With a URL beside a running client of that URL, it leaves that
#    client's lock file in place.
# Every way out leaves /tmp as it was: no folder of the run or of xvfb-run,
# no X server socket, lock or auth file; leaves no process behind; ends
# with a closing line and no line of the shell's own ("Terminated"). The
# client of a URL keeps the user's environment, and its lock file is the
# client's business, never the command's.
# It all happens with a /tmp of the test's own (a private mount namespace;
# a checkout below /tmp is kept there at its place), in a process namespace
# of its own, where the test's shell takes over what a run leaves running,
# and no display, so that scripts/run starts its own X server and whatever
# /tmp holds afterwards was left by the runs of this test.
#   scripts_run_check.sh SOURCE_DIR options|sessions
set -uo pipefail
cd "$1" || exit 1
part=$2
if [ "${3:-}" != "--private-tmp" ]; then
  namespaces=(unshare --user --map-root-user --mount --pid --fork --mount-proc)
  if ! "${namespaces[@]}" true 2>/dev/null; then
    echo "skipped: this system gives no user, mount and process namespaces"
    exit 77
  fi
  exec "${namespaces[@]}" bash "$0" "$PWD" "$part" --private-tmp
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

# The test's own session: the processes of the runs have their own.
own_session=$(ps -o sid= -p $$)

# The processes left that the test did not start (one that has ended and
# waits to be reaped does not count).
leftovers() {
  ps -e -o sid=,stat=,pid=,args= | awk -v own="$own_session" '$1 != own && $2 !~ /^Z/'
}

expect_no_process_left() {
  local left
  left=$(leftovers)
  [ -z "$left" ] || fail "$1 left processes running: $left"
}

# What /tmp holds, but for the test's own files and the checkout.
listing() {
  find /tmp \( -path "$HOME" -o -path "${kept:-$HOME}" \) -prune -o -print | sort
}

# The user's own folder of lock files in /tmp, where a client of a URL may
# put its lock (a folder that may stay, as the user's ~/.Nuvora does).
user_locks=/tmp/darudazudadu-$(id -u)

# What /tmp holds that it did not hold before, but for the path given (a
# folder that may stay; what it holds counts).
expect_tmp_as_before() {
  local before=$1 name=$2 allowed=${3:-} left
  left=$(comm -13 <(printf '%s\n' "$before") <(listing) | grep -vxF -- "${allowed:-$HOME}")
  [ -z "$left" ] || fail "$name left in /tmp: $(tr '\n' ' ' <<<"$left")"
}

# Starts scripts/run as a terminal does: a process group of its own with
# Ctrl-C's signal not ignored; its standard output to the transcript file
# given, its standard error beside it (.err).
start_run() {
  local transcript=$1
  shift
  python3 -c 'import os, signal, sys
signal.signal(signal.SIGINT, signal.SIG_DFL)
os.setsid()
os.execvp(sys.argv[1], sys.argv[1:])' scripts/run "$@" >"$transcript" 2>"$transcript.err" &
  run=$!
}

# Sends a signal as a user does, to the command (kill PID) or to its
# process group (Ctrl-C's SIGINT, a terminal that goes away, timeout).
stop_run() {
  local signal=$1 target=${2:-command}
  if [ "$target" = group ]; then
    kill -"$signal" -- "-$run"
  else
    kill -"$signal" "$run"
  fi
}

# Waits for the command's end, bounded by builds of minutes, or by the
# seconds given (a run that hangs is ended, and fails); sets status.
wait_run() {
  local name=$1 tenths=$((${2:-1200} * 10)) waited=0
  while kill -0 "$run" 2>/dev/null && [ "$waited" -lt "$tenths" ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
  kill -0 "$run" 2>/dev/null && { fail "$name did not end"; kill -KILL -- "-$run"; }
  wait "$run"
  status=$?
}

# How long a stopped command may take to end, in seconds: a hang limit, far
# below the build's minutes that it must not wait for.
stop_limit=60

# What every run prints: its transcript on standard output alone, ending in
# its closing line, without its programs killed.
expect_transcript_ends() {
  local name=$1 transcript=$2 closing=$3
  [ "$(tail -n 1 "$transcript")" = "$closing" ] ||
    fail "$name: the transcript does not end with \"$closing\" but \"$(tail -n 1 "$transcript")\""
  grep -qE '^(\[[0-9]+/[0-9]+\] |ninja: )' "$transcript" && fail "$name: the build's lines are in the transcript"
  grep -q 'did not end on SIG' "$transcript.err" && fail "$name had to kill its programs"
  grep -qE '(^|[0-9] +)(Terminated|Hangup)( |$)' "$transcript" "$transcript.err" &&
    fail "$name: the shell's own lines: $(grep -hE 'Terminated|Hangup' "$transcript" "$transcript.err")"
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

# The demonstration in its default language and in others: the language
# (empty for the default, English), whether the run finds its tree
# configured by the run before, and every text that the notification window
# shows, in its order: the plug-in statuses, then, with the tunnel's first
# status, the upper row's "Connected", then each tunnel status that changes
# the window (the second "connected" changes nothing), then the stop.
demonstrations=(
  "||Loading…;Downloading components;Connected;Starting the tunnel;Authenticating;Getting the tunnel configuration;Tunnel connected, address 192.0.2.10;Tunnel stopped"
  "fr|configured|Chargement…;Téléchargement des composants;Connecté;Démarrage du tunnel;Authentification;Récupération de la configuration du tunnel;Tunnel connecté, adresse 192.0.2.10;Tunnel arrêté"
  "de|configured|Wird geladen…;Komponenten werden heruntergeladen;Verbunden;Tunnel wird gestartet;Anmeldung läuft;Tunnelkonfiguration wird abgerufen;Tunnel verbunden, Adresse 192.0.2.10;Tunnel beendet"
)

# The cache of the demonstration's tree: its time, or nothing.
demo_cache() {
  stat -c %Y build/demo/CMakeCache.txt 2>/dev/null
}

demonstration() {
  local lang configured texts
  IFS='|' read -r lang configured texts <<<"$1"
  local shown
  IFS=';' read -r -a shown <<<"$texts"
  # The texts while the tunnel authenticates and once it is connected.
  local connected=${shown[2]} authenticating=${shown[4]} address=${shown[6]}
  local shared=/tmp/darudazudadu.log marker="another-process-$$" transcript=$HOME/demonstration.out
  local name="the demonstration${lang:+ in $lang}" arguments=()
  [ -z "$lang" ] || arguments=(--lang "$lang")
  # The other client's file, from before the run.
  : >"$shared"
  local before cache
  before=$(listing)
  cache=$(demo_cache)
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
  wait_run "$name"
  kill "$writer"
  wait "$writer" 2>/dev/null
  local out
  out=$(cat "$transcript")
  printf '%s\n' "$out"
  [ "$status" -eq 0 ] || fail "$name: scripts/run exited with $status"
  expect_transcript_ends "$name" "$transcript" "the run ended: status 0"
  grep -q "^demonstration gateway: darudazudadu://.*[?&]lang=${lang:-en}\$" <<<"$out" ||
    fail "$name: no darudazudadu:// URL in ${lang:-en}"
  local expected order
  for expected in "TRACE DarudaZudadu.main Nuvora directory is : " \
                  'module: status batch [{"code": "5", "status": "authenticating"}]' "window: $authenticating" \
                  "window: $address"; do
    grep -qF -- "$expected" <<<"$out" || fail "$name: missing from the output: $expected"
  done
  # Every text of the window, each once, in its order.
  local windows
  windows=$(sed -n 's/^window: //p' <<<"$out")
  [ "$windows" = "$(printf '%s\n' "${shown[@]}")" ] || fail "$name: the window's texts are: $windows"
  # The upper row's text between the tunnel's first status and its text.
  order=$(grep -xF -e 'module: status batch [{"code": "5", "status": "init"}]' -e "window: $connected" \
          -e "window: ${shown[3]}" <<<"$out")
  [ "$order" = 'module: status batch [{"code": "5", "status": "init"}]'$'\n'"window: $connected"$'\n'"window: ${shown[3]}" ] ||
    fail "$name: the tunnel's first status and the window's texts come in this order: $order"
  # The mediation's answer before the window's text that follows from it.
  order=$(grep -xF -e 'step: mediation answered' -e "window: ${shown[1]}" <<<"$out")
  [ "$order" = 'step: mediation answered'$'\n'"window: ${shown[1]}" ] ||
    fail "$name: the mediation's answer and the window's download come in this order: $order"
  # The steps that the user does not see, in their order, before the
  # module's start and after the client's log line that loaded it.
  order=$(grep -E '^(step|module): |Module loaded$' <<<"$out" | sed -n '1,/^module: DllStart2$/p' | sed 's/.* TRACE //')
  [ "$order" = $'step: mediation answered\nstep: module downloaded\nstep: signature checked\nDarudaZudaduPluginDll.loadDll Module loaded\nstep: module loaded\nmodule: DllStart2' ] ||
    fail "$name: the steps and the module's start come in this order: $order"
  grep -qx 'module: DllStop2' <<<"$out" || fail "$name: the module's stop is missing"
  # The window shows a status after the module reported it.
  order=$(grep -xF -e 'module: status batch [{"code": "5", "status": "authenticating"}]' -e "window: $authenticating" \
          <<<"$out")
  [ "$order" = 'module: status batch [{"code": "5", "status": "authenticating"}]'$'\n'"window: $authenticating" ] ||
    fail "$name: the status and the window's text come in this order: $order"
  # Each text of the window comes from the window's own log line, right
  # before it.
  if ! awk '/^window: / { if (shown != substr($0, 9)) bad = 1 }
            { shown = "" } / TRACE DarudaZudaduNotificationPanel\.[a-zA-Z]+ Shows: / { shown = substr($0, index($0, "Shows: ") + 7) }
            END { exit bad }' <<<"$out"; then
    fail "$name: a window: line is not the text that the window logged right before it"
  fi
  grep -qF -- "$marker" <<<"$out" && fail "$name: the transcript holds lines of another process"
  if [ -n "$configured" ] && [ "$(demo_cache)" != "$cache" ]; then
    fail "$name configured its tree again"
  fi
  expect_tmp_as_before "$before" "$name"
  expect_no_process_left "$name"
  rm -f "$shared"
}

# A demonstration stopped while its module runs, or while it builds, by a
# signal to the command or to its process group: what it is doing, the
# signal, where it goes, the client's line that names it (none while it
# builds: no client ran), the command's status and its closing line.
demonstration_stops=(
  "run|INT|group|Quitting on signal 2|130|the run was stopped by Ctrl-C (SIGINT)"
  "run|TERM|group|Quitting on signal 15|143|the run was stopped by SIGTERM"
  "run|HUP|group|Quitting on signal 1|129|the run was stopped by SIGHUP (its terminal went away)"
  "run|TERM|command|Quitting on signal 15|143|the run was stopped by SIGTERM"
  "build|TERM|group||143|the run was stopped by SIGTERM"
  "build|HUP|group||129|the run was stopped by SIGHUP (its terminal went away)"
  "build|TERM|command||143|the run was stopped by SIGTERM"
)

# A stand-in for cmake whose build runs for ten minutes, with a program of
# its own, as compilers run under the build; anything else goes to cmake.
build_stand_in() {
  mkdir -p "$HOME/long-build"
  printf '#!/bin/sh\nif [ "$1" = --build ]; then\n  echo "[1/1] Building for ten minutes" >&2\n  sleep 600 &\n  wait\nfi\nexec %s "$@"\n' \
    "$(command -v cmake)" >"$HOME/long-build/cmake"
  chmod +x "$HOME/long-build/cmake"
}

stopped_demonstration() {
  local doing signal target quitting expected_status closing
  IFS='|' read -r doing signal target quitting expected_status closing <<<"$1"
  local name="the demonstration stopped by SIG$signal to its $target while it ${doing}s"
  local transcript=$HOME/stopped.out before
  before=$(listing)
  if [ "$doing" = build ]; then
    build_stand_in
    PATH=$HOME/long-build:$PATH start_run "$transcript"
    wait_for_line "$transcript.err" '^\[1/1\] Building for ten minutes$' || fail "$name: the build did not start"
  else
    start_run "$transcript"
    wait_for_line "$transcript" '^module: DllStart2$' || fail "$name: the module did not start"
  fi
  stop_run "$signal" "$target"
  wait_run "$name" "$stop_limit"
  echo "--- $name"
  cat "$transcript"
  [ "$status" -eq "$expected_status" ] || fail "$name exited with $status, not $expected_status"
  expect_transcript_ends "$name" "$transcript" "$closing"
  expect_tmp_as_before "$before" "$name"
  expect_no_process_left "$name"
  if [ "$doing" = build ]; then
    [ "$(cat "$transcript")" = "$closing" ] || fail "$name: the transcript holds more than its closing line"
    return
  fi
  grep -q " TRACE DarudaZudaduGui\.onTerminationSignal $quitting\$" "$transcript" ||
    fail "$name: the client does not say \"$quitting\""
  # Nothing of the module's after the client's last line: its stop comes
  # before the run's.
  local after
  after=$(awk '/^[0-9][0-9]-[0-9][0-9]-[0-9][0-9] / { tail = ""; next } { tail = tail $0 "\n" } END { printf "%s", tail }' \
          "$transcript")
  grep -q '^module: ' <<<"$after" && fail "$name: the module's lines after the client's last line: $after"
  local order
  order=$(grep -E "^module: DllStop2\$| TRACE DarudaZudadu\.main Run stopped\$" "$transcript" | sed 's/.* TRACE //')
  [ "$order" = $'module: DllStop2\nDarudaZudadu.main Run stopped' ] ||
    fail "$name: the module's stop and the run's come in this order: $order"
  # The client's stop lines, then the closing line.
  local stop_lines
  stop_lines=$(grep -E "onTerminationSignal |^step: the client stops on |^module: DllStop2\$| DarudaZudadu\.main Run stopped\$" \
               "$transcript" | sed 's/.* TRACE //')
  [ "$(sed -n 2p <<<"$stop_lines")" = "step: the client stops on SIG${signal/INT/INT (Ctrl-C)}" ] ||
    fail "$name: the client's stop lines are: $stop_lines"
  [ "$(tail -n 2 "$transcript" | head -n 1 | sed 's/.* TRACE //')" = "DarudaZudadu.main Run stopped" ] ||
    fail "$name: the client's last line does not come right before the closing line"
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
# that the command prints on (the other one stays empty), and what it
# prints there: the usage (that --help prints), or the one line that says
# why it refuses.
refusals=(
  "--help|0|out|usage"
  "-h|0|out|usage"
  "--bogus --help|0|out|usage"
  "--bogus|2|err|scripts/run: unknown option --bogus (scripts/run --help shows the usage)"
  "darudazudadu://127.0.0.1/mediation -x|2|err|scripts/run: unknown option -x (scripts/run --help shows the usage)"
  "--lang fr --bogus|2|err|scripts/run: unknown option --bogus (scripts/run --help shows the usage)"
  "--lang|2|err|scripts/run: --lang needs a language: one of de, en, es, fr"
  "--lang=fr --lang=de|2|err|scripts/run: --lang is given twice"
  "--lang fr --lang fr|2|err|scripts/run: --lang is given twice"
  "--lang fr https://127.0.0.1/mediation|2|err|scripts/run: --lang is for the demonstration: a URL names its language itself (its lang parameter)"
  "https://127.0.0.1/mediation --lang=fr|2|err|scripts/run: --lang is for the demonstration: a URL names its language itself (its lang parameter)"
  "--lang xx|2|err|scripts/run: no language \"xx\": one of de, en, es, fr"
  "--lang=xx|2|err|scripts/run: no language \"xx\": one of de, en, es, fr"
  "--lang=|2|err|scripts/run: no language \"\": one of de, en, es, fr"
  "--lang ../fr|2|err|scripts/run: no language \"../fr\": one of de, en, es, fr"
  "garbage|2|err|scripts/run: \"garbage\" is not an absolute URL: it has no scheme"
  "''|2|err|scripts/run: \"\" is not an absolute URL: it has no scheme"
  "http://|2|err|scripts/run: \"http://\" is not an absolute URL: it has no host"
  "https://user@:8443/mediation|2|err|scripts/run: \"https://user@:8443/mediation\" is not an absolute URL: it has no host"
  "-- --help|2|err|scripts/run: \"--help\" is not an absolute URL: it has no scheme"
  "-- -x|2|err|scripts/run: \"-x\" is not an absolute URL: it has no scheme"
  "--lang fr -- https://127.0.0.1/mediation|2|err|scripts/run: --lang is for the demonstration: a URL names its language itself (its lang parameter)"
)

# Command lines that go on to install and build.
accepted=(
  "--lang=fr"
  "darudazudadu://demo@127.0.0.1:8443/mediation?lang=en 'https://[::1]:8443/mediation' https://localhost"
  "-- darudazudadu://demo@127.0.0.1:8443/mediation?lang=en"
  "--"
)

options() {
  stand_ins
  local usage
  run_with_stand_ins --help
  usage=$out
  [[ $usage == "usage: scripts/run "* ]] || fail "scripts/run --help printed no usage: $usage"
  local refusal words expected_status stream expected printed silent
  for refusal in "${refusals[@]}"; do
    IFS='|' read -r words expected_status stream expected <<<"$refusal"
    local before_tmp before_trees arguments name="scripts/run $words"
    eval "arguments=($words)"
    before_tmp=$(listing)
    before_trees=$(trees)
    run_with_stand_ins "${arguments[@]}"
    [ "$expected" != usage ] || expected=$usage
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
  # A bad Z2_JOBS: its line as the command's own, the closing line of a
  # step that failed, before anything is installed.
  local jobs
  for jobs in 0 x; do
    name="Z2_JOBS=$jobs scripts/run"
    Z2_JOBS=$jobs run_with_stand_ins
    [ "$status" -eq 2 ] || fail "$name exited with $status, not 2"
    [ "$err" = "scripts/run: Z2_JOBS must be a positive whole number, not \"$jobs\"" ] || fail "$name printed: $err"
    [ "$out" = "scripts/run failed while reading Z2_JOBS: status 2" ] || fail "$name closed with: $out"
    [ -z "$called" ] || fail "$name went on to start: $(tr '\n' ' ' <<<"$called")"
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
# SIGINT to its process group), the command's status, its closing line, the
# client's line that names the signal, the user's runtime folder (none, or
# one of the user's).
ways_out=(
  "refused|none|1|the run ended in a connection error||none"
  "silent|TERM|143|the run was stopped by SIGTERM|Quitting on signal 15|user"
  "silent|INT|130|the run was stopped by Ctrl-C (SIGINT)|Quitting on signal 2|none"
)

url_run() {
  local gateway signal expected_status closing quitting runtime
  IFS='|' read -r gateway signal expected_status closing quitting runtime <<<"$1"
  local name="scripts/run URL ($gateway gateway, ended by $signal, runtime folder: $runtime)"
  local transcript=$HOME/url-run.out port
  if [ "$runtime" = user ]; then
    mkdir -m 700 "$HOME/runtime"
    export XDG_RUNTIME_DIR=$HOME/runtime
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
    stop_run "$signal"
  fi
  wait_run "$name"
  [ -z "$silent_pid" ] || kill "$silent_pid"
  expect_no_process_left "$name"
  echo "--- $name"
  cat "$transcript"
  [ "$status" -eq "$expected_status" ] || fail "$name exited with $status, not $expected_status"
  expect_transcript_ends "$name" "$transcript" "$closing"
  [ -z "$quitting" ] || grep -q " TRACE DarudaZudaduGui\.onTerminationSignal $quitting\$" "$transcript" ||
    fail "$name: the client does not say \"$quitting\""
  expect_tmp_as_before "$before" "$name" "$user_locks"
  unset XDG_RUNTIME_DIR
  rm -rf "$HOME/runtime"
}

# A second start of a URL beside a running client of that URL: its client
# finds the URL's lock held and ends, and the command leaves the running
# client's lock file where it is, as it was: the lock is a record lock,
# which needs no clean-up, and the file is the other client's.
beside_run() {
  local name="scripts/run URL beside a running client of that URL"
  start_silent_gateway
  local url="darudazudadu://user@127.0.0.1:$silent_port/mediation?lang=en" before
  before=$(listing)
  start_run "$HOME/first.out" "$url"
  local first=$run
  wait_for_line "$HOME/first.out" ' TRACE DarudaZudadu\.main Curl version: ' || fail "$name: the first client did not start"
  # The running client's lock file, wherever the client keeps it.
  local lock identity
  lock=$(find "$HOME" /tmp -name 'darudazudadu:*' -type f 2>/dev/null | head -n 1)
  [ -n "$lock" ] || fail "$name: the running client has no lock file"
  identity=$(stat -c %d:%i "$lock" 2>/dev/null)
  start_run "$HOME/second.out" "$url"
  wait_run "$name"
  echo "--- $name"
  cat "$HOME/second.out"
  grep -qF 'Another instance is already launched with this parameter, quitting.' "$HOME/second.out" ||
    fail "$name: the second client did not find the URL's lock held"
  [ "$(tail -n 1 "$HOME/second.out")" = "the run ended: status $status" ] || fail "$name: no closing line"
  [ "$(stat -c %d:%i "$lock" 2>/dev/null)" = "$identity" ] || fail "$name: the running client's lock file $lock is gone"
  kill -0 "$first" 2>/dev/null || fail "$name: the first run ended"
  run=$first
  stop_run TERM
  wait_run "$name (the first run)"
  kill "$silent_pid"
  expect_tmp_as_before "$before" "$name" "$user_locks"
  expect_no_process_left "$name"
}

case $part in
  options)
    options
    ;;
  sessions)
    for demonstrated in "${demonstrations[@]}"; do
      demonstration "$demonstrated"
    done
    for stop in "${demonstration_stops[@]}"; do
      stopped_demonstration "$stop"
    done
    for way in "${ways_out[@]}"; do
      url_run "$way"
    done
    beside_run
    ;;
  *)
    fail "no part \"$part\""
    ;;
esac
[ "$failures" -eq 0 ]
