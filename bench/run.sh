#!/usr/bin/env bash
# The benchmark: one psidmv run against the empty program (the floor) and against `mv -n`, for the
# dynamic glibc build and the static musl build; what a loop pays to start each program, against
# the smallest static program; then a batch of 10,000 renames against a loop of `mv -n`.
#   bash bench/run.sh [FILES]
# It builds what it measures (presets release and musl, and the empty programs) and prints
# Markdown tables. Only the instruction counts are repeatable; the times and the ratios between
# them, each taken in one run, are printed, never checked. At the end it names each figure that
# missed its target ("MISSED", with the target beside it), or says that every one was met.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/measure.sh"
. "$root/tools/make_sid.sh"
files=${1:-10000}

need=()
for tool in valgrind strace hyperfine /usr/bin/time musl-gcc; do
  command -v "$tool" >/dev/null || need+=("$(basename "$tool")")
done
if ((${#need[@]})); then
  if ((EUID == 0)) && command -v apt-get >/dev/null; then
    need=("${need[@]/musl-gcc/musl-tools}")
    apt-get update -q >/dev/null && DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${need[@]}" >/dev/null
  else
    echo "bench: install ${need[*]} first" >&2
    exit 1
  fi
fi

cd "$root"
for preset in release musl; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target psidmv empty_program >/dev/null
done
cmake --build --preset release --target spawn_bench >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
# The floor of a process: the smallest static program (musl, not position-independent), and the
# glibc empty program linked statically.
musl-gcc -O2 -static -no-pie -x c "$root/bench/empty_program.cpp" -o floor
gcc -O2 -static-pie -x c "$root/bench/empty_program.cpp" -o glibc_static_empty

# one MEASURE CMD...: MEASURE of CMD renaming a fresh tune.sid to Moonrise.dat; psidmv and mv
# are named by their words "PSIDMV" and "mv".
one() {
  local measure=$1
  shift
  rm -f tune.sid Moonrise.dat
  make_sid tune.sid Moonrise
  "$measure" "$@"
  [ -e Moonrise.dat ] || [ "$1" != "${1%empty_program}" ] || echo "bench: $* did not rename" >&2
}

# median N CMD...: the median of N numbers that CMD prints.
median() {
  local n=$1
  shift
  for ((k = 0; k < n; k++)); do "$@"; done | sort -n | sed -n "$(((n + 1) / 2))p"
}

row() { printf '| %s | %s | %s | %s | %s |\n' "$@"; }

# target WHAT VALUE OP LIMIT: keeps WHAT for the end if VALUE misses the target OP LIMIT (<= or <).
missed=()
target() {
  awk -v v="$2" -v op="$3" -v l="$4" 'BEGIN { exit !(op == "<" ? v < l : v <= l) }' ||
    missed+=("$1: $2, target $3 $4")
}

echo "psidmv $(git -C "$root" describe --always --dirty 2>/dev/null), $(date -u +%Y-%m-%d)," \
  "$(uname -m), $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs)"
echo
row "measure" "psidmv" "floor" "ratio" "target"
row "---" "---:" "---:" "---:" "---"
mv_instr=$(one instructions mv -n tune.sid Moonrise.dat)
for build in release musl; do
  tool=$root/build/$build/psidmv empty=$root/build/$build/empty_program
  ti=$(one instructions "$tool" tune.sid)
  ei=$(one instructions "$empty")
  label=dynamic
  [ $build = release ] || label="static musl"
  limit=1.10
  [ $build = release ] || limit=1.90
  row "instructions, $label" "$ti" "$ei" "$(ratio "$ti" "$ei")" "≤ $limit"
  target "instructions, $label, against the empty program" "$(ratio "$ti" "$ei")" "<=" $limit
  if [ $build = release ]; then
    dyn_empty=$ei
    row "instructions, dynamic, against mv -n" "$ti" "$mv_instr" "$(ratio "$ti" "$mv_instr")" "≤ 0.25"
    target "instructions, dynamic, against mv -n" "$(ratio "$ti" "$mv_instr")" "<=" 0.25
    ts=$(one syscalls "$tool" tune.sid)
    es=$(one syscalls "$empty")
    row "system calls, dynamic" "$ts" "$es" "+$((ts - es))" "≤ +5"
    target "system calls, dynamic, above the empty program" "$((ts - es))" "<=" 5
    # The resident set of one run varies by a few pages from run to run: take medians.
    tm=$(median 21 one peak_kib "$tool" tune.sid)
    em=$(median 21 one peak_kib "$empty")
    row "peak memory KiB, dynamic, median of 21" "$tm" "$em" "$(ratio "$tm" "$em")" "≤ 1.30"
    target "peak memory, dynamic, against the empty program" "$(ratio "$tm" "$em")" "<=" 1.30
  else
    row "instructions, static musl, against the dynamic empty program" "$ti" "$dyn_empty" \
      "$(ratio "$ti" "$dyn_empty")" "< 1.00"
    target "instructions, static musl, against the dynamic empty program" "$(ratio "$ti" "$dyn_empty")" "<" 1.00
  fi
done

# What a loop pays to start each program: medians over interleaved rounds, in one run.
echo
make_sid tune.sid.template Moonrise
"$root/build/release/spawn_bench" 10 100 "floor (static musl, not PIE)=$work/floor" \
  "empty program, glibc static-pie=$work/glibc_static_empty" \
  "empty program, glibc dynamic, hardened=$root/build/release/empty_program" \
  "empty program, musl static-pie=$root/build/musl/empty_program" \
  "psidmv, release (glibc dynamic)=$root/build/release/psidmv" tune.sid \
  "psidmv, musl static-pie=$root/build/musl/psidmv" tune.sid | tee spawn.md
echo "targets for psidmv, musl: ≤ 1.3x the floor, ≤ 0.4x the release build, ≤ 10 page faults"
read -r release_us musl_us musl_floor musl_faults < <(awk -F' *[|] *' '
  $2 == "psidmv, release (glibc dynamic)" { r = $3 }
  $2 == "psidmv, musl static-pie" { m = $3; f = $4; p = $5 }
  END { sub(/x$/, "", f); print r, m, f, p }' spawn.md)
target "one start, static musl, against the floor" "$musl_floor" "<=" 1.3
target "one start, static musl, against the release build" "$(ratio "$musl_us" "$release_us")" "<=" 0.4
target "one start, static musl, minor page faults" "$musl_faults" "<=" 10

# A title that is no plain text (Latin-1, as some of HVSC's are) is tried as a file of its own
# first, which costs its look-ups, and no pause off FUSE: against a plain title, in this folder.
echo
make_sid latin.sid.template 'Moonris\351'
"$root/build/release/spawn_bench" 10 100 "psidmv, a plain title=$root/build/release/psidmv" tune.sid \
  "psidmv, a title of Latin-1=$root/build/release/psidmv" latin.sid | tee titles.md
latin=$(awk -F' *[|] *' '$2 == "psidmv, a title of Latin-1" { f = $4; sub(/x$/, "", f); print f }' titles.md)
echo "target for a title of Latin-1: ≤ 1.10x a plain one ($(stat -f -c %T .))"
target "one run, a title of Latin-1, against a plain title" "$latin" "<=" 1.10
echo
row "measure" "psidmv" "floor" "ratio" "target"
row "---" "---:" "---:" "---:" "---"

# The batch: FILES tunes of distinct titles, renamed one process a file by each build of psidmv,
# and by mv -n to the same names worked out beforehand.
mkdir template
for ((i = 1; i <= files; i++)); do
  printf -v name '%05d.sid' "$i"
  make_sid_plain "template/$name" "Tune $i"
  printf '%s\n' "$name" >>list
  printf '%s|Tune %d.dat\n' "$name" "$i" >>pairs
done
for build in release musl; do
  cat >"${build}_loop" <<LOOP
while read -r f; do "$root/build/$build/psidmv" "\$f"; done <"$work/list"
LOOP
done
cat >mv_loop <<LOOP
while IFS='|' read -r f name; do mv -n "\$f" "\$name"; done <"$work/pairs"
LOOP
hyperfine --style none --warmup 1 --runs 5 --export-json batch.json \
  --prepare "rm -rf $work/batch && cp -a $work/template $work/batch && cd $work/batch" \
  "cd $work/batch && bash $work/release_loop" "cd $work/batch && bash $work/musl_loop" \
  "cd $work/batch && bash $work/mv_loop" >/dev/null
read -r dynamic_s musl_s mv_s < <(awk -F'"median": ' \
  'NF > 1 { split($2, v, ","); printf "%s ", v[1] } END { print "" }' batch.json)
row "batch of $files renames, dynamic, median seconds" "$(printf '%.2f' "$dynamic_s")" \
  "$(printf '%.2f' "$mv_s") (mv -n)" "$(ratio "$dynamic_s" "$mv_s")" "≤ 0.70"
target "batch of $files renames, dynamic, against the mv -n loop" "$(ratio "$dynamic_s" "$mv_s")" "<=" 0.70
row "batch of $files renames, static musl, median seconds" "$(printf '%.2f' "$musl_s")" \
  "$(printf '%.2f' "$mv_s") (mv -n)" "$(ratio "$musl_s" "$mv_s")" "≤ 0.70"
target "batch of $files renames, static musl, against the mv -n loop" "$(ratio "$musl_s" "$mv_s")" "<=" 0.70

echo
if ((${#missed[@]})); then
  printf 'MISSED: %s\n' "${missed[@]}"
else
  echo "every target met"
fi
