#!/usr/bin/env bash
# Faults on the real binary. The single groups fail every system call that psidmv makes after
# start-up in turn, and separately kill the process at each (SIGKILL, before the call is made).
# The double groups fail every such call, and then, in a run of its own for each, fail or kill
# at each call that the failed run still makes (its undo, its message): every ordered pair of
# faults. The errors: EIO, or ENOMEM for the calls that map memory; ENOSPC, EROFS and EDQUOT too
# where it creates, links or renames; EBUSY where it renames or removes; EINTR where it reads.
# brk, which cannot fail with an error, is not failed. The intruder group stops the run where
# the rename's last step has failed, puts another process's file at the new name (or writes into
# the reservation) and lets the undo go on: that file must survive.
#
# After each run nothing may be lost or replaced:
#   - the tune's bytes are whole, under its old name or its new one;
#   - a taken name keeps its bytes, and a bystander file is untouched;
#   - no other entry appears, but for what the README names, and only where a run was stopped
#     while it held the new name: both names of the tune (one file), or the empty reservation,
#     after a kill while they stand, or after a failure whose undo then failed (status 1 and its
#     message): a reservation whose identity cannot be taken is undone at once, never renamed
#     over. An interrupted read (EINTR) is no failure: it is read again;
#   - status 0 means renamed, and status 1 carries its message (unless the fault hit the write of
#     the message itself).
# The calls are found from a trace of a run, not listed here, so the groups follow the code.
#
# strace keeps one injection per call name: two faults on calls of one name are made only when
# they are the same error, as one range of counts. A failure and then another error, or a kill,
# on a later call of the same name (an EINTR and then EIO on one read, an unlink that fails and
# then EBUSY or a kill at the undo's unlink, a close that fails and then a kill at a later close)
# cannot be made, and are left out; a kill at such a call leaves on disk what a kill at the call
# before it leaves, where that call changes nothing on disk.
#   fault_test.sh GROUP PSIDMV
#   fault_test.sh --groups
# GROUP names the way of renaming to fault: atomic (the no-replace rename), link (the rename
# fails with EINVAL, as on a file system without it), reservation (the link fails with EPERM too,
# as on a file system without hard links); WAY-listed, each of these with a title whose name is
# looked for in the directory's listing on that way; double.WAY for the pairs of faults; intruder;
# listing, which reads the folder of the third way faulted (below). Each runs with the new name
# free and taken. It needs Debian's strace; exit 77 where it is missing or cannot trace here.
set -u
. "$(dirname "$0")/../lib/test-lib.sh"
if [ "$1" = --groups ]; then
  printf '%s\n' atomic atomic-listed link link-listed reservation reservation-listed \
    double.atomic double.link double.reservation intruder listing
  exit 0
fi
group=$1
psidmv=$(realpath "$2")
[ "${PSIDMV_TARGET-}" != windows ] || skip "strace traces Linux programs only"
command -v strace >/dev/null || skip "strace is not installed (Debian: strace)"
strace -qq -o /dev/null true 2>/dev/null || skip "strace cannot trace here (ptrace is not allowed)"

scratch work fault
# The title (a format of make_sid): for the groups WAY-listed, one whose name psidmv looks for in
# the directory's listing on that way.
case $group in
  reservation-listed) title=Moon@rise ;;
  atomic-listed | link-listed) title='Caf\351' ;;
  *) title=Moonrise ;;
esac
new=$(printf "$title").dat
make_sid "$work/tune" "$title" && printf 'the tune' >>"$work/tune"
make_sid "$work/other" Other && printf 'the taken name' >>"$work/other"
printf 'a bystander\n' >"$work/bystander"

# forced WAY: the file system that each way stands for, as strace makes it: its injections fail
# the calls of the ways before. The calls it names are not faulted again.
forced_for() {
  case $1 in
    atomic | atomic-listed) forced=() ;;
    link | link-listed) forced=(-e inject=renameat2:error=EINVAL) ;;
    reservation | reservation-listed)
      forced=(-e inject=renameat2:error=EINVAL -e inject=link,linkat:error=EPERM) ;;
    *) return 1 ;;
  esac
}
is_forced() {
  case " ${forced[*]} " in *"=$1:"* | *",$1:"* | *"=$1,"*) return 0 ;; esac
  return 1
}

