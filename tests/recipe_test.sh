#!/usr/bin/env bash
# Runs a recipe of the README, as it is written there, on a small collection made with
# tools/make_sid.sh, and checks what it renamed, what it left and what it reported.
#   recipe_test.sh --groups
#   recipe_test.sh linux PSIDMV [LAUNCHER...]   the loop with pv, then the summary
#   recipe_test.sh cmd PSIDMV.EXE WINE          the cmd loop, typed into wine's cmd
set -u
here=$(cd "$(dirname "$0")" && pwd)
if [ "$1" = --groups ]; then
  printf '%s\n' linux cmd
  exit 0
fi
group=$1 psidmv=$(realpath "$2")
shift 2
. "$here/../tools/make_sid.sh"
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
status=0
fail() {
  echo "FAIL: $*"
  status=1
}

# recipe NAME: the code block after the README's "<!-- recipe: NAME -->", without its indent.
recipe() {
  awk -v mark="<!-- recipe: $1 -->" '$0 == mark { on = 1; next }
    on && /^    / { sub(/^    /, ""); print; seen = 1; next }
    on && seen { exit }' "$here/../README.md"
}

# The collection: two tunes of one title in two folders (the first in the walk takes the name),
# a title with a blank, a file name with a newline (a blank on Windows), an RSID tune, the
# placeholder title, a file that is no tune, and, where permissions hold (not as root, on Linux),
# an unreadable tune.
cd "$work" && mkdir -p collection/a collection/b collection/c renamed.want bin || exit 1
make_sid collection/a/one.sid Moonrise
make_sid collection/b/two.sid Moonrise
make_sid collection/b/three.sid 'Spaced Out'
# Windows names hold no newline: there the name has a blank.
newline=$'\n'
[ "$group" = linux ] || newline=' '
make_sid "collection/c/new${newline}line.sid" Comet
make_sid collection/c/real.sid Real RSID
make_sid collection/c/unknown.sid '???'
echo notes >collection/a/notes.txt
touch renamed.want/Moonrise.dat "renamed.want/Spaced Out.dat" renamed.want/Comet.dat
left=(a/notes.txt b/two.sid c/real.sid c/unknown.sid)
summary=(Not_a_real_playsid_file Real_name_unknown_for Unable_to_rename_file)
if ((EUID != 0)) && [ "$group" = linux ]; then
  make_sid collection/c/locked.sid Locked && chmod 000 collection/c/locked.sid
  left+=(c/locked.sid) summary=(Not_a_real_playsid_file Real_name_unknown_for
    Unable_to_open_file Unable_to_rename_file)
fi

case $group in
linux)
  command -v pv >/dev/null || { echo "skip: pv is not installed"; exit 77; }
  if (($#)); then
    printf '#!/bin/sh\nexec %s "%s" "$@"\n' "$*" "$psidmv" >bin/psidmv && chmod +x bin/psidmv
  else
    ln -s "$psidmv" bin/psidmv
  fi
  { recipe linux && echo 'pwd >"$OLDPWD/where"' && recipe linux-summary; } >script
  [ "$(wc -l <script)" -ge 6 ] || fail "no recipe in the README: $(cat script)"
  PATH=$work/bin:$PATH bash script >out 2>err </dev/null
  [ "$(cat where 2>/dev/null)" = "$work/renamed" ] || fail "the recipe did not run in renamed/"
  want=$(printf '%s\n' "${summary[@]}" | tr _ ' ' | awk '{ printf "%7d %s\n", 1, $0 }')
  [ "$(cat out)" = "$want" ] || fail "summary: $(cat out)"
  [ ! -s err ] || fail "standard error: $(cat err)"
  ;;
cmd)
  wine=$1
  cp "$psidmv" bin/psidmv.exe
  recipe cmd | sed 's/$/\r/' >script
  [ "$(wc -l <script)" = 3 ] || fail "no recipe in the README: $(cat script)"
  # Typed into cmd, not run as a batch file, so that %f is as written.
  WINEPATH="Z:${work//\//\\}\\bin" "$wine" cmd <script >out 2>err
  ;;
esac

diff <(cd renamed.want && ls) <(cd renamed && ls | grep -vx failures.txt) ||
  fail "renamed: $(cd renamed && ls)"
for f in "${left[@]}"; do
  [ -e "collection/$f" ] || fail "$f is gone"
done
make_sid moonrise.want Moonrise
cmp -s renamed/Moonrise.dat moonrise.want || fail "Moonrise.dat is not the tune"
[ "$(find collection -name '*.sid' | wc -l)" = $((${#left[@]} - 1)) ] ||
  fail "collection: $(find collection -type f)"
((status == 0)) && echo "recipe $group: renamed as the README says" || echo "recipe $group failed"
exit $status
