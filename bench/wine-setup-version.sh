#!/bin/bash
# `Setup.exe -version` under Wine against a static hello.exe of the same toolchain, run in turn
# (A B A B ...) in one warm prefix with a persistent wineserver; prints each one's median wall time and
# the median of the rounds' own ratios.
#
#   bash bench/wine-setup-version.sh [ROUNDS]     needs build/windows (docs/benchmarks.md)
set -euo pipefail
# Setup is a GUI program: under Wine it needs a display (as Windows always has a desktop), or user32
# spends its start failing to start the desktop's explorer.
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" "$@"
fi
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-21}
setup=$root/build/windows/Velkast-QEL-Setup-v23.exe
hello=$root/build/windows/bench/velkast_hello_bench.exe
for built in "$setup" "$hello"; do
  [ -f "$built" ] || { echo "missing $built: build the windows preset first" >&2; exit 2; }
done
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export WINEPREFIX=${WINEPREFIX:-$root/build/windows/bench-prefix}
if [ ! -d "$WINEPREFIX" ]; then
  echo "making a Wine prefix at $WINEPREFIX ..." >&2
  wineboot -i >/dev/null 2>&1
  wineserver -w
fi
# A server that stays between runs; one already running for the prefix is left to whoever started it.
if wineserver -p 2>/dev/null; then
  trap 'wineserver -k 2>/dev/null || true' EXIT
fi

# Wall seconds of one run; fails unless the program prints what it should.
run() {
  local expected=$1 start end out
  shift
  start=$(date +%s%N)
  out=$(wine "$@")
  end=$(date +%s%N)
  [ "$(tr -d '\r' <<<"$out")" = "$expected" ] || { echo "unexpected output from $*: $out" >&2; exit 1; }
  echo "$(((end - start) / 1000))"
}

run 23.0.0 "$setup" -version >/dev/null  # warm-up: the prefix's files in the page cache
run hello "$hello" >/dev/null
setup_us=()
hello_us=()
for ((i = 0; i < rounds; i++)); do
  setup_us+=("$(run 23.0.0 "$setup" -version)")
  hello_us+=("$(run hello "$hello")")
done

python3 - "${setup_us[*]}" "${hello_us[*]}" <<'PY'
import statistics, sys
a = [int(x) / 1e6 for x in sys.argv[1].split()]
b = [int(x) / 1e6 for x in sys.argv[2].split()]
ratios = [x / y for x, y in zip(a, b)]
print(f"rounds: {len(a)}, in turn, one warm prefix")
print(f"  Setup.exe -version   median {statistics.median(a):.3f} s   best {min(a):.3f} s")
print(f"  hello.exe (static)   median {statistics.median(b):.3f} s   best {min(b):.3f} s")
print(f"  ratio (median of the rounds' own ratios)  {statistics.median(ratios):.2f}   aim <= 1.30")
PY
