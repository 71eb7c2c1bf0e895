#!/usr/bin/env bash
# scripts/run-outcome on client logs of each way a run ends, written as the
# client writes them.
set -uo pipefail
outcome=$1/scripts/run-outcome
log=$(mktemp)
trap 'rm -f "$log"' EXIT

start='12-12-26 10:00:00.1 [0x7f00] TRACE DarudaZudadu.main Nuvora directory is : /home/u/.Nuvora/
12-12-26 10:00:00.2 [darudazudadu] TRACE DarudaZudadu.main OpenSSL version: OpenSSL 3.0
12-12-26 10:00:00.3 [darudazudadu] TRACE DarudaZudadu.main Curl version: libcurl/7.88.1'
refused='12-12-26 10:00:00.4 [darudazudadu] ERROR CurlEasyWrapper.request Couldn'"'"'t connect to server (#7) [Failed]'
download='12-12-26 10:00:00.5 [darudazudadu] TRACE DownloadManager.downloadFileTo /files/module.zip -> /h/module.zip'

failures=0
check() {
  local name=$1 expected=$2 text=$3
  printf '%s\n' "$text" >"$log"
  local got
  got=$("$outcome" "$log")
  if [ "$got" != "$expected" ]; then
    echo "$name: expected \"$expected\", got \"$got\""
    failures=$((failures + 1))
  fi
}

check "no run yet" "" "12-12-26 10:00:00.1 [0x7f00] TRACE DarudaZudadu.main Nuvora directory is : /h/"
check "run going on" "" "$start
$download"
check "mediation refused" "connection error" "$start
$refused"
check "start URL refused" "connection error" "$start
12-12-26 10:00:00.4 [darudazudadu] ERROR StartUrl.read Start URL refused, the URL names no host: x:/m"
check "mediation refused, then a retry that gets through" "" "$start
$refused
$start
$download"
check "a later download fails" "fatal error" "$start
$download
12-12-26 10:00:00.6 [darudazudadu] ERROR CurlEasyWrapper.request Timeout was reached (#28) []
12-12-26 10:00:00.7 [darudazudadu] TRACE Exception.catch EDownload: /files/ca.pem -> client.cpp:128"
check "gateway refuses the user" "fatal error" "$start
12-12-26 10:00:00.4 [darudazudadu] ERROR DarudaZudadu.main Unknown user"
check "bad module signature" "fatal error" "$start
$download
12-12-26 10:00:00.6 [darudazudadu] ERROR DarudaZudadu.main Bad component signature"
check "answer that is not 200 goes on" "" "$start
12-12-26 10:00:00.4 [darudazudadu] ERROR DarudaZudadu.main mediation response is HTTP.500
$download"
check "a status batch that is not JSON goes on" "" "$start
$download
12-12-26 10:00:01.0 [darudazudadu] TRACE Exception.catch EKeyReader: batch -> plugindllclient.cpp:210"
[ "$failures" -eq 0 ]
