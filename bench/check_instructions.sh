#!/usr/bin/env bash
# Fails if one psidmv run that renames a tune costs more than LIMIT times the instructions of the
# empty program built the same way, in this environment or in an empty one, where the start-up
# costs least and so the ratio is highest. Instruction counts are repeatable, so this is no timed
# test; and a ratio, unlike a count, holds from one machine and environment to another.
#   check_instructions.sh PSIDMV EMPTY_PROGRAM LIMIT
set -u
psidmv=$(realpath "$1") empty=$(realpath "$2") limit=$3
here=$(dirname "$0")
. "$here/measure.sh"
. "$here/../tools/make_sid.sh"
if ! command -v valgrind >/dev/null; then
  echo "skip: valgrind is not installed"
  exit 77
fi
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
status=0
for BARE in '' 1; do
  rm -f Moonrise.dat
  make_sid tune.sid Moonrise
  tool=$(instructions "$psidmv" tune.sid)
  [ -e Moonrise.dat ] || {
    echo "psidmv did not rename the tune"
    exit 1
  }
  floor=$(instructions "$empty")
  echo "${BARE:+in an empty environment: }psidmv: $tool instructions, empty program: $floor," \
    "ratio $(ratio "$tool" "$floor"), limit $limit"
  within "$tool" "$floor" "$limit" || status=1
done
exit $status
