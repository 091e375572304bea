# What every test script shares. Source it first, from the script's own folder:
#   . "$(dirname "$0")/../lib/test-lib.sh"
# It gives:
#   tests_dir, source_dir   the folder tests/ and the top of the source tree, absolute
#   group_args "$@"         for a script of group_NAME functions (NAME of a-z, 0-9, _ and -): with
#                           --groups, lists the groups and exits; else sets group, psidmv
#                           (absolute) and launcher (the rest)
#   run_group               runs group_$group, or says there is no such group and exits 2
#   skip REASON...          says "skip: REASON" and exits 77, which CTest shows as skipped and
#                           tests/lib/skip_reasons.sh repeats after the run
#   needs COMMAND...        skips unless each is installed
#   fail MESSAGE...         says "FAIL: MESSAGE" and makes the script's status 1 (a script that
#                           counts its cases defines its own)
#   scratch VAR NAME        VAR names a new empty folder psidmv-NAME.* in TMPDIR, removed at exit
#   at_exit COMMAND         runs COMMAND (a string, for eval) at exit, the last added first
#   soak FULL QUICK         how many rounds a long loop runs: FULL where PSIDMV_SOAK=full (CI's
#                           run), else QUICK, so that a plain run stays short
#   hang_seconds            after how long one step (a run of psidmv or of a tool, a wait for a
#                           server or a mount) is taken for a hang: far more than any takes on a
#                           loaded machine of two processors, or in a kernel guest on one
#   passed_or_failed        the closing line "1 passed, 0 failed" or "0 passed, 1 failed", and
#                           exits with the script's status
# and the tune makers of tools/make_sid.sh. The EXIT trap is the library's: add to it with at_exit.

tests_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source_dir=$(cd "$tests_dir/.." && pwd)
. "$source_dir/tools/make_sid.sh"

status=0
# A limit for a hang, never for a slow machine: a run that takes milliseconds alone took a minute
# under strace on a loaded two-processor machine.
hang_seconds=600
exit_commands=()
# The commands of at_exit, newest first; each runs whatever the one before it did.
run_exit_commands() {
  local i
  for ((i = ${#exit_commands[@]} - 1; i >= 0; i--)); do
    eval "${exit_commands[i]}"
  done
}
trap run_exit_commands EXIT

at_exit() {
  exit_commands+=("$1")
}

group_args() {
  if [ "${1-}" = --groups ]; then
    sed -n 's/^group_\([a-z0-9_-]*\)() {$/\1/p' "$0"
    exit 0
  fi
  group=$1
  psidmv=$(realpath "$2")
  shift 2
  launcher=("$@")
}

run_group() {
  declare -F "group_$group" >/dev/null || { echo "no such group: $group"; exit 2; }
  "group_$group"
}

skip() {
  echo "skip: $*"
  exit 77
}

needs() {
  local c
  for c; do
    command -v "$c" >/dev/null || skip "$c is not installed"
  done
}

fail() {
  echo "FAIL: $*"
  status=1
}

scratch() {
  local dir
  dir=$(mktemp -d "${TMPDIR:-/tmp}/psidmv-$2.XXXXXX") || exit 1
  # Whatever a case left unwritable goes too.
  at_exit "chmod -R u+w $(printf %q "$dir") 2>/dev/null; rm -rf $(printf %q "$dir")"
  printf -v "$1" '%s' "$dir"
}

soak() {
  if [ "${PSIDMV_SOAK-}" = full ]; then echo "$1"; else echo "$2"; fi
}

passed_or_failed() {
  if ((status == 0)); then echo "1 passed, 0 failed"; else echo "0 passed, 1 failed"; fi
  exit "$status"
}
