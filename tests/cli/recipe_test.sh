#!/usr/bin/env bash
# Runs the recipes for a whole collection, as they are written in the README and docs/, on a
# small collection made with tools/make_sid.sh, twice, and checks what they renamed, what they
# left and what they reported, that the progress line counts the tunes tried, and that the summary
# counts the failures that are not psidmv's too, such as a psidmv missing from the PATH.
#   recipe_test.sh --groups
#   recipe_test.sh linux PSIDMV [LAUNCHER...]      into one folder, with pv, then the summary
#   recipe_test.sh in-place PSIDMV [LAUNCHER...]   each tune in its own folder, the same
#   recipe_test.sh cmd PSIDMV.EXE WINE             the cmd loop and summary, typed into wine's cmd
set -u
. "$(dirname "$0")/../lib/test-lib.sh"
if [ "$1" = --groups ]; then
  printf '%s\n' linux in-place cmd
  exit 0
fi
group=$1 psidmv=$(realpath "$2")
shift 2
scratch work recipe

# recipe NAME: the code block after the "<!-- recipe: NAME -->" of the README or a page of docs/,
# without its indent.
recipe() {
  awk -v mark="<!-- recipe: $1 -->" '$0 == mark { on = 1; next }
    on && /^    / { sub(/^    /, ""); print; seen = 1; next }
    on && seen { exit }' "$source_dir/README.md" "$source_dir"/docs/*.md
}

# The collection: two tunes of one title in two folders, and two in one folder (one of them
# named in capitals), a title with a blank, a file name with a newline (a blank on Windows), an
# RSID tune, the placeholder title, a file that is no tune, forty tunes more for the progress
# line to count, and, where permissions hold (not as root, on Linux), an unreadable tune.
cd "$work" && mkdir -p collection/a collection/b collection/c collection/d bin || exit 1
newline=$'\n'
[ "$group" = cmd ] && newline=' '
make_sid collection/a/one.sid Moonrise
make_sid collection/b/two.sid Moonrise
make_sid collection/b/three.sid 'Spaced Out'
make_sid collection/b/FOUR.SID 'Spaced Out'
make_sid "collection/c/new${newline}line.sid" Comet
make_sid collection/c/real.sid Real RSID
make_sid collection/c/unknown.sid '???'
echo notes >collection/a/notes.txt
for i in $(seq -w 1 40); do
  make_sid "collection/d/tune$i.sid" "Tune $i"
done
locked=0 lockedname=()
if ((EUID != 0)) && [ "$group" != cmd ]; then
  make_sid collection/c/locked.sid Locked && chmod 000 collection/c/locked.sid && locked=1 lockedname=(locked.sid)
fi

