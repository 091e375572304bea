#!/usr/bin/env bash
# Faults on the real binary: every system call that psidmv makes after start-up fails in turn
# (EIO, or ENOMEM for the calls that map memory, and ENOSPC too where it creates or renames;
# brk, which cannot fail with an error, is not failed), and, separately, the process is killed
# at each (SIGKILL, before the call is made); then at each call that a failed run still makes
# after its fault (its undo), the process is killed too. After each run nothing may be lost or
# replaced:
#   - the tune's bytes are whole, under its old name or its new one;
#   - a taken name keeps its bytes, and a bystander file is untouched;
#   - no other entry appears, but for what a kill may leave and the README names: both names of
#     the tune after a kill between the link and the removal of the old name, and an empty
#     reservation after a kill between reserving the name and renaming over it;
#   - status 0 means renamed, and status 1 carries its message (unless the fault hit the write of
#     the message itself).
# The calls are found from a trace of a run, not listed here, so the group follows the code.
#   fault_test.sh GROUP PSIDMV
#   fault_test.sh --groups
# GROUP is the way of renaming to fault: atomic (the no-replace rename), link (the rename fails
# with EINVAL, as on a file system without it), reservation (the link fails with EPERM too, as
# on a file system without hard links), reservation-listed (the same, with a title whose name is
# looked for in the directory's listing). Each runs with the new name free and taken. It needs
# Debian's strace; exit 77 where it is missing or cannot trace here.
set -u
if [ "$1" = --groups ]; then
  printf '%s\n' atomic link reservation reservation-listed
  exit 0
fi
group=$1
psidmv=$(realpath "$2")
. "$(dirname "$0")/../tools/make_sid.sh"

skip() {
  echo "skip: $*"
  exit 77
}
[ "${PSIDMV_TARGET-}" != windows ] || skip "strace traces Linux programs only"
command -v strace >/dev/null || skip "strace is not installed (Debian: strace)"
strace -qq -o /dev/null true 2>/dev/null || skip "strace cannot trace here (ptrace is not allowed)"

work=$(mktemp -d "${TMPDIR:-/tmp}/psidmv-fault.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
# The file system that each way stands for, as strace makes it: its injections fail the calls of
# the ways before.
case $group in
  atomic) forced=() ;;
  link) forced=(-e inject=renameat2:error=EINVAL) ;;
  reservation | reservation-listed)
    forced=(-e inject=renameat2:error=EINVAL -e inject=link,linkat:error=EPERM) ;;
  *)
    echo "no such group: $group"
    exit 2
    ;;
esac
# The title: one whose name psidmv looks for in the directory's listing, for reservation-listed.
title=Moonrise
[ "$group" != reservation-listed ] || title=Moon@rise
new=$title.dat
make_sid "$work/tune" "$title" && printf 'the tune' >>"$work/tune"
make_sid "$work/other" Other && printf 'the taken name' >>"$work/other"
printf 'a bystander\n' >"$work/bystander"

passes=0 failures=0
fail() {
  printf 'FAIL %s: %s\n' "$what" "$*"
  bad=1
}

# setup STATE: a fresh folder, the current one, with the tune, a bystander and, for STATE taken,
# a file of the new name.
setup() {
  rm -rf "$work/run" && mkdir "$work/run" && cd "$work/run" || exit 1
  cp "$work/tune" tune.sid && cp "$work/bystander" bystander.txt
  [ "$1" != taken ] || cp "$work/other" "$new"
}

# trace STATE OUT INJECTION...: runs psidmv under strace with the way's injections and these, and
# writes to OUT the calls it made from the open of the tune on, one a line as "NAME N LINE": the
# call NAME, which is the Nth call of that name in the whole run, and its line in the trace.
trace() {
  local state=$1 out=$2
  shift 2
  setup "$state"
  timeout 60 strace -qq -o "$work/trace" "${forced[@]}" "$@" "$psidmv" tune.sid 2>/dev/null
  cd "$work" || exit 1
  awk '/^[a-z_0-9]+\(/ {
         name = substr($0, 1, index($0, "(") - 1)
         n = ++count[name]
         if (!started && name ~ /^open/ && index($0, "\"tune.sid\"")) started = 1
         if (started) print name, n, $0
       }' "$work/trace" >"$out"
  [ -s "$out" ] || { echo "FAIL: no open of the tune in the trace of psidmv"; exit 1; }
}

