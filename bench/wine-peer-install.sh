#!/bin/bash
# A whole silent installation: Setup (its Wine harness build, which runs Setup's own code with the real
# Windows calls; see README) against a plain NSIS installer doing the same essential job for the same
# agent (bench/peer/velkast-peer.nsi), in turn (A B A B ...) in one warm prefix. Each installation
# starts from a machine without the product, is timed from start to exit, must exit with 0 and leave the
# service running with the details handed over, and is followed by its removal (untimed). Prints each
# one's median wall time, the median of the rounds' own ratios and the load of the machine.
#
#   bash bench/wine-peer-install.sh [ROUNDS]         default 7; needs build/windows and makensis (nsis)
#   bash bench/wine-peer-install.sh --smoke HARNESS.exe AGENT.exe    one round in $WINEPREFIX (ctest)
set -euo pipefail
# Setup and the NSIS installer are GUI programs: under Wine they need a display, as Windows always has.
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" "$@"
fi
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/wine-session.sh"

if [ "${1:-}" = "--smoke" ]; then
  harness=$2
  agent=$3
  : "${WINEPREFIX:?the smoke run uses the prefix of the wine tests}"
  rounds=1
else
  rounds=${1:-7}
  harness=$root/build/windows/platform/wine_harness/Velkast-QEL-Setup-wine-harness.exe
  agent=$root/build/windows/agent/Velkast-QEL-Agent.exe
  export WINEPREFIX=${WINEPREFIX:-$root/build/windows/bench-prefix}
fi
for built in "$harness" "$agent"; do
  [ -f "$built" ] || { echo "missing $built: build the windows preset first" >&2; exit 2; }
done
command -v makensis >/dev/null || { echo "makensis is missing: install Debian's nsis (scripts/install-deps)" >&2; exit 2; }

work=$(mktemp -d)
peer=$work/Velkast-QEL-NSIS-peer.exe
makensis -V1 -DAGENT="$agent" -DNOTICES="$root/resources/notices.txt" -DOUTFILE="$peer" \
  "$root/bench/peer/velkast-peer.nsi" >"$work/makensis.log" 2>&1 || { cat "$work/makensis.log" >&2; exit 1; }

drive=$WINEPREFIX/drive_c
service_key='HKLM\SYSTEM\CurrentControlSet\Services\VelkastQEL'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\VelkastQEL'

# A machine without the product: no service, no folders, no Apps-and-Features entry.
forget_product() {
  if wine sc query VelkastQEL >/dev/null 2>&1; then
    wine sc stop VelkastQEL >/dev/null 2>&1 || true
    for _ in $(seq 100); do
      wine sc query VelkastQEL 2>/dev/null | grep -q STOPPED && break
      sleep 0.1
    done
    wine sc delete VelkastQEL >/dev/null 2>&1 || true
  fi
  wine reg delete "$uninstall_key" /f /reg:64 >/dev/null 2>&1 || true
  rm -rf "$drive/Program Files/Velkast" "$drive/ProgramData/Velkast" \
    "$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/Velkast QEL"
}

# What both installations must have done: the service runs the installed agent, which holds the details.
check_installed() {
  local who=$1 state
  wine sc query VelkastQEL 2>/dev/null | tr -d '\r' | grep -q 'RUNNING' ||
    { echo "$who: the service does not run after the installation" >&2; exit 1; }
  wine reg query "$service_key" /v ImagePath /reg:64 2>/dev/null | tr -d '\r' |
    grep -qF 'C:\Program Files\Velkast\QEL\Velkast-QEL-Agent.exe" --service' ||
    { echo "$who: the service does not run the installed agent" >&2; exit 1; }
  state=$(tr -d '\r' <"$drive/ProgramData/Velkast/QEL/agent-state.json" 2>/dev/null || true)
  grep -q '"alias": *"Front desk"' <<<"$state" || { echo "$who: the agent holds no details" >&2; exit 1; }
  cmp -s "$agent" "$drive/Program Files/Velkast/QEL/Velkast-QEL-Agent.exe" ||
    { echo "$who: the installed agent is not the carried one" >&2; exit 1; }
}

# Wall microseconds of one installation, checked, followed by its removal.
install_setup() {
  local start end
  start=$(date +%s%N)
  wine "$harness" -silent -alias "Front desk" || { echo "Setup failed: exit code $?" >&2; exit 1; }
  end=$(date +%s%N)
  check_installed Setup
  wine "$harness" -silent -uninstall || { echo "Setup's removal failed: exit code $?" >&2; exit 1; }
  forget_product
  echo "$(((end - start) / 1000))"
}
install_peer() {
  local start end
  start=$(date +%s%N)
  wine "$peer" || { echo "the NSIS installer failed: exit code $?" >&2; exit 1; }
  end=$(date +%s%N)
  check_installed "the NSIS installer"
  forget_product
  echo "$(((end - start) / 1000))"
}

trap 'forget_product >/dev/null 2>&1 || true; wine_session_stop; rm -rf "$work"' EXIT
wine_session_start
load_before=$(wine_session_load)
forget_product
# Warm-up: the prefix's files in the page cache, the desktop started (not in the smoke run, which
# measures nothing).
if [ "$rounds" -gt 1 ]; then
  install_setup >/dev/null
  install_peer >/dev/null
fi
setup_us=()
peer_us=()
for ((i = 0; i < rounds; i++)); do
  setup_us+=("$(install_setup)")
  peer_us+=("$(install_peer)")
done
load_after=$(wine_session_load)

wine_session_report 1.00 "Setup -silent (Wine harness build)" \
  "NSIS peer installer ($(awk -v n="$(stat -c %s "$peer")" 'BEGIN { printf "%.2f", n / 1e6 }') MB, lzma)" \
  "${setup_us[*]}" "${peer_us[*]}" "$load_before" "$load_after"
