#!/usr/bin/env bash
# Tests of psidmv against other processes and over a whole collection: whatever runs at the same
# time, no file is replaced or lost, and each run reports what happened to its file.
#   stress_test.sh GROUP PSIDMV [LAUNCHER...]
#   stress_test.sh --groups
# The work happens in a new folder in PSIDMV_WORK_DIR (default: TMPDIR or /tmp), which may be on a
# file system that cannot hold a FIFO, nor append to a file or rewrite one (fusefat, smbnetfs): the
# race and the creator write each file there once, in one go, and keep what they note for
# themselves in TMPDIR. PSIDMV_STRESS_ROUNDS sets the race's rounds (10) and the creator's runs
# (30 a round). PSIDMV_WRITTEN_BACK names the folder behind PSIDMV_WORK_DIR where a mount that
# writes back later (rclone) puts what is written through it: see written_back.
# Each group counts its checks: a round, a run or a file that came out as it should passes.
set -u
. "$(dirname "$0")/../lib/test-lib.sh"
group_args "$@"

TMPDIR=${PSIDMV_WORK_DIR:-${TMPDIR:-/tmp}} scratch base stress
scratch control control
cd "$base" || exit 1
passes=0 failures=0
fail() {
  printf 'FAIL %s\n' "$*"
  ((++failures))
}
# check_done BEFORE: one check passed if no failure came after the count BEFORE.
check_done() { ((failures > $1)) || ((++passes)); }

# tune FILE TITLE N: a tune titled TITLE whose content is unique through N, added after the
# program.
tune() {
  make_sid "$1" "$2" && printf 'unique %s' "$3" >>"$1"
}
# plain_tune FILE TITLE N: the same for a title of plain text, without starting a process, and
# written in one go, as some file systems cannot append.
plain_tune() {
  make_sid_plain "$1" "$2" "unique $3"
}

# written_back FILE WANT: waits (two minutes at most: uploads wait for processor time too) until FILE, written through the mount, is
# also in the folder behind it with the bytes of WANT, where there is one (PSIDMV_WRITTEN_BACK).
# rclone loses track of a file renamed just as its upload ends, and then fails every read of it
# (EIO, seen under load): so each tune is renamed only once it is written back.
written_back() {
  [ -n "${PSIDMV_WRITTEN_BACK-}" ] || return 0
  local back end=$((SECONDS + 120))
  back=$PSIDMV_WRITTEN_BACK/$(realpath -m --relative-to="$PSIDMV_WORK_DIR" "$1")
  while ((SECONDS < end)); do
    cmp -s "$back" "$2" && return 0
    sleep 0.01
  done
}

# holds FILE WANT: FILE holds the bytes of WANT. Where the mount writes back later, they are
# looked for behind it, once written back: rclone, having lost track of a file renamed just as its
# upload ended, fails every read of it through the mount (EIO, seen under load) while the folder
# behind holds it whole.
holds() {
  [ -n "${PSIDMV_WRITTEN_BACK-}" ] || { cmp -s "$1" "$2"; return; }
  written_back "$1" "$2"
  cmp -s "$PSIDMV_WRITTEN_BACK/$(realpath -m --relative-to="$PSIDMV_WORK_DIR" "$1")" "$2"
}

# contents DIR...: the hash of every file below DIR..., sorted, one a line; names play no part.
contents() {
  # sha256sum puts a backslash before the hash of a name that holds a newline or a backslash.
  find "$@" -type f -exec sha256sum -- {} + | LC_ALL=C sed 's/^\\//; s/ .*//' | LC_ALL=C sort
}

