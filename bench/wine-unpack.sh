#!/bin/bash
# The windows build's unpack of a 100 MiB carried agent under Wine (zlib, BCrypt, the second thread),
# against `gzip -dc | sha256sum` and a one-call floor, interleaved in one run.
#
#   bash bench/wine-unpack.sh [ROUNDS]          needs build/windows and build/bench (docs/benchmarks.md)
#   bash bench/wine-unpack.sh --smoke EXE AGENT   one round on a small agent, in $WINEPREFIX (ctest)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

if [ "${1:-}" = "--smoke" ]; then
  exe=$2
  agent=$3
  : "${WINEPREFIX:?the smoke run uses the wine tests' prefix}"
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  gzip -n -9 -c "$agent" >"$work/agent.exe.gz"
  sha256sum "$agent" | cut -c1-64 >"$work/agent.exe.sha256"
  gz=$work/agent.exe.gz
  digest=$work/agent.exe.sha256
  rounds=1
else
  rounds=${1:-5}
  exe=$root/build/windows/bench/velkast_unpack_wine_bench.exe
  host_bench=$root/build/bench/bench/velkast_unpack_bench
  for built in "$exe" "$host_bench"; do
    [ -x "$built" ] || { echo "missing $built: build the windows and bench presets first" >&2; exit 2; }
  done
  # The host benchmark writes the payload once and reuses it.
  mapfile -t payload < <("$host_bench" --prepare /tmp/velkast-unpack-bench)
  gz=${payload[0]}
  digest=${payload[1]}
  export WINEPREFIX=${WINEPREFIX:-$root/build/windows/bench-prefix}
  if [ ! -d "$WINEPREFIX" ]; then
    echo "making a Wine prefix at $WINEPREFIX ..." >&2
    wineboot -i >/dev/null 2>&1
    wineserver -w
  fi
fi

rc=0
wine "$exe" "Z:$gz" "Z:$digest" "$rounds" || rc=$?
wineserver -w
exit $rc
