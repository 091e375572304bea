#!/usr/bin/env bash
# What a collection costs as its folder grows: N distinct tunes renamed into one folder of a
# fresh volume, one run a tune (xargs -n 1, as the README's loop), by psidmv and, beside it, by
# reserve_rename (bench/reserve_rename.cpp), which makes the calls of the way taken and nothing
# else: the volume's own cost. Each renames into a folder of its own; they take turns every 50
# tunes (N/10 for N under 500), so that both see the same load of the machine and folders of the
# same size. It prints, for each N, the microseconds a tune over the whole run and over its last
# tenth (the folder near N tunes), and psidmv's ratio to the volume's own cost, each taken in
# the one run; times are printed, never checked.
#   bash bench/folder_growth.sh [VOLUME [N...]]
# VOLUME is exfat-fuse (the default: exfat-fuse over a loop image, as an SD card), fat (fusefat
# over a FAT32 image) or ext4; N is 500 2000 8000 unless given. PSIDMV=PATH measures that build
# of psidmv in place of the release build. It needs root and loop devices (and /dev/fuse for the
# FUSE volumes), and mounts in a mount namespace of its own.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
volume=${1:-exfat-fuse}
shift || true
sizes=("$@")
((${#sizes[@]})) || sizes=(500 2000 8000)
((EUID == 0)) || { echo "bench: mounting $volume needs root" >&2; exit 1; }
if [ -z "${PSIDMV_BENCH_NAMESPACE-}" ]; then
  cd "$root"
  cmake --preset release >/dev/null
  cmake --build --preset release --target psidmv reserve_rename >/dev/null
  PSIDMV_BENCH_NAMESPACE=1 exec unshare -m --propagation private bash "$0" "$volume" "${sizes[@]}"
fi
. "$root/tools/make_sid.sh"
psidmv=$(realpath "${PSIDMV:-$root/build/release/psidmv}")
floor=$root/build/release/reserve_rename

work=$(mktemp -d "${TMPDIR:-/tmp}/psidmv-growth.XXXXXX")
mnt=$work/mnt loop='' daemon=''
mkdir "$mnt"
unmount() {
  cd /
  if findmnt -n --mountpoint "$mnt" >/dev/null; then
    umount "$mnt" 2>/dev/null || umount -l "$mnt"
  fi
  if [ -n "$daemon" ]; then
    for _ in {1..100}; do kill -0 "$daemon" 2>/dev/null || break; sleep 0.1; done
    daemon=''
  fi
  if [ -n "$loop" ]; then
    for _ in {1..50}; do losetup -d "$loop" 2>/dev/null && break; sleep 0.1; done
    loop=''
  fi
  rm -f "$work/image"
}
trap 'unmount; rm -rf "$work"' EXIT
trap 'exit 1' INT TERM

# fresh: a new, empty volume at $mnt.
fresh() {
  truncate -s 2G "$work/image"
  case $volume in
    exfat-fuse)
      loop=$(losetup -f --show "$work/image")
      mkfs.exfat "$loop" >/dev/null
      mount.exfat-fuse "$loop" "$mnt" 2>/dev/null ;;
    ext4)
      loop=$(losetup -f --show "$work/image")
      mkfs.ext4 -q -F "$loop"
      mount "$loop" "$mnt" ;;
    fat)
      mkfs.vfat -F 32 "$work/image" >/dev/null
      setsid fusefat -f -s -o rw+ "$work/image" "$mnt" </dev/null >/dev/null 2>&1 &
      daemon=$!
      for _ in {1..100}; do findmnt -n --mountpoint "$mnt" >/dev/null && break; sleep 0.1; done ;;
    *) echo "bench: no such volume: $volume" >&2; exit 2 ;;
  esac
  findmnt -n --mountpoint "$mnt" >/dev/null || { echo "bench: cannot mount $volume" >&2; exit 1; }
}

# batch DIR PROGRAM FIRST LAST: renames the tunes FIRST to LAST of DIR's sources into DIR, one
# run a tune, and prints the microseconds it took.
batch() {
  local dir=$1 program=$2 start
  cd "$mnt/$dir"
  start=$EPOCHREALTIME
  for ((i = $3; i <= $4; i++)); do printf '../%s.src/t%05d.sid\0' "$dir" "$i"; done |
    xargs -0 -n 1 "$program" || true
  echo $((${EPOCHREALTIME/./} - ${start/./}))
}

row() { printf '| %s | %s | %s | %s | %s | %s | %s |\n' "$@"; }
per() { awk -v t="$1" -v n="$2" 'BEGIN { printf "%.0f", t / n }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo "$psidmv ($(git -C "$root" describe --always --dirty 2>/dev/null)), $volume, $(date -u '+%Y-%m-%d %H:%M UTC')," \
  "$(uname -r), $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs)," \
  "load $(cut -d' ' -f1 /proc/loadavg)"
echo
row "tunes in the folder" "psidmv, us a tune" "volume's own cost" "ratio" \
  "psidmv, last tenth" "volume, last tenth" "ratio, last tenth"
row "---:" "---:" "---:" "---:" "---:" "---:" "---:"
for n in "${sizes[@]}"; do
  fresh
  for dir in tool floor; do
    mkdir "$mnt/$dir" "$mnt/$dir.src"
    for ((i = 1; i <= n; i++)); do
      printf -v name 't%05d' "$i"
      make_sid_plain "$mnt/$dir.src/$name.sid" "Tune $name"
    done
  done
  step=$((n < 500 ? (n + 9) / 10 : 50)) tool=0 base=0 tool_last=0 base_last=0 last_n=0
  for ((first = 1, round = 0; first <= n; first += step, round++)); do
    last=$((first + step - 1 < n ? first + step - 1 : n))
    # Each goes first in every other round.
    if ((round % 2 == 0)); then
      t=$(batch tool "$psidmv" "$first" "$last") b=$(batch floor "$floor" "$first" "$last")
    else
      b=$(batch floor "$floor" "$first" "$last") t=$(batch tool "$psidmv" "$first" "$last")
    fi
    tool=$((tool + t)) base=$((base + b))
    if ((first > n - n / 10)); then
      tool_last=$((tool_last + t)) base_last=$((base_last + b)) last_n=$((last_n + last - first + 1))
    fi
  done
  renamed=$(find "$mnt/tool" -name 'Tune *.dat' | wc -l) floored=$(find "$mnt/floor" -name 'Tune *.dat' | wc -l)
  ((renamed == n && floored == n)) ||
    echo "bench: renamed $renamed by psidmv, $floored by reserve_rename, of $n" >&2
  row "$n" "$(per "$tool" "$n")" "$(per "$base" "$n")" "$(ratio "$tool" "$base")" \
    "$(per "$tool_last" "$last_n")" "$(per "$base_last" "$last_n")" "$(ratio "$tool_last" "$base_last")"
  unmount
done
