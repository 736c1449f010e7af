#!/usr/bin/env bash
# Measures three files from a local demo server, so a first run needs no network.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dlrate=${DLRATE_BIN:-$here/build/dlrate}

portfile=$(mktemp)
python3 "$here/tests/e2e/faultserver.py" --demo >"$portfile" &
server=$!
trap 'kill $server 2>/dev/null; rm -f "$portfile"' EXIT
for _ in $(seq 100); do [ -s "$portfile" ] && break; sleep 0.05; done
port=$(head -n1 "$portfile")

base="http://127.0.0.1:$port"
"$dlrate" "$base/small.txt" "$base/medium.bin" "$base/large.bin"
