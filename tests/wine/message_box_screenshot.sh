#!/bin/bash
# A real message box drawn under Xvfb by the message-box adapter: a window titled "Velkast QEL Setup"
# appears, and a screenshot of the screen is kept for a person to look at.
#   message_box_screenshot.sh SCREENSHOT.png   (VELKAST_WINE_NOTIFY names the helper program)
set -euo pipefail
shot=${1:?usage: message_box_screenshot.sh SCREENSHOT.png}
: "${WINEPREFIX:?}" "${VELKAST_WINE_NOTIFY:?}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
rm -f "$shot"
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  shot=$1
  wine "$VELKAST_WINE_NOTIFY" &
  found=""
  for _ in $(seq 1 150); do
    if xwininfo -root -tree | grep -q "\"Velkast QEL Setup\""; then found=yes; break; fi
    sleep 0.2
  done
  if [ -n "$found" ]; then
    sleep 1  # let the box finish painting before the picture is taken
    import -window root "$shot"
  fi
  wineserver -k || true
  [ -n "$found" ]' message-box "$shot" || { echo "no window titled \"Velkast QEL Setup\" appeared" >&2; exit 1; }

# A blank screen has one colour; a drawn box with an icon, text and a button has many.
colours=$(convert "$shot" -format %k info:)
echo "screenshot $shot: $colours colours"
[ "$colours" -gt 8 ]
