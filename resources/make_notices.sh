#!/bin/sh
# Writes notices.txt: the open-source components linked into Setup and the agent, with their licence
# texts as the Debian packages that the build uses ship them. Run again when a linked component changes.
set -eu
out=${1:-$(dirname "$0")/notices.txt}
doc=/usr/share/doc
{
  cat <<'HEAD'
Velkast QEL: notices for open-source components

Velkast-QEL-Setup-v23.exe and Velkast-QEL-Agent.exe contain the following open-source components,
linked statically. Their copyright and licence texts follow, as published with the packages the
programs are built from.

  1. zlib (Setup): gzip decompression of the carried agent. Licence: Zlib.
  2. JSON for Modern C++ by Niels Lohmann (Setup and agent): JSON reading and writing. Licence: MIT (Expat).
  3. MinGW-w64 runtime, including winpthreads (Setup and agent): C runtime start-up, Windows import
     libraries and POSIX threads. Licences: ZPL-2.1, MIT and others, as listed.
  4. GCC runtime libraries libstdc++ and libgcc (Setup and agent): the C++ standard library and
     compiler support. Licence: GPL-3.0-or-later with the GCC Runtime Library Exception 3.1.
HEAD
  # The zone rules' version is pinned in cmake/update_settings.cmake; the build refuses another one.
  zone_version=$(sed -n '1s/^# version //p' /usr/share/zoneinfo/tzdata.zi)
  cat <<ZONE
  5. IANA time zone database (Setup): the rules of America/New_York, tzdata version $zone_version,
     carried for the Eastern maintenance window of approved updates. Licence: public domain.

ZONE
  n=0
  for entry in "zlib:libz-mingw-w64" "JSON for Modern C++:nlohmann-json3-dev" \
               "MinGW-w64 runtime and winpthreads:mingw-w64-x86-64-dev" \
               "GCC runtime libraries (libstdc++, libgcc):gcc-mingw-w64-base" \
               "IANA time zone database:tzdata"; do
    n=$((n + 1))
    name=${entry%%:*}
    package=${entry#*:}
    printf '%s\n%s. %s\n%s\n\n' "========================================================================" \
      "$n" "$name" "========================================================================"
    cat "$doc/$package/copyright"
    printf '\n'
  done
  printf '%s\n%s\n%s\n\n' "========================================================================" \
    "GNU General Public License, version 3 (referred to by the GCC runtime libraries' licence above)" \
    "========================================================================"
  cat /usr/share/common-licenses/GPL-3
} > "$out"
