#!/usr/bin/env bash
# Runs a Windows test program under wine, as ctest's emulator. On a loaded
# machine wine now and then fails to start a program at all: it ends at
# once with a failure, having printed nothing. Such a start is tried again
# (three tries in all); a program that printed anything, or succeeded, is
# never run a second time, so a test's own failure is never retried.
set -u
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
status=0
for try in 1 2 3; do
  wine "$@" >"$out" 2>"$err"
  status=$?
  if [ "$status" -eq 0 ] || [ -s "$out" ] || [ -s "$err" ]; then break; fi
  echo "wine-test.sh: wine ended with status $status before the program printed anything (try $try of 3)" >&2
  sleep 1
done
cat "$out"
cat "$err" >&2
exit "$status"