# Each case runs in the folder $dir/run, with its files beside it; parallel cases take their own.
dir=$work

# setup STATE: a fresh folder, the current one, with the tune, a bystander and, for STATE taken,
# a file of the new name.
setup() {
  rm -rf "$dir/run" && mkdir "$dir/run" && cd "$dir/run" || exit 1
  cp "$work/tune" tune.sid && cp "$work/bystander" bystander.txt
  [ "$1" != taken ] || cp "$work/other" "$new"
}

# run STATE INJECTION...: one run in a fresh folder under strace with the way's injections and
# these; its trace goes to $dir/trace, and its status to $status.
run() {
  setup "$1"
  shift
  # The braces take the shell's own word of a killed run off the log.
  { timeout "$hang_seconds" strace -qq -o "$dir/trace" "${forced[@]}" "$@" "$psidmv" tune.sid \
    2>"$dir/err" >"$dir/out"; } 2>/dev/null
  status=$?
  cd "$dir" || exit 1
}

# calls TRACE [NAME N]: the calls of a trace from the open of the tune on, or from after the Nth
# call NAME on, one a line as "NAME K LINE": the call NAME, which is the Kth call of that name in
# the whole run, and its line in the trace.
calls() {
  awk -v after="${2-}" -v nth="${3-}" '/^[a-z_0-9]+\(/ {
         name = substr($0, 1, index($0, "(") - 1)
         k = ++count[name]
         if (!started && name ~ /^open/ && index($0, "\"tune.sid\"")) started = (after == "")
         if (started) print name, k, $0
         if (name == after && k == nth) started = 1
       }' "$1"
}

# errors NAME LINE: the errors that fault the call NAME, whose line in the trace is LINE.
errors() {
  case $1 in
    # A refused brk answers with the old break, not with an error, and malloc takes that for its
    # answer; an injected error would be a kernel that does not exist.
    brk | exit_group) return ;;
    mmap | munmap | mprotect | mremap) printf '%s\n' ENOMEM ;;
    *) printf '%s\n' EIO ;;
  esac
  [[ $1 != rename* && $1 != link* && $1 != mknod* && $2 != *O_CREAT* ]] ||
    printf '%s\n' ENOSPC EROFS EDQUOT
  [[ $1 != rename* && $1 != unlink* ]] || printf '%s\n' EBUSY
  [[ $1 != read* && $1 != pread* && $1 != getdents* ]] || printf '%s\n' EINTR
}

# stopped TRACE: what the traced run may leave, from what its calls did: "link" (both names of
# the tune), "empty" (the reservation, or the file that a name is tried as before any rename) or
# "none". The run holds the new name from the link or
# reservation that made it until a rename or a removal settles it; a run stopped there, by a kill
# or by a failed undo, may leave it. The undo is the part after the last failed step of the
# rename (the removal of the old name, the open or a read of the tune before the rename over the
# reservation, that rename), or after a failure to take the reservation's identity, which is
# undone at once; a failure in it other than an interrupted read stops it.
stopped() {
  # strace writes each byte of a name that is not printable ASCII as an octal escape, as the
  # title's format does; awk reads escapes in the value given to -v, so each backslash is doubled.
  local traced=\"$title.dat\"
  awk -v new_name="${traced//\\/\\\\}" 'BEGIN { tune_fd = -1 } /^[a-z_0-9]+\(/ {
         name = substr($0, 1, index($0, "(") - 1)
         result = $0
         sub(/.*\) += /, "", result)
         ok = result ~ /^[0-9]/
         error = result ~ /^-1 / && result !~ / EINTR / && $0 ~ /\(INJECTED\)$/
         new = index($0, new_name) > 0
         old = index($0, "\"tune.sid\"") > 0
         if (!held) {
           if (old && (name ~ /^renameat2/ || name ~ /^link/)) tried = 1
           if (ok && new && (name ~ /^link/ || name ~ /^mknod/ || (name ~ /^open/ && /O_CREAT/))) {
             held = 1
             kind = name ~ /^link/ ? "link" : "empty"
             trial = !tried && kind == "empty"
           }
           next
         }
         # The name tried as a file of its own before any rename: a failure in the checks that
         # it is still that empty file, or in its removal, leaves it.
         if (trial && ok && new && name ~ /^open/) new_fd = result + 0
         if (trial && error && ((new && (name ~ /stat/ || name ~ /^unlink/ || (name ~ /^open/ && !/O_PATH/))) ||
                                (name == "read" && index($0, "read(" new_fd ",") == 1))) broken = 1
         if (result == "?" && name != "exit_group") cut = 1
         # The tune, opened while the new name is held, is read whole before the rename over it;
         # an open of it that fails refuses the rename (no fault here is the user'"'"'s permission).
         if (ok && old && name ~ /^open/) { tune_fd = result + 0; next }
         if (error && old && name ~ /^open/) { undo = 1; next }
         if (name == "close" && index($0, "close(" tune_fd ")") == 1) tune_fd = -1
         if (error && name == "read" && index($0, "read(" tune_fd ",") == 1) { undo = 1; next }
         step = old && (name ~ /^unlink/ || (name ~ /^rename/ && new))
         if (ok && (step || (new && name ~ /^unlink/))) { held = 0; cut = 0; next }
         if (step && result ~ /^-1 /) { undo = 1; next }
         if (error && (undo || name ~ /stat/)) {
           if (undo) broken = 1
           else undo = 1
         }
       }
       END { print held && (cut || broken) ? kind : "none" }' "$1"
}