# Many processes at once rename files of one title into one folder: exactly one wins each round,
# the others are refused, and every content is still there exactly once. With
# PSIDMV_STRESS_CASES=1, for a file system that folds case, the titles differ in case.
group_race() {
  local procs=40 rounds=${PSIDMV_STRESS_ROUNDS:-10} titles=(Moonrise)
  [ -z "${PSIDMV_STRESS_CASES-}" ] || titles=(Moonrise MOONRISE moonrise MoonRise mOONrISE)
  for ((round = 1; round <= rounds; round++)); do
    local before_round=$failures
    # What each process said and its status are notes, kept in TMPDIR: rclone was seen (under
    # load) to show such a file, just written through it, empty for more than a second.
    rm -rf work "$control/status" && mkdir -p work/in "$control/status" && cd work || exit 1
    for ((i = 0; i < procs; i++)); do
      plain_tune "in/$i.sid" "${titles[i % ${#titles[@]}]}" "$round.$i"
    done
    contents in >"$control/before"
    for ((i = 0; i < procs; i++)); do
      written_back "in/$i.sid" "in/$i.sid"
    done
    # Each process waits for a line on one FIFO, which is written once all are started, so that
    # they run together.
    mkfifo "$control/start"
    exec 3<>"$control/start"
    for ((i = 0; i < procs; i++)); do
      (
        read -r -u 3 _
        exec 3<&-
        "${launcher[@]}" "$psidmv" "in/$i.sid" 2>"$control/status/$i.err"
        echo $? >"$control/status/$i"
      ) &
    done
    for ((i = 0; i < procs; i++)); do
      echo go >&3
    done
    wait
    exec 3<&-
    rm "$control/start"
    local won=0 refused=0
    for ((i = 0; i < procs; i++)); do
      local status err
      read -r status <"$control/status/$i"
      err= && IFS= read -r err <"$control/status/$i.err"
      case $status in
        0) ((++won)) ;;
        1) ((++refused))
          [ "$err" = "Unable to rename file: in/$i.sid" ] ||
            fail "round $round: process $i said: $err" ;;
        *) fail "round $round: process $i ended with $status" ;;
      esac
    done
    ((won == 1 && refused == procs - 1)) || fail "round $round: $won won, $refused refused"
    [ -f Moonrise.dat ] || fail "round $round: no Moonrise.dat" # any spelling, where case folds
    contents . | cmp -s - "$control/before" || fail "round $round: contents changed"
    check_done "$before_round"
    cd .. || exit 1
  done
  echo "$rounds rounds of $procs processes"
}

# remove_own FILE TEXT: removes FILE, which the creator made and read back as TEXT. A removal
# that fails says the name no longer held it (ENOENT: a tune was renamed over it and moved on),
# but for one: rclone fails the removal of a file whose upload is still running with EIO (seen
# under load, without psidmv), and removes the file anyway, then or a moment later. So where the
# mount writes back later, after an EIO FILE is removed again while it still holds TEXT, and a
# FILE gone since counts as removed; a FILE that holds anything else is a failure.
remove_own() {
  local err got end=$((SECONDS + 60))
  err=$(LC_ALL=C rm -- "$1" 2>&1) && return 0
  [ -n "${PSIDMV_WRITTEN_BACK-}" ] && [[ $err == *'Input/output error' ]] || return 1
  while ((SECONDS < end)); do
    got=
    if ! { IFS= read -r got <"$1"; } 2>/dev/null; then
      [ -e "$1" ] || return 0
    elif [ "$got" != "$2" ]; then
      return 1
    elif rm -- "$1" 2>/dev/null; then
      return 0
    fi
    sleep 0.01
  done
  return 1
}

# Another process keeps creating the target name while psidmv renames: what it created is never
# replaced, and every tune is renamed or left where it was.
group_creator() {
  if [ "${PSIDMV_TARGET-}" = windows ]; then
    # Seen to fail there: wine's MoveFileEx looks for the target and then renames.
    skip "under wine a rename that never replaces is not atomic"
  fi
  local runs=$((30 * ${PSIDMV_STRESS_ROUNDS:-10}))
  mkdir work in done && cd work || exit 1
  (
    set -C # its files are created with O_EXCL, as a careful program would
    made=0 intact=0
    while [ ! -e ../stop ]; do
      if echo "creator $made" 2>/dev/null >Moonrise.dat; then
        # Its file is intact if it still holds what was written when it is removed: a rename
        # over it would have put a tune there, and the tune's removal, or its move by the loop
        # below, would make the removal fail.
        got= && read -r got <Moonrise.dat
        [ "$got" = "creator $made" ] && remove_own Moonrise.dat "creator $made" && ((++intact))
        ((++made))
      fi
    done
    echo "$made $intact" >"$control/creator"
  ) &
  local renamed=0 refused=0
  for ((i = 0; i < runs; i++)); do
    local before_run=$failures
    # What the tune must hold is made beside it, not read back through the mount: gvfs's FUSE
    # bridge, under load, shows a file just written as replaced while cp reads it.
    plain_tune "../in/$i.sid" Moonrise "$i"
    plain_tune "$control/expected" Moonrise "$i"
    written_back "../in/$i.sid" "$control/expected"
    "${launcher[@]}" "$psidmv" "../in/$i.sid" 2>"$control/err"
    case $? in
      0) ((++renamed))
        # Nothing can take the name while this tune holds it.
        written_back Moonrise.dat "$control/expected"
        mv Moonrise.dat "../done/$i" && holds "../done/$i" "$control/expected" ||
          fail "run $i: Moonrise.dat is not the tune" ;;
      1) ((++refused))
        [ -f "../in/$i.sid" ] && cmp -s "../in/$i.sid" "$control/expected" || fail "run $i: tune lost" ;;
      *) fail "run $i: status $?" ;;
    esac
    check_done "$before_run"
  done
  touch ../stop
  wait
  [ -z "$(ls -A)" ] || fail "left in the folder: $(ls -A)"
  read -r made intact <"$control/creator"
  ((made == intact)) || fail "the creator's files: $made made, $intact intact"
  ((renamed + refused == runs)) || fail "$renamed renamed, $refused refused of $runs"
  echo "$renamed renamed, $refused refused; the creator made $made files, $intact intact"
}

