#!/usr/bin/env bash
# What a tune costs on each volume that the tests mount: TUNES distinct tunes (about 4 KB each)
# renamed one process a tune into one growing folder of a fresh volume by each contestant, taking
# turns in blocks (ABCDE, then EDCBA), so that all see the same load of the machine and folders of
# the same size:
#   psidmv                 the release build
#   mv -n                  to the names worked out beforehand (checks, then renames: not safe)
#   empty program          bench/empty_program.cpp: what starting a process costs
#   reserve_rename         bench/reserve_rename.cpp: the calls of the way the volume takes and
#                          nothing else, the least safe sequence where it keeps the tune
#   read_reserve_rename    the same with the tune read once, whole, in large pieces, through a
#                          descriptor open for writing: the least safe sequence on a write cache
#                          (rclone's writes and full modes), where reserve_rename loses the tune
# It prints the median milliseconds a tune over the blocks, psidmv's ratio to the least safe
# sequence against its target, and the calls of one run of psidmv beyond the empty program's;
# times are printed, never checked. At the end it names each ratio that missed its target
# ("MISSED", with the target beside it), or says that every one was met; either way its status is
# 0, as bench/run.sh's, but for a volume that renamed fewer tunes than it was given.
#   bash bench/volumes.sh [TUNES [VOLUME...]]
# TUNES is 300 unless given (in blocks of 25, or of TUNES/4 under 100; some three minutes in
# all); VOLUME is any of the list below, all unless given. PSIDMV=PATH measures that build of
# psidmv in place of the release build. It needs root; it mounts as tests/lib does, in a mount and
# a network namespace of its own, and skips a volume that this machine cannot mount, saying why.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
all_volumes=(tmpfs ext4 exfat-fuse fusefat ntfs-3g sshfs smbnetfs rclone-off rclone-writes
  rclone-full rclone-writes-1s mergerfs bindfs vfat exfat)
# The kernel's own drivers, which this machine's kernel may lack: then measured in a guest of
# Debian's own kernel (tests/lib/guest.sh), an emulated machine, where only the ratio tells.
kernel_volumes=" vfat exfat "
# The volumes with a write cache, which reserve_rename loses the tune on.
write_cached=" rclone-writes rclone-full rclone-writes-1s "
target=1.10