passes=0 failures=0 bad=0
fail() {
  printf 'FAIL %s: %s\n' "$what" "$*"
  bad=1
}

# check STATE KILLED FAULTED: what the last run left in the folder, given its status and trace,
# whether it was killed, and the names of the calls that were faulted.
check() {
  local state=$1 killed=$2 faulted=$3
  cd "$dir/run" || exit 1
  local entries
  entries=$(find . -mindepth 1 -printf '%P\n' | LC_ALL=C sort | tr '\n' ' ')
  [ ! -s "$dir/out" ] || fail "wrote to standard output"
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
  # What the run may leave beside the tune, where the new name was free.
  local may
  may=$(stopped "$dir/trace")
  local leftover=0
  if [ "$state" = free ] && [ "$entries" = "$new bystander.txt tune.sid " ]; then
    leftover=1
    case $may in
      link) [ "$(stat -c %d:%i tune.sid)" = "$(stat -c %d:%i "$new")" ] ||
        fail "both names, and not one file" ;;
      empty) [ ! -s "$new" ] || fail "a reservation that is not empty" ;;
      *) fail "left: $entries" ;;
    esac
  fi
  local err
  err=$(cat "$dir/err")
  [ -z "$err" ] || [ "$(wc -l <"$dir/err")" = 1 ] || fail "said '$err', not as one line"
  if ((killed)); then
    ((status == 137)) || fail "status $status, expected death by SIGKILL"
    case $state:$leftover:$entries in
      taken:* | *:1:* | free:0:"bystander.txt tune.sid " | free:0:"$new bystander.txt ") ;;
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
      [ "$state" = taken ] || [ "$entries" = "bystander.txt tune.sid " ] || ((leftover)) ||
        fail "left: $entries"
      case $err in
        "Unable to rename file: tune.sid") ;;
        "Unable to open file: tune.sid") ((!leftover)) || fail "left: $entries, and said '$err'" ;;
        "") [[ " $faulted" == *" write"* ]] || fail "status 1 and no message" ;;
        *) fail "said '$err'" ;;
      esac
      ;;
    *) fail "status $status" ;;
  esac
}

# tally: counts the case just checked.
tally() {
  if ((bad)); then
    ((++failures))
  else
    ((++passes))
    printf 'ok %s\n' "$what"
  fi
  bad=0
}

# single STATE: each call of the way's run failed with each of its errors, and killed.
single() {
  local state=$1 name n line f
  while read -r name n line; do
    ! is_forced "$name" || continue
    for f in SIGKILL $(errors "$name" "$line"); do
      what="name $state, $f at $name #$n"
      if [ "$f" = SIGKILL ]; then
        run "$state" -e "inject=$name:signal=SIGKILL:when=$n"
        check "$state" 1 "$name"
      else
        run "$state" -e "inject=$name:error=$f:when=$n"
        check "$state" 0 "$name"
      fi
      tally
    done
  done <"$work/calls"
}

