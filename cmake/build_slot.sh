#!/bin/sh
# Compiler and linker launcher. With VELKAST_BUILD_SLOTS naming a folder of slot files (scripts/test-all),
# a step runs only while it holds the lock of one of them, so builds in several folders at once run no
# more compilers together than there are slots: compilers sharing a core take a quarter more CPU time
# each. Without it the step simply runs.
[ -n "${VELKAST_BUILD_SLOTS:-}" ] || exec "$@"
while :; do
  for slot in "$VELKAST_BUILD_SLOTS"/slot-*; do
    [ -f "$slot" ] || continue
    exec 9>>"$slot"
    if flock -n 9; then
      # The lock stays with this shell; the step does not inherit it.
      "$@" 9>&-
      exit $?
    fi
    exec 9>&-
  done
  sleep 0.1
done