# A collection of every kind of file, with many titles shared, renamed one run a file from one
# folder: every status and message is the one expected, and every content is there once.
group_collection() {
  local files=1200
  mkdir work && cd work || exit 1
  # title formats and the name each gives (a printf format too); '-' for no rename.
  local titles=('Moonrise' 'Moon rise ' '' '\000after zero' 'ABCDEFGHIJKLMNOPQRSTUVWXYZ012345'
    'Line\nbreak' '\200\377\303\251' 'AC/DC' '???' '??? ' 'Tune %d')
  local names=('Moonrise' 'Moon rise ' '' '' 'ABCDEFGHIJKLMNOPQRSTUVWX' 'Line\n' '\200\377\303\251'
    - - '??? ' 'Tune %d')
  if [ "${PSIDMV_TARGET-}" = windows ]; then
    # Windows refuses a newline and "?" in a name, and a title's high bytes are Windows-1252
    # characters there, whatever the code page. Each run starts wine, so the collection is smaller.
    files=360
    names[5]=- names[6]='\342\202\254\303\277\303\203\302\251' names[9]=-
  fi
  declare -A taken=()
  local i k name want_status want_err
  mkdir -p ../collection
  for ((i = 0; i < files; i++)); do
    k=$((i % (${#titles[@]} + 1)))
    if ((k == ${#titles[@]})); then
      tune "../collection/$i.sid" Moonrise "$i" && printf 'RSID' | dd of="../collection/$i.sid" \
        conv=notrunc status=none
    else
      tune "../collection/$i.sid" "${titles[k]//\%d/$((i % 7))}" "$i"
    fi
  done
  contents ../collection >../before
  local good=0
  for ((i = 0; i < files; i++)); do
    local before_file=$failures
    k=$((i % (${#titles[@]} + 1)))
    if ((k == ${#titles[@]})); then
      want_status=2 want_err="Not a real playsid file: ../collection/$i.sid "
    elif [ "${titles[k]}" = '???' ]; then
      want_status=1 want_err="Real name unknown for: ../collection/$i.sid"
    else
      name=${names[k]}
      if [ "$name" != - ]; then
        # shellcheck disable=SC2059
        name=$(printf -- "${name//\%d/$((i % 7))}.dat"; echo x)
        name=${name%x}
      fi
      if [ "$name" = - ] || [ -n "${taken[$name]-}" ]; then
        want_status=1 want_err="Unable to rename file: ../collection/$i.sid"
      else
        want_status=0 want_err=""
        taken[$name]=$i
      fi
    fi
    "${launcher[@]}" "$psidmv" "../collection/$i.sid" 2>../err >../out
    local status=$?
    ((status == want_status)) || fail "file $i (title ${titles[k]-RSID}): status $status"
    [ "$(cat ../err)" = "$want_err" ] || fail "file $i: said '$(cat ../err)'"
    [ ! -s ../out ] || fail "file $i: wrote to standard output"
    ((status != want_status)) || ((++good))
    check_done "$before_file"
  done
  for name in "${!taken[@]}"; do
    [ -f "$name" ] || fail "missing: $name"
  done
  ((${#taken[@]} == $(find . -type f -printf x | wc -c))) || fail "the folder holds other files"
  contents . ../collection | cmp -s - ../before || fail "contents changed or lost"
  echo "$files files, $good as expected, ${#taken[@]} renamed"
}

run_group
printf '%d passed, %d failed\n' "$passes" "$failures"
((failures == 0))
