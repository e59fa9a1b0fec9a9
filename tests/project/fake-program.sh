#!/bin/sh
# The program that fake-cxx.sh "builds": prints its arguments, one per line in
# brackets, and a line on standard error; FAKE_SILENT=1 prints nothing and
# FAKE_EXIT sets the status.
if [ -z "$FAKE_SILENT" ]; then
  printf 'argc=%s\n' "$#"
  for a in "$@"; do printf '[%s]\n' "$a"; done
  echo "from stderr" >&2
fi
exit "${FAKE_EXIT:-0}"
