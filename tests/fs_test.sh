#!/usr/bin/env bash
# psidmv on real file systems, each mounted afresh from an image or a folder: a rename, a taken
# name, a race of processes for one name, and a process that keeps creating the name while psidmv
# renames. Nothing may be lost or replaced, and nothing stray may be left.
#   fs_test.sh FS PSIDMV [LAUNCHER...]
#   fs_test.sh --groups
# FS is one of the names that --groups lists. It needs root, loop devices and, for the FUSE file
# systems, /dev/fuse; it mounts in a mount namespace of its own and unmounts and detaches all it
# made, whatever fails. Exit 77: this machine cannot mount FS.
set -u
FILE_SYSTEMS=(ext4 xfs btrfs tmpfs overlay ntfs-3g exfat-fuse bindfs)
if [ "$1" = --groups ]; then
  printf '%s\n' "${FILE_SYSTEMS[@]}"
  exit 0
fi
fs=$1
psidmv=$(realpath "$2")
shift 2
launcher=("$@")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../tools/make_sid.sh"

skip() {
  echo "skip: $*"
  exit 77
}
[ "${PSIDMV_TARGET-}" != windows ] || skip "wine's server would stay outside the mount namespace"
((EUID == 0)) || skip "mounting $fs needs root"
if [ -z "${PSIDMV_FS_NAMESPACE-}" ]; then
  unshare -m --propagation private true 2>/dev/null || skip "cannot make a mount namespace here"
  PSIDMV_FS_NAMESPACE=1 exec unshare -m --propagation private bash "$0" "$fs" "$psidmv" \
    "${launcher[@]}"
fi

# needs COMMAND...: skips unless each is installed.
needs() {
  local c
  for c; do
    command -v "$c" >/dev/null || skip "$c is not installed"
  done
}
needs_loop() {
  needs losetup
  [ -c /dev/loop-control ] || skip "no /dev/loop-control"
}
needs_fuse() {
  [ -c /dev/fuse ] || skip "no /dev/fuse"
}
needs_kernel() {
  grep -qw "$1" /proc/filesystems || modprobe -q "$1" 2>/dev/null || skip "the kernel has no $1"
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/psidmv-fs.XXXXXX") || exit 1
mnt=$scratch/mnt
mkdir "$mnt" || exit 1
mounted=() loop=
cleanup() {
  cd / || true
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}"
  done
  # A FUSE daemon lets go of its device only once it has ended.
  [ -z "$loop" ] || for _ in {1..50}; do losetup -d "$loop" 2>/dev/null && break; sleep 0.1; done
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# image SIZE: a sparse image of SIZE attached to a free loop device, which $loop names.
image() {
  needs_loop
  truncate -s "$1" "$scratch/image" && loop=$(losetup -f --show "$scratch/image") ||
    skip "cannot attach a loop device"
}
# mount_at DIR COMMAND...: runs the mount COMMAND and remembers DIR for the unmount.
mount_at() {
  local dir=$1
  shift
  "$@" >"$scratch/mount.log" 2>&1 || { cat "$scratch/mount.log"; echo "FAIL: cannot mount $fs"; exit 1; }
  mounted+=("$dir")
}

case $fs in
  ext4)
    needs mkfs.ext4
    image 64M && mkfs.ext4 -q -F "$loop" && mount_at "$mnt" mount "$loop" "$mnt"
    ;;
  xfs)
    needs mkfs.xfs
    needs_kernel xfs
    image 320M && mkfs.xfs -q -f "$loop" && mount_at "$mnt" mount "$loop" "$mnt"
    ;;
  btrfs)
    needs mkfs.btrfs
    needs_kernel btrfs
    image 256M && mkfs.btrfs -q -f "$loop" >/dev/null && mount_at "$mnt" mount "$loop" "$mnt"
    ;;
  tmpfs)
    mount_at "$mnt" mount -t tmpfs -o size=64m tmpfs "$mnt"
    ;;
  overlay)
    needs_kernel overlay
    mkdir "$scratch/base" && mount_at "$scratch/base" mount -t tmpfs -o size=64m tmpfs "$scratch/base"
    mkdir "$scratch/base/lower" "$scratch/base/upper" "$scratch/base/work"
    mount_at "$mnt" mount -t overlay overlay \
      -o "lowerdir=$scratch/base/lower,upperdir=$scratch/base/upper,workdir=$scratch/base/work" "$mnt"
    ;;
  ntfs-3g)
    needs mkntfs ntfs-3g
    needs_fuse
    image 64M && mkntfs -q -F -f "$loop" >/dev/null && mount_at "$mnt" ntfs-3g "$loop" "$mnt"
    ;;
  exfat-fuse)
    needs mkfs.exfat mount.exfat-fuse
    needs_fuse
    image 64M && mkfs.exfat "$loop" >/dev/null && mount_at "$mnt" mount.exfat-fuse "$loop" "$mnt"
    ;;
  bindfs)
    needs bindfs
    needs_fuse
    mkdir "$scratch/source" && mount_at "$mnt" bindfs "$scratch/source" "$mnt"
    ;;
  *)
    echo "no such file system: $fs"
    exit 2
    ;;