if [ "${1-}" = --volume ]; then
  # One volume, in a mount namespace of its own: bash volumes.sh --volume VOLUME TUNES RESULTS.
  volume=$2 tunes=$3 results=$4
  set +e +o pipefail # as the tests' library is written
  group=$volume psidmv=${PSIDMV:-$root/build/release/psidmv} launcher=()
  . "$root/tests/lib/test-lib.sh"
  . "$root/tests/lib/mount.sh"
  . "$root/tests/lib/ssh.sh"
  . "$root/tests/lib/samba.sh"
  . "$root/tests/lib/rclone.sh"
  PSIDMV_FS_NAMESPACE=1
  mount_scratch
  # Where the tunes are made: through the mount, but on rclone on the remote before the mount, as a
  # synced collection is.
  behind=$mnt
  rclone_with() {
    needs_rclone
    mkdir "$scratch/cache" "$scratch/remote" || exit 1
    behind=$scratch/remote
    make_tunes
    rclone_mount mount "$scratch/remote" "$mnt" "$scratch/cache" "$scratch/mount.log" \
      --dir-cache-time 0s --vfs-cache-mode "$@"
  }
  contestants=(psidmv mv empty reserve_rename read_reserve_rename)
  tail_text=$(printf '%03900d' 0)
  make_tunes() {
    local c i
    for c in "${contestants[@]}"; do
      mkdir "$behind/$c" "$behind/$c.src" || exit 1
      for ((i = 1; i <= tunes + 1; i++)); do
        printf -v name 't%04d' "$i"
        make_sid_plain "$behind/$c.src/$name.sid" "Tune $name" "$tail_text" || exit 1
      done
    done
  }
  case $volume in
    tmpfs) mount_at "$mnt" mount -t tmpfs -o size=64m tmpfs "$mnt" ;;
    ext4)
      needs mkfs.ext4
      image 64M && mkfs.ext4 -q -F "$loop" && mount_at "$mnt" mount "$loop" "$mnt" ;;
    exfat-fuse)
      needs mkfs.exfat mount.exfat-fuse
      needs_fuse
      image 64M && mkfs.exfat "$loop" >/dev/null && mount_at "$mnt" mount.exfat-fuse "$loop" "$mnt" ;;
    fusefat)
      needs mkfs.vfat fusefat
      needs_fuse
      truncate -s 64M "$scratch/image" && mkfs.vfat -F 32 "$scratch/image" >/dev/null || exit 1
      fuse_mount "$mnt" fusefat -f -s -o rw+ "$scratch/image" "$mnt" ;;
    ntfs-3g)
      needs mkntfs ntfs-3g
      needs_fuse
      image 64M && mkntfs -q -F -f "$loop" >/dev/null && mount_at "$mnt" ntfs-3g "$loop" "$mnt" ;;
    sshfs)
      needs_sshfs
      mkdir "$scratch/share" && sshfs_serve "$scratch/share" "$mnt" || exit 1 ;;
    smbnetfs)
      needs smbd smbpasswd smbnetfs getent
      needs_fuse
      needs_loopback
      share_user psidmv-bench
      samba_serve psidmv-bench
      smbnetfs_mount psidmv-bench "$scratch/smbnetfs"
      mnt=$scratch/smbnetfs/127.0.0.1/share behind=$mnt ;;
    rclone-off) rclone_with off ;;
    rclone-writes) rclone_with writes ;;
    rclone-full) rclone_with full ;;
    rclone-writes-1s) rclone_with writes --vfs-write-back 1s ;;
    mergerfs)
      needs mergerfs
      needs_fuse
      mkdir "$scratch/branch1" "$scratch/branch2" || exit 1
      fuse_mount "$mnt" mergerfs -f "$scratch/branch1:$scratch/branch2" "$mnt" ;;
    bindfs)
      needs bindfs
      needs_fuse
      mkdir "$scratch/source" && mount_at "$mnt" bindfs "$scratch/source" "$mnt" ;;
    vfat)
      needs mkfs.vfat
      needs_kernel vfat
      # As udisks mounts a card for a desktop.
      image 64M && mkfs.vfat -F 32 "$loop" >/dev/null &&
        mount_at "$mnt" mount -t vfat -o shortname=mixed,utf8,flush "$loop" "$mnt" ;;
    exfat)
      needs mkfs.exfat
      needs_kernel exfat
      image 64M && mkfs.exfat "$loop" >/dev/null && mount_at "$mnt" mount -t exfat "$loop" "$mnt" ;;
    *) echo "bench: no such volume: $volume" >&2; exit 2 ;;
  esac
  [ "$behind" != "$mnt" ] || make_tunes

  # block CONTESTANT FIRST LAST: renames the tunes FIRST to LAST of the contestant's sources into
  # its folder, one process a tune, and prints the microseconds it took.
  block() {
    local c=$1 start i
    cd "$mnt/$c"
    start=$EPOCHREALTIME
    case $c in
      mv)
        for ((i = $2; i <= $3; i++)); do printf '../mv.src/t%04d.sid\0Tune t%04d.dat\0' "$i" "$i"; done |
          xargs -0 -n 2 mv -n ;;
      *)
        for ((i = $2; i <= $3; i++)); do printf '../%s.src/t%04d.sid\0' "$c" "$i"; done |
          xargs -0 -n 1 "${program[$c]}" || true ;;
    esac
    echo $((${EPOCHREALTIME/./} - ${start/./}))
  }
  declare -A program=([psidmv]=$psidmv [empty]=$root/build/release/empty_program
    [reserve_rename]=$root/build/release/reserve_rename
    [read_reserve_rename]=$root/build/release/read_reserve_rename)
  declare -A per_block=()
  step=$((tunes < 100 ? (tunes + 3) / 4 : 25))
  for ((first = 1, round = 0; first <= tunes; first += step, round++)); do
    last=$((first + step - 1 < tunes ? first + step - 1 : tunes))
    order=("${contestants[@]}")
    ((round % 2 == 0)) || order=(read_reserve_rename reserve_rename empty mv psidmv)
    for c in "${order[@]}"; do
      t=$(block "$c" "$first" "$last")
      per_block[$c]+="$(awk -v t="$t" -v n=$((last - first + 1)) 'BEGIN { print t / n / 1000 }') "
    done
  done
  median() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{ v[NR] = $1 } END {
    printf "%.2f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
  line="$volume"
  for c in "${contestants[@]}"; do
    line+="|$(median <<<"${per_block[$c]}")"
  done
  # read_reserve_rename cannot open a tune for reading and writing without a cache (rclone's mode
  # off): there it has no figure, nor any part in the least safe sequence.
  for c in psidmv mv reserve_rename read_reserve_rename; do
    renamed=$(find "$mnt/$c" -maxdepth 1 -name 'Tune *.dat' | wc -l)
    ((renamed == tunes)) && continue
    if [ $c = read_reserve_rename ] && ((renamed == 0)) && [[ $write_cached != *" $volume "* ]]; then
      line="${line%|*}|-"
      continue
    fi
    echo "bench: $volume: $c renamed $renamed tunes of $tunes" >&2
    exit 1
  done
  # The calls of one run of psidmv, each beyond the empty program's count.
  calls() {
    local log=$scratch/strace
    strace -f -c -o "$log" "$@" >/dev/null 2>&1 </dev/null || true
    awk '$1 ~ /^[0-9.]+$/ && $NF != "total" { print $NF, $4 }' "$log"
  }
  if command -v strace >/dev/null; then
    empty_calls=$(cd "$mnt/empty" && calls "${program[empty]}" ../empty.src/t0001.sid)
    tool_calls=$(cd "$mnt/psidmv" && calls "$psidmv" "../psidmv.src/t$(printf %04d $((tunes + 1))).sid")
    # One stream, not two files: a guest's /dev has no /dev/fd for a process substitution.
    line+="|$(printf '%s\n' "$empty_calls" -- "$tool_calls" | awk '$1 == "--" { tool = 1; next }
      !tool { e[$1] = $2; next } $2 > e[$1] { printf "%s%s %d", n++ ? ", " : "", $1, $2 - e[$1] }')"
  fi
  echo "$line" >>"$results"
  exit 0
fi

tunes=${1:-300}
shift || true
volumes=("$@")
((${#volumes[@]})) || volumes=("${all_volumes[@]}")
((EUID == 0)) || { echo "bench: mounting the volumes needs root" >&2; exit 1; }
if [ -z "${PSIDMV_BENCH_NAMESPACE-}" ]; then
  cd "$root"
  cmake --preset release >/dev/null
  cmake --build --preset release --target psidmv empty_program reserve_rename read_reserve_rename >/dev/null
  # The servers (sshd, smbd) listen on 127.0.0.1 of a network namespace of the benchmark's own.
  PSIDMV_BENCH_NAMESPACE=1 exec unshare -m -n --propagation private bash "$0" "$tunes" "${volumes[@]}"
fi
. "$root/bench/measure.sh"
results=$(mktemp)
trap 'rm -f "$results"' EXIT

# in_guest VOLUME: measures VOLUME as --volume does, in a guest of Debian 12's kernel, from
# PSIDMV_GUEST_DEBS as the tests take it (tests/volumes/kernel_test.sh says how to get it); its
# line is named "VOLUME, in a guest". Prints the guest's log where it fails.
in_guest() {
  local debs=${PSIDMV_GUEST_DEBS:-/var/cache/psidmv/guest} deb guest_work job status
  deb=$(ls "$debs"/linux-image-6.1.0-*-amd64_*_amd64.deb 2>/dev/null | sort -V | tail -n 1)
  [ -n "$deb" ] || { echo "skip: no $1 here, and no linux-image-6.1.0-*-amd64 package in $debs"; return 77; }
  guest_work=$(mktemp -d) && job=$guest_work/job &&
    mkdir -p "$job/root/tests" "$job/root/build/release" "$guest_work/guest" &&
    cp -R "$root/bench" "$root/tools" "$job/root/" && cp -R "$root/tests/lib" "$job/root/tests/" &&
    cp "${PSIDMV:-$root/build/release/psidmv}" "$job/psidmv" &&
    cp "$root"/build/release/{empty_program,reserve_rename,read_reserve_rename} \
      "$job/root/build/release/" || return 1
  # The guest sees this machine's files read-only, and not its /tmp: the job takes its own copy.
  {
    echo 'modprobe loop'
    printf 'PSIDMV=%q/psidmv bash %q/root/bench/volumes.sh --volume %q %q %q/results\n' \
      "$job" "$job" "$1" "$tunes" "$job"
    printf 'status=$?\nsed -i "s/^%s|/%s, in a guest|/" %q/results\nexit $status\n' "$1" "$1" "$job"
  } >"$job/run"
  bash "$root/tests/lib/guest.sh" "$deb" "$guest_work/guest" "$job" 3600 >"$guest_work/log" 2>&1
  status=$?
  cat "$job/results" >>"$results" 2>/dev/null
  ((status == 0)) || cat "$guest_work/log" "$guest_work/guest/console.log" 2>/dev/null
  rm -rf "$guest_work"
  return $status
}

echo "psidmv $(git -C "$root" describe --always --dirty 2>/dev/null), $(date -u '+%Y-%m-%d %H:%M UTC')," \
  "$(uname -r), $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs)," \
  "load $(cut -d' ' -f1 /proc/loadavg); $tunes tunes a contestant, median ms a tune over the blocks"
echo
row() { printf '| %s | %s | %s | %s | %s | %s | %s | %s |\n' "$@"; }
row volume psidmv "mv -n" "empty program" reserve_rename read_reserve_rename \
  "psidmv / least safe" "psidmv's calls beyond the empty program's"
row --- ---: ---: ---: ---: ---: ---: ---
missed=() failed=0
for volume in "${volumes[@]}"; do
  : >"$results"
  status=0
  if [[ $kernel_volumes == *" $volume "* ]] && ! grep -qw "$volume" /proc/filesystems &&
    ! modprobe -q "$volume" 2>/dev/null; then
    log=$(in_guest "$volume" 2>&1) || status=$?
  else
    log=$(unshare -m --propagation private bash "$0" --volume "$volume" "$tunes" "$results" 2>&1) ||
      status=$?
  fi
  if ((status == 77)); then
    row "$volume" "$(sed -n 's/^skip: //p' <<<"$log" | head -n 1)" "" "" "" "" "" ""
    continue
  elif ((status != 0)) || [ ! -s "$results" ]; then
    row "$volume" "failed" "" "" "" "" "" ""
    printf '%s\n' "$log" | tail -n 20 >&2
    failed=1
    continue
  fi
  IFS='|' read -r name tool mv empty plain read_once calls <"$results"
  least=$plain label=
  if [[ $write_cached == *" $volume "* ]]; then
    least=$read_once label=" (read once)"
  fi
  r=$(ratio "$tool" "$least")
  if [ "$name" = "$volume" ]; then
    row "$volume" "$tool" "$mv" "$empty" "$plain" "$read_once" "$r$label" "${calls-}"
  else
    row "$name" - - - - - "$r$label" "${calls-}"
  fi
  awk -v v="$r" -v l="$target" 'BEGIN { exit !(v <= l) }' ||
    missed+=("psidmv against the least safe sequence, $volume: $r, target <= $target")
done
echo
if ((${#missed[@]})); then
  printf 'MISSED: %s\n' "${missed[@]}"
else
  echo "every target met"
fi
exit $failed
