#!/bin/bash
# The real wizard under Xvfb at 96 and at 144 DPI: the installation, upgrade and removal pages and the
# failure pages, each saved as a screenshot of the window for a person to look at. Checks that the window
# appears with its class and title, at the size its DPI asks for, and that the countdown and the Uninstall
# button really start the worker.
#   wizard_screenshots.sh OUTPUT-FOLDER
# VELKAST_WINE_WIZARD_PAGE and VELKAST_WINE_WIZARD_DRIVER name the helper programs, VELKAST_SETUP_EXE Setup.
set -euo pipefail
out=${1:?usage: wizard_screenshots.sh OUTPUT-FOLDER}
: "${WINEPREFIX:?}" "${VELKAST_WINE_WIZARD_PAGE:?}" "${VELKAST_WINE_WIZARD_DRIVER:?}" "${VELKAST_SETUP_EXE:?}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
mkdir -p "$out"
rm -f "$out"/wizard-*

# The system DPI of the prefix; put back to 96 on every way out, for the tests that share the prefix.
set_dpi() {
  xvfb-run -a sh -c 'wine reg add "HKCU\Control Panel\Desktop" /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null; wineserver -w' \
    set-dpi "$1"
}
trap 'set_dpi 96 || true' EXIT

for dpi in 96 144; do
  set_dpi "$dpi"
  # A screen large enough for the window at 144 DPI (885 by 862).
  xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    set -euo pipefail
    out=$1 dpi=$2
    driver() { wine "$VELKAST_WINE_WIZARD_DRIVER" "$@"; }
    fail() { echo "at $dpi DPI: $*" >&2; wineserver -k || true; exit 1; }
    # Finds the X window of the wizard by its title and saves it; checks its size.
    shot() {
      local name=$1 id size
      id=$(xwininfo -root -tree | grep "\"Velkast QEL Setup\"" | awk "{print \$1}" | head -n 1)
      [ -n "$id" ] || fail "no window titled \"Velkast QEL Setup\" for $name"
      sleep 1  # let the page finish painting
      import -window "$id" "$out/wizard-$name-$dpi.png"
      size=$(xwininfo -id "$id" | awk "/Width:/ {w=\$2} /Height:/ {h=\$2} END {print w \"x\" h}")
      echo "$name at $dpi DPI: window $id, $size" | tee -a "$out/wizard-windows.txt"
      [ "$size" = "$3" ] || fail "$name is $size, not $3"
    }
    if [ "$dpi" = 144 ]; then want=885x862; else want=590x575; fi
    marker="$out/wizard-worker-$dpi.txt"
    rm -f "$marker"

    # Installation page: the countdown starts the worker by itself after five seconds.
    wine "$VELKAST_WINE_WIZARD_PAGE" install "Z:${marker//\//\\}" & page=$!
    driver wait || fail "the installation page did not open"
    shot install "$want"
    driver wait-text 1001 Close || fail "the countdown did not end on the result page"
    [ -s "$marker" ] || fail "the worker did not start"
    shot install-failed "$want"
    driver texts > "$out/wizard-install-failed-$dpi.txt"
    grep -q "text=Setup could not finish.\\\\r\\\\n\\\\r\\\\nthe installation was stopped by the wizard test" \
      "$out/wizard-install-failed-$dpi.txt" || fail "the failure page does not show the error"
    driver close
    rc=0; wait $page || rc=$?
    [ "$rc" = 1 ] || fail "the installation page ended with $rc, not 1"

    # Upgrade page: the saved details, read-only; closed before the countdown ends.
    wine "$VELKAST_WINE_WIZARD_PAGE" upgrade "Z:${marker//\//\\}.upgrade" & page=$!
    driver wait || fail "the upgrade page did not open"
    shot upgrade "$want"
    driver texts > "$out/wizard-upgrade-$dpi.txt"
    driver close
    wait $page || true

    # The removal page of the real Setup; its Uninstall button starts the worker.
    wine "$VELKAST_SETUP_EXE" -uninstall & setup=$!
    driver wait || fail "Setup -uninstall opened no window"
    shot removal "$want"
    driver click 1001
    driver wait-text 1001 Close || fail "Uninstall did not end on the result page"
    shot removal-failed "$want"
    driver texts > "$out/wizard-removal-failed-$dpi.txt"
    grep -q "text=Setup could not finish." "$out/wizard-removal-failed-$dpi.txt" || fail "no failure page after Uninstall"
    grep -q "id=1002 visible=0" "$out/wizard-removal-failed-$dpi.txt" || fail "Cancel is still shown"
    driver close
    rc=0; wait $setup || rc=$?
    [ "$rc" = 1 ] || fail "Setup ended with $rc after a failed removal, not 1"
    wineserver -w
  ' wizard "$out" "$dpi"
done

# A blank picture has one colour; a drawn page has many.
for shot in "$out"/wizard-*.png; do
  colours=$(convert "$shot" -format %k info:)
  echo "$(basename "$shot"): $colours colours"
  [ "$colours" -gt 8 ]
done
