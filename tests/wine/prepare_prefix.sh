#!/bin/bash
# Makes the one Wine prefix that a run of the wine tests shares: Windows 10, no Mono or Gecko, the user's
# folders kept inside the prefix, and the Linux link the reparse-point test looks at.
set -euo pipefail
prefix=${1:?usage: prepare_prefix.sh PREFIX}
rm -rf "$prefix"
mkdir -p "$prefix"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
xvfb-run -a -s "-screen 0 1024x768x24" \
  sh -c 'wineboot -i && wine winecfg -v win10; rc=$?; wineserver -w; exit $rc'

# A fresh prefix links Desktop, Documents, Music, ... to $HOME: nothing a test writes may land there.
while IFS= read -r -d '' entry; do
  rm "$entry"
  mkdir "$entry"
done < <(find "$prefix/drive_c/users" -type l -print0)
if find "$prefix/drive_c/users" -type l | grep -q .; then
  echo "prepare_prefix: links out of the prefix remain:" >&2
  find "$prefix/drive_c/users" -type l >&2
  exit 1
fi

# A folder reached through a Linux symbolic link, which Wine shows as a reparse point.
mkdir -p "$prefix/drive_c/velkast-wine/link-target"
ln -s link-target "$prefix/drive_c/velkast-wine/linked-folder"
echo "prepared $prefix"
