#!/usr/bin/env bash
# Runs the newcomer's command, scripts/run without a URL, and checks that it
# ends well and that its output shows the whole demonstration session: the
# gateway's URL, the module started, its status reports, its stop (from the
# module's own journal: the client log file is shared with other tests).
set -uo pipefail
cd "$1"
out=$(scripts/run 2>&1)
status=$?
printf '%s\n' "$out"
[ "$status" -eq 0 ] || { echo "scripts/run exited with $status"; exit 1; }
for expected in "demonstration gateway: " "module: DllStart2" \
                '"status": "connected"' "module: DllStop2" "the run ended: status 0"; do
  grep -qF -- "$expected" <<<"$out" || { echo "missing from the output: $expected"; exit 1; }
done