esac
echo "$fs: $(findmnt -n -o FSTYPE,OPTIONS "$mnt")"

passes=0 failures=0
fail() {
  printf 'FAIL %s\n' "$*"
  ((++failures))
}

# run STATUS STDERR ARG...: one run of psidmv in the current directory.
run() {
  local want_status=$1 want_err=$2
  shift 2
  timeout 60 "${launcher[@]}" "$psidmv" "$@" >"$scratch/out" 2>"$scratch/err" </dev/null
  local status=$?
  ((status == want_status)) || fail "status $status, expected $want_status"
  [ "$(cat "$scratch/err")" = "$want_err" ] || fail "said '$(cat "$scratch/err")'"
  [ ! -s "$scratch/out" ] || fail "wrote to standard output"
}

# holds ENTRY...: the current directory holds exactly these entries.
holds() {
  local got
  got=$(find . -mindepth 1 -printf '%P\n' | LC_ALL=C sort | tr '\n' ' ')
  [ "$got" = "$(printf '%s\n' "$@" | LC_ALL=C sort | tr '\n' ' ')" ] || fail "holds $got"
}

mkdir "$mnt/basic" && cd "$mnt/basic" || exit 1
before=$failures
make_sid tune.sid Moonrise && cp tune.sid "$scratch/tune"
run 0 "" tune.sid
holds Moonrise.dat
cmp -s Moonrise.dat "$scratch/tune" || fail "Moonrise.dat is not the tune"
((failures > before)) || { ((++passes)) && echo "ok rename"; }

before=$failures
make_sid second.sid Moonrise && printf 'second' >>second.sid && cp second.sid "$scratch/second"
run 1 "Unable to rename file: second.sid" second.sid
holds Moonrise.dat second.sid
cmp -s Moonrise.dat "$scratch/tune" || fail "the taken name was replaced"
cmp -s second.sid "$scratch/second" || fail "the refused tune changed"
((failures > before)) || { ((++passes)) && echo "ok taken name"; }

# The race and the creating process, as the stress tests run them, in a folder of this file
# system, in half as many rounds: the stress tests run them in full on the usual one.
for group in race creator; do
  PSIDMV_WORK_DIR=$mnt PSIDMV_STRESS_ROUNDS=5 bash "$here/stress_test.sh" "$group" "$psidmv" "${launcher[@]}" >"$scratch/log" 2>&1
  status=$?
  sed 's/^/  /' "$scratch/log"
  if ((status == 0)); then
    ((++passes))
    echo "ok $group"
  else
    fail "$group"
  fi
done

left=$(find "$mnt" -mindepth 1 -maxdepth 1 -not -name basic -not -name lost+found -printf '%P ')
[ -z "$left" ] || fail "left on $fs: $left"
printf '%d passed, %d failed\n' "$passes" "$failures"
((failures == 0))
