#!/bin/sh
# Compiler launcher for the headers-alone check: the compiler only parses and checks the file (its
# dependency file still written), and the object the build expects is an empty stamp, so an unchanged
# header is not checked again.
set -e
"$@" -fsyntax-only
object=""
while [ $# -gt 0 ]; do
  if [ "$1" = "-o" ]; then object=$2; fi
  shift
done
if [ -n "$object" ]; then : >"$object"; fi
