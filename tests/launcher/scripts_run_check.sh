#!/usr/bin/env bash
# Runs the newcomer's command, scripts/run without a URL, and checks that it
# ends well and that its output shows the whole demonstration session: a
# gateway URL of the scheme the desktop entry registers, the module started,
# its status reports with the texts the notification window shows, its stop.
# Meanwhile another "client" writes lines into the log file that all
# clients share: none of them may reach the transcript, which holds the
# demonstration client's lines alone.
set -uo pipefail
cd "$1"
shared=/tmp/darudazudadu.log
marker="another-process-$$"
transcript=$(mktemp)
trap 'rm -f "$transcript"' EXIT
scripts/run >"$transcript" 2>&1 &
run=$!
# The other writer starts with the session, once the build is done.
for _ in $(seq 6000); do
  grep -q '^demonstration gateway: ' "$transcript" && break
  kill -0 "$run" 2>/dev/null || break
  sleep 0.1
done
(
  while :; do
    printf '%s [darudazudadu] TRACE DarudaZudadu.main %s\n' "$(date '+%d-%m-%y %H:%M:%S').1" "$marker" >>"$shared"
    sleep 0.2
  done
) &
writer=$!
wait "$run"
status=$?
kill "$writer"
wait "$writer" 2>/dev/null
out=$(cat "$transcript")
printf '%s\n' "$out"
[ "$status" -eq 0 ] || { echo "scripts/run exited with $status"; exit 1; }
grep -q '^demonstration gateway: darudazudadu://' <<<"$out" || { echo "no darudazudadu:// URL"; exit 1; }
for expected in "module: DllStart2" "TRACE DarudaZudadu.main Nuvora directory is : " \
                'module: status batch [{"code": "5", "status": "authenticating"}]' "window: Authenticating" \
                "window: Tunnel connected, address 192.0.2.10" "module: DllStop2" "the run ended: status 0"; do
  grep -qF -- "$expected" <<<"$out" || { echo "missing from the output: $expected"; exit 1; }
done
if grep -qF -- "$marker" <<<"$out"; then
  echo "the transcript holds lines of another process"
  exit 1
fi
if grep -q '^window: (unchanged' <<<"$out"; then
  echo "the module reported a status that the notification window does not know"
  exit 1
fi
