#!/usr/bin/env bash
# Stands in for the host C++ compiler in project build tests: copies the
# generated unit (the one .cc argument) to $ZELM_TEST_UNIT when that is set,
# and writes fake-program.sh as the executable named by -o.
out="" unit=""
while [ $# -gt 0 ]; do
  case "$1" in
    -o) out="$2"; shift ;;
    *.cc) unit="$1" ;;
  esac
  shift
done
[ -n "${ZELM_TEST_UNIT:-}" ] && cp "$unit" "$ZELM_TEST_UNIT"
cp "$(dirname "$0")/fake-program.sh" "$out" && chmod +x "$out"