# has FILE TITLE: FILE is the tune of that title.
has() {
  make_sid "$work/want" "$2"
  cmp -s "$1" "$work/want" || fail "$1 is not the tune $2"
}
# one_of A B: exactly one of the two is left.
one_of() {
  local left=0
  [ -e "$1" ] && left=$((left + 1))
  [ -e "$2" ] && left=$((left + 1))
  ((left == 1)) || fail "not exactly one of $1 and $2 is left"
}
# only DIR NAME...: DIR holds these names and no other.
only() {
  local dir=$1
  shift
  diff <( (($#)) && printf '%s\n' "$@" | sort) <(cd "$dir" && ls -A | sort) >/dev/null ||
    fail "$dir holds: $(cd "$dir" && ls -A | tr '\n' '|')"
}
# summary WANT: the summary printed, against the counts of Not a real playsid file, Real name
# unknown for, Unable to open file and Unable to rename file.
tunes=$(find collection -type f -iname '*.sid' -printf x | wc -c)
summary() {
  local want='' kind n
  for kind in 'Not a real playsid file' 'Real name unknown for' 'Unable to open file' \
    'Unable to rename file'; do
    n=$1
    shift
    ((n)) && want+=$(printf '%7d %s' "$n" "$kind")$'\n'
  done
  [ "$(cat out)" = "${want%$'\n'}" ] || fail "summary: $(cat out)"
}

# progress: the readings of the first run's progress line (percent, and the tunes done then): at
# its first 100% at least nine in ten tunes are done, and each reading is within a tenth of the
# tunes done.
progress() {
  awk -v n="$tunes" '{ seen++; if ($1 >= 30 && $1 <= 70) mid++; d = $1 / 100 - $2 / n
      if (d > 0.1 || d < -0.1) { print "reading " $1 "% at " $2 " of " n " tunes"; bad = 1 }
      if ($1 >= 100 && !full) { full = 1; if ($2 < 0.9 * n) { print "100% at " $2 " of " n; bad = 1 } } }
    END { if (!full || !mid) { print "readings: " seen ", midway: " mid + 0 ", 100%: " full + 0; bad = 1 }
      exit bad }' readings.1 || fail "the progress line runs apart from the tunes renamed"
  echo "progress line ($tunes tunes), percent against tunes done:" \
    "$(awk '{ printf "%s%%:%s ", $1, $2 }' readings.1)"
}

case $group in
linux | in-place)
  needs pv
  # psidmv slowed, so that the progress line has something to lag behind, and counting the runs
  # that ended; pv as the user runs it, its numeric readings logged beside that count.
  : >ended
  printf '#!/bin/sh\nsleep 0.1\n%s "%s" "$@"\nrun=$?\necho >>"%s"\nexit $run\n' \
    "$*" "$psidmv" "$work/ended" >bin/psidmv
  printf '#!/bin/bash\n{ "%s" -f -n -i 0.1 "$@" 2>&1 >&3 3>&- |\n  while read -r p; do echo "$p $(wc -l <"%s")"; done >>"%s"; } 3>&1\n' \
    "$(command -v pv)" "$work/ended" "$work/readings" >bin/pv
  chmod +x bin/psidmv bin/pv
  if [ $group = linux ]; then
    { recipe linux && recipe linux-summary; } >script
  else
    { recipe in-place && recipe linux-summary; } >script
  fi
  [ "$(wc -l <script)" -ge 5 ] || fail "no recipe in the README: $(cat script)"
  for run in 1 2; do
    PATH=$work/bin:$PATH bash script >out 2>err </dev/null
    mv readings "readings.$run"
    [ ! -s err ] || fail "standard error, run $run: $(cat err)"
    if [ $group = linux ]; then
      summary 1 1 $locked 2
    else
      summary 1 1 $locked 1
      # The paths of the tunes not renamed, one a failure, in the order of the messages.
      [ "$(wc -l <failed.txt)" = $((3 + locked)) ] &&
        diff <(sed 's|^[^:]*: \./||; s/ $//' failures.txt) <(sed 's|^.*/||' failed.txt) >/dev/null ||
        fail "failed.txt: $(cat failed.txt)"
    fi
  done
  progress
  # Once more with no psidmv on the PATH: nothing is renamed, and the summary counts the line
  # that says so for each tune left.
  mkdir tools && for c in find wc sed sort uniq mktemp mkdir tr rm; do
    ln -s "$(command -v "$c")" tools/ || exit 1
  done
  cp bin/pv tools/
  left=$(find collection -type f -iname '*.sid' | wc -l)
  PATH=$work/tools "$BASH" script >out 2>err </dev/null
  [ "$(wc -l <out)" = 1 ] && grep -qE "^ *$left .*psidmv.*(not found|No such file)" out ||
    fail "summary without psidmv ($left tunes left): $(cat out)"
  ;;
cmd)
  wine=$1
  cp "$psidmv" bin/psidmv.exe
  { recipe cmd && recipe cmd-summary; } | sed 's/$/\r/' >script
  [ "$(wc -l <script)" -ge 5 ] || fail "no recipe in the docs: $(cat script)"
  # Typed into cmd, not run as a batch file, so that %f is as written; twice in one window.
  cat script script >script2
  WINEPATH="Z:${work//\//\\}\\bin" "$wine" cmd <script2 >out.cmd 2>err
  tr -d '\r' <out.cmd | grep -oE 'failed_[A-Za-z_]+=[0-9]+' >counts
  want='failed_Not_a_real_playsid=1
failed_Real_name_unknown_for=1
failed_Unable_to_rename_file=2'
  [ "$(cat counts)" = "$want"$'\n'"$want" ] || fail "summary: $(cat counts)"
  ;;
esac

cd collection || exit 1
case $group in
in-place)
  only a Moonrise.dat notes.txt
  has a/Moonrise.dat Moonrise
  has b/Moonrise.dat Moonrise
  has "b/Spaced Out.dat" 'Spaced Out'
  one_of b/three.sid b/FOUR.SID
  only c Comet.dat real.sid unknown.sid "${lockedname[@]}"
  has c/Comet.dat Comet
  mapfile -t names < <(seq -f 'Tune %02g.dat' 1 40)
  only d "${names[@]}"
  ;;
*)
  # renamed inside the collection, on its volume, and the collection holds nothing else more.
  only . a b c d renamed
  cd renamed || exit 1
  mapfile -t names < <(seq -f 'Tune %02g.dat' 1 40)
  only . Moonrise.dat 'Spaced Out.dat' Comet.dat "${names[@]}"
  has Moonrise.dat Moonrise
  has 'Spaced Out.dat' 'Spaced Out'
  has Comet.dat Comet
  cd .. || exit 1
  # The sorted walk: a/ before b/, and FOUR.SID before three.sid; cmd walks as the folder lists.
  if [ $group = linux ]; then
    only a notes.txt
    only b three.sid two.sid
  else
    one_of a/one.sid b/two.sid
    one_of b/three.sid b/FOUR.SID
  fi
  only c real.sid unknown.sid "${lockedname[@]}"
  only d
  ;;
esac
((status == 0)) && echo "recipe $group: renamed as written" || echo "recipe $group failed"
exit $status
