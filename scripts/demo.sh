#!/usr/bin/env bash
# Demo of a built tree: corvessa-server on the simulated sensor, the list of
# blocks, the in-place view with each user's id, its live points, a take-over
# by a client for 3 s and the hand-back, then the server ending by itself.
#
# Usage: scripts/demo.sh [BUILD_DIR]
#   Without BUILD_DIR it builds only the server, the tool and the module
#   into ./build-demo first (scripts/test.sh keeps ./build to itself); with
#   one it uses that already built tree as it is.
#
# Timing (seconds from the server's start): the view 1-5, points by the
# server 5-10, the client's points 10-13 (server in standby), the server's
# again from ~13.5 on; watching ends at 19; the server ends 12 s after taking
# back (NoClientsExit), about 25-26 s in.
set -euo pipefail

if [[ $# -gt 1 || ( $# -eq 1 && ! -d "$1" ) ]]; then
  echo "Usage: $0 [BUILD_DIR]" >&2
  exit 2
fi
if [[ $# -eq 0 ]]; then
  cd "$(dirname "$0")/.."
  cmake -S . -B build-demo -DCORVESSA_BUILD_TESTS=OFF -DCORVESSA_BUILD_BENCHMARKS=OFF
  cmake --build build-demo -j "$(nproc)" --target corvessa-server corvessa dravenholt
  set -- build-demo
fi
build=$(cd "$1" && pwd)
server_bin="$build/bin/corvessa-server"
tool="$build/bin/corvessa"
for binary in "$server_bin" "$tool"; do
  if [[ ! -x "$binary" ]]; then
    echo "$0: $binary is missing: build the tree first" >&2
    exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/corvessa-demo.XXXXXX")
server_pid=""
watch_pid=""
cleanup() {
  for pid in $watch_pid $server_pid; do
    if kill -0 "$pid" 2>/dev/null; then kill "$pid" 2>/dev/null || true; fi
  done
  rm -rf "$work"
}
trap cleanup EXIT

# A connection string of this run only, so that another server on the
# plain "synthetic" sensor is not disturbed.
connection="synthetic:users=3,seed=$$"
cat >"$work/settings.ini" <<EOF
[Timeouts]
NoClientsExit=12000
NoClientsTakeOver=100

[Log]
On=1
Level=0
Mask=ALL
EOF

export TELVARO_LOG_DIR="$work/log"

step() { printf '\n== %s\n' "$*"; }

step "starting corvessa-server on $connection (log in \$TELVARO_LOG_DIR)"
"$server_bin" "$connection" "$work/settings.ini" >"$work/server.out" 2>&1 &
server_pid=$!

sleep 1
step "corvessa list: every block on this machine, who writes it, at what rate"
"$tool" list | awk -v c="$connection" 'NR == 1 || index($0, c) == 1'

# In a terminal the view redraws in place; elsewhere it prints lines.
step "corvessa watch --view: the map with each user's id at its point (4 s)"
if [[ -t 1 ]]; then
  "$tool" watch "$connection" --view --seconds 4
else
  "$tool" watch "$connection" --view --seconds 4 | awk 'NR % 15 == 1 { print; fflush() }'
fi

# Live points for the rest of the show, every 15th frame (two lines a
# second): timestamp, age of the frame, who wrote it, each user's id and point.
step "corvessa watch: the server's points"
"$tool" watch "$connection" --seconds 14 --every 15 &
watch_pid=$!

sleep 5
step "corvessa takeover --seconds 3: a client runs the analysis and writes the block"
"$tool" takeover "$connection" --seconds 3
step "the client has stopped: the server takes the analysis back"

wait "$watch_pid" || true
watch_pid=""

step "the server ends by itself 12 s after taking back (NoClientsExit)"
for _ in $(seq 1 300); do
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$server_pid" 2>/dev/null; then
  echo "corvessa-server did not end in time" >&2
  exit 1
fi
wait "$server_pid" || { echo "corvessa-server failed:" >&2; cat "$work/server.out" >&2; exit 1; }
server_pid=""

step "the hand-over in the server's log"
grep -h -e "Starting server" -e "updated by client" -e "taking over" -e "quitting" \
  "$TELVARO_LOG_DIR"/* || { echo "no hand-over records in the log" >&2; exit 1; }
