#!/bin/bash
# Compiler and linker launcher. With VELKAST_BUILD_TOKENS naming a pipe that holds one byte per allowed
# step (scripts/test-all), a step takes a byte before it runs and gives it back after, so builds in several
# folders at once run no more compilers together than there are bytes: compilers sharing a core take a
# quarter more CPU time each. The wait is a blocking read, costing nothing. Without it the step simply runs.
[ -n "${VELKAST_BUILD_TOKENS:-}" ] || exec "$@"
exec 9<>"$VELKAST_BUILD_TOKENS" || exec "$@"
IFS= read -r -n 1 -u 9 token || exec "$@"
"$@" 9>&-
status=$?
printf '%s' "$token" >&9
exit "$status"