# pairs STATE NAME N FAULT: the Nth call NAME failed with FAULT, then, one run each, each call
# made after it failed with each of its errors, or killed.
pairs() {
  local state=$1 first=$2 n=$3 e=$4 name k line f
  run "$state" -e "inject=$first:error=$e:when=$n"
  calls "$dir/trace" "$first" "$n" >"$dir/later"
  while read -r name k line; do
    ! is_forced "$name" || continue
    for f in SIGKILL $(errors "$name" "$line"); do
      what="name $state, $e at $first #$n, then $f at $name #$k"
      local injections=(-e "inject=$first:error=$e:when=$n")
      if [ "$name" = "$first" ]; then
        [ "$f" = "$e" ] || { printf 'cannot be made: %s\n' "$what" && continue; }
        injections=(-e "inject=$first:error=$e:when=$n..$k+$((k - n))")
      elif [ "$f" = SIGKILL ]; then
        injections+=(-e "inject=$name:signal=SIGKILL:when=$k")
      else
        injections+=(-e "inject=$name:error=$f:when=$k")
      fi
      run "$state" "${injections[@]}"
      check "$state" "$([ "$f" = SIGKILL ] && echo 1 || echo 0)" "$first $name"
      tally
    done
  done <"$dir/later"
  printf 'tally %d %d\n' "$passes" "$failures"
}

# double STATE: pairs for each call and each of its errors, as parallel jobs in folders of
# their own.
double() {
  local state=$1 name n line e jobs=0 i=0 width
  width=$(nproc 2>/dev/null || echo 2)
  ((width <= 4)) || width=4
  while read -r name n line; do
    ! is_forced "$name" || continue
    for e in $(errors "$name" "$line"); do
      ((++i))
      mkdir "$work/$state.$i"
      (dir=$work/$state.$i passes=0 failures=0 && pairs "$state" "$name" "$n" "$e" >"$dir/log") &
      if ((++jobs >= width)); then
        wait -n
        ((--jobs))
      fi
    done
  done <"$work/calls"
  wait
  local j p q
  for ((j = 1; j <= i; ++j)); do
    grep -v '^tally ' "$work/$state.$j/log"
    read -r _ p q < <(grep '^tally ' "$work/$state.$j/log" || echo "tally 0 1")
    ((passes += p, failures += q))
    rm -rf "${work:?}/$state.$j"
  done
}

# intrude WAY ACTION: a run stopped by SIGSTOP where the last step of the rename (the removal of
# the old name, the rename over the reservation) has just failed; before it goes on to its undo,
# another process writes into the reservation, or puts its own file, or its own empty file, at
# the new name, made beside it first so that it cannot have the identity of the file it replaces
# (only an empty one shows an undo that removes by name rather than by identity). That file must
# survive, and the refusal be reported.
intrude() {
  local way=$1 action=$2 step name n
  what="$way way, an intruder: $action"
  forced_for "$way"
  run free
  # The last step is the run's last call that renames the tune to the new name or removes its
  # old name, and succeeds.
  step=$(calls "$dir/trace" | awk -v new_name="\"$new\"" 'index($0, "\"tune.sid\"") && / = 0$/ &&
           ($1 ~ /^unlink/ || ($1 ~ /^rename/ && index($0, new_name))) { s = $1 " " $2 }
           END { print s }')
  read -r name n <<<"$step"
  [ -n "$step" ] || { fail "no last step in the trace"; return; }
  setup free
  strace -qq -o "$dir/trace" "${forced[@]}" -e "inject=$name:error=EIO:signal=SIGSTOP:when=$n" \
    "$psidmv" tune.sid 2>"$dir/err" >"$dir/out" &
  local tracer=$! stopped=0 end=$((SECONDS + hang_seconds))
  while ((SECONDS < end)); do
    ! grep -q '^--- stopped by SIGSTOP' "$dir/trace" 2>/dev/null || { stopped=1; break; }
    kill -0 "$tracer" 2>/dev/null || break
    sleep 0.05
  done
  local child=""
  read -r child _ <"/proc/$tracer/task/$tracer/children"
  if ((!stopped)) || [ -z "$child" ]; then
    kill "$tracer"
    wait "$tracer"
    fail "the run did not stop at $name #$n"
    return
  fi
  case $action in
    "writes into the reservation") printf 'the intruder' >>"$new" ;;
    "puts its own file") printf 'the intruder' >intruder.tmp && mv -f intruder.tmp "$new" ;;
    "puts its own empty file") : >intruder.tmp && mv -f intruder.tmp "$new" ;;
  esac
  local id
  id=$(stat -c %d:%i "$new") && cp "$new" "$dir/intruder"
  kill -CONT "$child"
  wait "$tracer"
  status=$?
  local entries
  entries=$(find . -mindepth 1 -printf '%P\n' | LC_ALL=C sort | tr '\n' ' ')
  [ "$entries" = "$new bystander.txt tune.sid " ] || fail "left: $entries"
  [ "$(stat -c %d:%i "$new" 2>/dev/null)" = "$id" ] &&
    cmp -s "$new" "$dir/intruder" || fail "the intruder's file is gone or changed"
  cmp -s tune.sid "$work/tune" || fail "the tune left its name"
  cmp -s bystander.txt "$work/bystander" || fail "the bystander changed"
  ((status == 1)) || fail "status $status"
  [ "$(cat "$dir/err")" = "Unable to rename file: tune.sid" ] || fail "said '$(cat "$dir/err")'"
  cd "$dir" || exit 1
}

