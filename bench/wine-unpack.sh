#!/bin/bash
# The windows build's unpack of a 100 MiB carried agent under Wine (zlib, BCrypt, the second thread),
# against `gzip -dc | sha256sum` and a one-call floor, interleaved round by round: each round is one
# fresh Wine process timing the unpack and the floor inside it, then the pipeline timed here (Wine does
# not start Linux programs). Prints the three medians, the medians of the rounds' ratios and the memory.
#
#   bash bench/wine-unpack.sh [ROUNDS]          needs build/windows and build/bench (docs/benchmarks.md)
#   bash bench/wine-unpack.sh --smoke EXE AGENT   one round on a small agent, in $WINEPREFIX (ctest)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

if [ "${1:-}" = "--smoke" ]; then
  exe=$2
  agent=$3
  : "${WINEPREFIX:?the smoke run uses the prefix of the wine tests}"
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

# Seconds of the pipeline, checked against the digest.
pipeline() {
  local start end out
  start=$(date +%s%N)
  out=$(gzip -dc "$gz" | sha256sum)
  end=$(date +%s%N)
  [ "${out:0:64}" = "$(head -c 64 "$digest")" ] || { echo "gzip -dc | sha256sum gave $out" >&2; exit 1; }
  echo "$(((end - start) / 1000))e-6"
}

rows=()
for ((i = 0; i < rounds; i++)); do
  row=$(wine "$exe" --one "Z:$gz" "Z:$digest" | tr -d '\r')
  [ -n "$row" ] || { echo "the Wine benchmark failed" >&2; exit 1; }
  rows+=("$row $(pipeline)")
done
wineserver -w

printf '%s\n' "${rows[@]}" | python3 -c '
import statistics, sys
rows = [[float(x) for x in line.split()] for line in sys.stdin if line.strip()]
unpack, floor, added, agent, pipe = zip(*rows)
med = statistics.median
print(f"payload: {int(agent[0])} bytes; {len(rows)} rounds, interleaved, one Wine process per round")
print(f"  unpackAgent() under Wine (zlib, BCrypt, second thread)  median {med(unpack):.3f} s")
print(f"  gzip -dc | sha256sum (Linux)                            median {med(pipe):.3f} s")
print(f"  floor under Wine: one inflate call + BCrypt SHA-256     median {med(floor):.3f} s")
print(f"  unpack / (gzip -dc | sha256sum)  {med([u / p for u, p in zip(unpack, pipe)]):.2f}   aim <= 0.60")
print(f"  unpack / floor                   {med([u / f for u, f in zip(unpack, floor)]):.2f}   aim <= 1.50")
print(f"  memory the unpack adds at its peak: {int(max(added))} KiB = {max(added) * 1024 / agent[0]:.3f} x the agent")
'
