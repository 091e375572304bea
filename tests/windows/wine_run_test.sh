#!/usr/bin/env bash
# Tests of wine_run.sh with a stand-in for wine, so that they run on any host: a run that wine
# itself fails to start is tried again, and the program's own failure is not.
#   wine_run_test.sh
set -u
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
passed=0 failed=0

# The stand-in: its first FAILS runs print the lines of the file $work/wine_says and end with
# status 1, without running the program; later runs run it. It counts its runs in $work/runs.
cat >"$work/wine" <<'WINE'
#!/usr/bin/env bash
runs=$(($(cat "$WORK/runs" 2>/dev/null || echo 0) + 1))
echo "$runs" >"$WORK/runs"
if ((runs <= FAILS)); then
  cat "$WORK/wine_says" >&2
  exit 1
fi
exec "$@"
WINE
chmod +x "$work/wine"
# The program: says what $work/program_says holds and ends with the status $PROGRAM_STATUS.
cat >"$work/program" <<'PROGRAM'
#!/usr/bin/env bash
cat "$WORK/program_says" >&2
exit "$PROGRAM_STATUS"
PROGRAM
chmod +x "$work/program"

# check WHAT FAILS WINE_SAYS PROGRAM_SAYS PROGRAM_STATUS RUNS STATUS STDERR: with wine failing
# its first FAILS runs saying WINE_SAYS, the program is run RUNS times in all, and wine_run.sh
# ends with STATUS and exactly STDERR.
check() {
  local what=$1 fails=$2 wine_says=$3 program_says=$4 program_status=$5 want_runs=$6
  local want_status=$7 want_err=$8
  rm -f "$work/runs" "$work/notes"
  printf '%s' "$wine_says" >"$work/wine_says"
  printf '%s' "$program_says" >"$work/program_says"
  WORK=$work FAILS=$fails PROGRAM_STATUS=$program_status PSIDMV_WINE_NOTES=$work/notes \
    bash "$here/wine_run.sh" "$work/wine" "$work/program" >"$work/out" 2>"$work/err"
  local status=$? runs
  runs=$(cat "$work/runs")
  local bad=0
  ((status == want_status)) || { echo "FAIL $what: status $status, expected $want_status"; bad=1; }
  ((runs == want_runs)) || { echo "FAIL $what: $runs runs, expected $want_runs"; bad=1; }
  [ "$(cat "$work/err")" = "$want_err" ] || { echo "FAIL $what: said '$(cat "$work/err")'"; bad=1; }
  if ((want_runs > 1)) && ! grep -q 'try 1' "$work/notes" 2>/dev/null; then
    echo "FAIL $what: no note of the retry"
    bad=1
  fi
  if ((bad)); then ((++failed)); else ((++passed)) && echo "ok $what"; fi
}

loader=$'err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data: c0000018\n'
threaded=$'0024:err:module:import_dll Library ucrtbase.dll not found\n'
message=$'Unable to rename file: tune.sid\n'
check "the loader's line, without a thread prefix, is wine's: tried again" 1 "$loader" "" 0 2 0 ""
check "a debug line with a thread prefix is wine's: tried again" 2 "$threaded" "" 0 3 0 ""
check "wine: lines of the loader are wine's" 1 $'wine: could not load kernel32.dll, status c0000135\n' \
  "" 0 2 0 ""
check "the program's own failure is not tried again" 0 "" "$message" 1 1 1 "${message%$'\n'}"
check "the program's message among wine's lines is kept, and not tried again" 0 "" \
  "$threaded$message$loader" 1 1 1 "${message%$'\n'}"
check "wine failing every time: three tries, then its status" 5 "$loader" "" 0 3 1 ""
printf '%d passed, %d failed\n' "$passed" "$failed"
((failed == 0))