# The third way lists the folder to see its reservation under the name asked for, with a title
# whose name some file systems would keep otherwise. A listing that fails, at its first read or
# at a later one (the folder holds more than one buffer), proves nothing and the rename goes on:
# a part of the folder is no listing of it. One that is interrupted is read again.
if [ "$group" = listing ]; then
  forced_for reservation
  make_sid "$work/accented" 'Moonrise \303\251' && printf 'the tune' >>"$work/accented" || exit 1
  failed=0
  for injection in error=EIO:when=1 error=EIO:when=2 error=EINTR:when=1 error=EINTR:when=2; do
    rm -rf "$work/run" && mkdir "$work/run" && cd "$work/run" || exit 1
    for i in {1..200}; do : >"a file that fills the folder's listing, number $i"; done
    cp "$work/accented" tune.sid || exit 1
    timeout "$hang_seconds" strace -qq -o /dev/null "${forced[@]}" -e "inject=getdents64:$injection" \
      "$psidmv" tune.sid >"$work/out" 2>"$work/err"
    status=$?
    if ((status == 0)) && [ ! -s "$work/err" ] && [ ! -e tune.sid ] &&
      cmp -s $'Moonrise \303\251.dat' "$work/accented"; then
      echo "ok getdents64 $injection"
    else
      echo "FAIL getdents64 $injection: status $status, said '$(cat "$work/err")'"
      failed=1
    fi
    cd "$work" || exit 1
  done
  exit "$failed"
fi

if [ "$group" = intruder ]; then
  while read -r way action; do
    intrude "$way" "$action"
    tally
  done <<'EOF2'
reservation writes into the reservation
reservation puts its own file
reservation puts its own empty file
link puts its own file
link puts its own empty file
EOF2
fi

for state in free taken; do
  way=${group#double.}
  [ "$group" != intruder ] || break
  forced_for "$way" || { echo "no such group: $group"; exit 2; }
  run "$state"
  calls "$dir/trace" >"$work/calls"
  [ -s "$work/calls" ] || { echo "FAIL: no open of the tune in the trace of psidmv"; exit 1; }
  if [[ $way == atomic* ]] && [ "$state" = free ] && ! grep -q '^renameat2 ' "$work/calls"; then
    skip "this build has no atomic no-replace rename (renameat2)"
  fi
  echo "$group, name $state: $(cut -d' ' -f1 "$work/calls" | tr '\n' ' ')"
  if [ "$group" = "$way" ]; then
    single "$state"
  else
    double "$state"
  fi
done
printf '%d passed, %d failed\n' "$passes" "$failures"
((failures == 0))