# check STATE STATUS CALL: what the run left in the folder, given its status and the call that
# was faulted.
check() {
  local state=$1 status=$2 call=$3 killed=0
  [ "${fault-}" != SIGKILL ] || killed=1
  cd "$work/run" || exit 1
  local entries
  entries=$(find . -mindepth 1 -printf '%P\n' | LC_ALL=C sort | tr '\n' ' ')
  cmp -s bystander.txt "$work/bystander" || fail "the bystander changed"
  local tune_at=() name
  for name in tune.sid "$new"; do
    ! cmp -s "$name" "$work/tune" || tune_at+=("$name")
  done
  ((${#tune_at[@]} > 0)) || fail "the tune is lost; left: $entries"
  if [ "$state" = taken ]; then
    cmp -s "$new" "$work/other" || fail "the taken name was replaced"
    [ "$entries" = "$new bystander.txt tune.sid " ] || fail "left: $entries"
  fi
  local err
  err=$(cat "$work/err")
  if ((killed)); then
    ((status == 137)) || fail "status $status, expected death by SIGKILL"
    [ "$state" = free ] || return 0
    case $entries in
      "bystander.txt tune.sid " | "$new bystander.txt ") ;;
      "$new bystander.txt tune.sid ")
        # Between the link and the removal of the old name both are the tune; between the
        # reservation and the rename over it, the new one is empty.
        [ "$(stat -c %d:%i tune.sid)" = "$(stat -c %d:%i "$new")" ] ||
          [ ! -s "$new" ] || fail "both names, and not one file: $entries" ;;
      *) fail "left: $entries" ;;
    esac
    return 0
  fi
  case $status in
    0)
      [ "$entries" = "$new bystander.txt " ] && cmp -s "$new" "$work/tune" ||
        fail "status 0, but not renamed; left: $entries"
      [ -z "$err" ] || fail "status 0, and said '$err'"
      ;;
    1)
      cmp -s tune.sid "$work/tune" || fail "status 1, but the tune left its name"
      [ "$state" = taken ] || [ "$entries" = "bystander.txt tune.sid " ] || fail "left: $entries"
      case $err in
        "Unable to open file: tune.sid" | "Unable to rename file: tune.sid") ;;
        "") [[ $call == write* ]] || fail "status 1 and no message" ;;
        *) fail "said '$err'" ;;
      esac
      ;;
    *) fail "status $status" ;;
  esac
}

# fault STATE NAME N FAULT: one run with the Nth call NAME failed with FAULT (an errno name or
# SIGKILL); its own trace goes to $work/faulted.
fault() {
  local state=$1 name=$2 n=$3
  fault=$4
  local injection=error=$fault
  [ "$fault" != SIGKILL ] || injection=signal=SIGKILL
  setup "$state"
  # The braces take the shell's own word of a killed run off the log.
  { timeout 60 strace -qq -o "$work/faulted" "${forced[@]}" -e "inject=$name:$injection:when=$n" \
    "$psidmv" tune.sid 2>"$work/err" >"$work/out"; } 2>/dev/null
  local status=$?
  [ ! -s "$work/out" ] || fail "wrote to standard output"
  check "$state" "$status" "$name"
}

for state in free taken; do
  trace "$state" "$work/calls"
  if [ "$group" = atomic ] && ! grep -q '^renameat2 ' "$work/calls"; then
    skip "this build has no atomic no-replace rename (renameat2)"
  fi
  echo "$group, name $state: $(cut -d' ' -f1 "$work/calls" | tr '\n' ' ')"
  while read -r name n line; do
    # The calls that the way's file system fails already are not faulted again.
    case " ${forced[*]} " in *"=$name:"* | *",$name:"* | *"=$name,"*) continue ;; esac
    faults=(SIGKILL)
    case $name in
      # A refused brk answers with the old break, not with an error, and malloc takes that for
      # its answer; an injected error would be a kernel that does not exist.
      brk | exit_group) ;;
      mmap | munmap | mprotect | mremap) faults+=(ENOMEM) ;;
      *) faults+=(EIO) ;;
    esac
    [[ $name != rename* && $name != link* && $line != *O_CREAT* ]] || faults+=(ENOSPC)
    for f in "${faults[@]}"; do
      what="name $state, $f at $name #$n"
      bad=0
      fault "$state" "$name" "$n" "$f"
      if [ "$f" != SIGKILL ]; then
        # Then kill the run at each call it still makes after the fault, such as its undo,
        # where that call's name differs (strace injects one thing per name).
        awk -v name="$name" -v n="$n" '/^[a-z_0-9]+\(/ {
              call = substr($0, 1, index($0, "(") - 1)
              k = ++count[call]
              if (after && call != name) print call, k
              if (call == name && k == n) after = 1
            }' "$work/faulted" >"$work/later"
        while read -r later k; do
          what="name $state, $f at $name #$n, then SIGKILL at $later #$k"
          setup "$state"
          { timeout 60 strace -qq -o /dev/null "${forced[@]}" -e "inject=$name:error=$f:when=$n" \
            -e "inject=$later:signal=SIGKILL:when=$k" "$psidmv" tune.sid 2>"$work/err" >"$work/out"; } 2>/dev/null
          status=$?
          fault=SIGKILL check "$state" "$status" "$later"
        done <"$work/later"
      fi
      if ((bad)); then
        ((++failures))
      else
        ((++passes))
        printf 'ok %s\n' "name $state, $f at $name #$n"
      fi
    done
  done <"$work/calls"
done
printf '%d passed, %d failed\n' "$passes" "$failures"
((failures == 0))
