#!/usr/bin/env bash
# Runs a Windows program under wine for the black-box tests, so that they see what the program
# itself did: its standard output, its standard error without wine's own lines, and its status.
#   wine_run.sh WINE PROGRAM [ARG...]
# wine's "err" channel is on, so that a start that wine itself botches can be told from the
# program's own failure: a run that fails with nothing of the program's on standard error but an
# error of wine's never reached the program's own code (psidmv says something whenever it fails),
# and is tried again, at most twice, with a note in the file PSIDMV_WINE_NOTES, if set.
set -u
wine=$1
shift
err=$(mktemp) || exit 1
trap 'rm -f "$err"' EXIT
. "$(dirname "$0")/wine_lines.sh"
for try in 1 2 3; do
  WINEDEBUG=err+all,fixme-all "$wine" "$@" 2>"$err"
  status=$?
  # Done, unless it failed with nothing of the program's own on standard error but a line of
  # wine's.
  if ((status == 0)) || grep -aqv "$WINE_LINE" "$err" || ! grep -aq "$WINE_LINE" "$err"; then
    break
  fi
  [ -z "${PSIDMV_WINE_NOTES-}" ] ||
    { echo "wine failed to run $* (try $try, status $status):"; head -n 5 "$err"; } >>"$PSIDMV_WINE_NOTES"
done
grep -av "$WINE_LINE" "$err" >&2
exit "$status"
