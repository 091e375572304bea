# Mounts, FUSE daemons, servers and loop devices for the scripts of tests/volumes, and their end.
# Source it after test-lib.sh. It gives:
#   volume_preamble [-n]   skips unless this runs as root with unshare, mount, umount, findmnt and
#                          setsid, and re-runs the script ("$group" "$psidmv" "${launcher[@]}", as
#                          group_args set them) in a mount namespace of its own, and with -n in a
#                          network namespace of its own too, which has nothing but the loopback
#                          device, so that no traffic can leave the machine
#   mount_scratch          $scratch, a new folder for the images, logs and keys, with $mnt, an
#                          empty folder in it; at exit all is torn down first (unmount_all), then
#                          the folder goes, and the shares of share_dir
#   share_dir VAR          VAR names a new folder below /tmp (which TMPDIR may not be for others),
#                          removed at exit once all is torn down
#   needs_loop, needs_fuse, needs_kernel FS, needs_loopback (brings it up), needs_guest
#   image SIZE             $scratch/image, sparse, of SIZE, attached to the loop device $loop
#   attach FILE            FILE attached to a free loop device, which $loop names
#   mount_at DIR CMD...    runs the mount CMD, and DIR is unmounted at the teardown
#   small_tmpfs DIR        DIR made and mounted as a tmpfs of 16 MiB, which fills in a moment
#   start LIST LOG CMD...  CMD in the background in a session of its own; its pid added to the
#                          array LIST (daemons, servers), which the teardown ends
#   fuse_mount DIR CMD...  the FUSE daemon CMD, which serves DIR in the foreground, mounted
#   await_mount DIR LOG WHAT, await_port PORT PID LOG, free_port, settle DIR, alive PID,
#   stop PID [WAIT]
#   unmount_all            the teardown, which may also run between cases: the mounts in
#                          reverse, then the FUSE daemons (which have written all back only once
#                          ended), then the servers, then the loop devices
# A failure to mount or to start says why (the command's log) and exits 1.

# volume_preamble [-n]: see above. PSIDMV_FS_NAMESPACE marks the run inside the namespaces.
volume_preamble() {
  [ "${PSIDMV_TARGET-}" != windows ] || skip "wine's server would stay outside the mount namespace"
  ((EUID == 0)) || skip "mounting $group needs root"
  needs unshare mount umount findmnt setsid
  [ -z "${PSIDMV_FS_NAMESPACE-}" ] || return 0
  unshare -m "$@" --propagation private true 2>/dev/null ||
    skip "cannot make a mount${1:+ and network} namespace here"
  PSIDMV_FS_NAMESPACE=1 exec unshare -m "$@" --propagation private bash "$0" "$group" "$psidmv" \
    "${launcher[@]}"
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
# needs_guest: skips unless this runs in the guest that kernel_test.sh boots (PSIDMV_GUEST=1), for
# a server of the kernel's that would serve the whole machine: ksmbd listens in the first network
# namespace, not the test's, and nfsd keeps state of the kernel's.
needs_guest() {
  [ "${PSIDMV_GUEST-}" = 1 ] || skip "$group starts a server of the kernel's: run it in the guest (kernel.$group)"
}
# needs_loopback: brings up the loopback device of this network namespace, for a server.
needs_loopback() {
  needs ip ss
  ip link set lo up 2>/dev/null || skip "cannot bring up the loopback device"
}

# What the teardown ends: mounts, in reverse; FUSE daemons, which end with their mount; servers;
# loop devices. shares: folders removed after all that.
mounted=() daemons=() servers=() loops=() shares=()
mount_scratch() {
  scratch scratch fs
  mnt=$scratch/mnt
  mkdir "$mnt" || exit 1
  at_exit 'unmount_all; rm -rf "${shares[@]}"'
  trap 'exit 1' INT TERM
}
share_dir() {
  local dir
  dir=$(mktemp -d /tmp/psidmv-share.XXXXXX) || exit 1
  shares+=("$dir")
  printf -v "$1" '%s' "$dir"
}

# alive PID: PID runs (a zombie has ended).
alive() {
  local stat
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
  stat=${stat##*) }
  [ "${stat:0:1}" != Z ]
}
# stop PID [WAIT]: ends PID, after waiting WAIT tenths of a second (none) for it to end by itself;
# it gets thirty seconds to end on SIGTERM before it is killed. The waits here are for a hang: they
# end as soon as what they wait for is done, and a busy machine may take its time.
stop() {
  local i
  for ((i = 0; i < ${2:-0}; i++)); do
    alive "$1" || return 0
    sleep 0.1
  done
  kill -TERM "$1" 2>/dev/null
  for ((i = 0; i < 300; i++)); do
    alive "$1" || return 0
    sleep 0.1
  done
  kill -KILL "$1" 2>/dev/null
}
unmount_all() {
  cd / || true
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    # A FUSE daemon that hangs would hang the unmount too.
    timeout 120 umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}"
  done
  mounted=()
  # A FUSE daemon has written all back (an archive, an image) only once it has ended.
  for i in "${daemons[@]}"; do
    stop "$i" 1200
  done
  for i in "${servers[@]}"; do
    stop "$i"
  done
  daemons=() servers=()
  # A FUSE daemon lets go of its device only once it has ended.
  for i in "${loops[@]}"; do
    for _ in {1..300}; do losetup -d "$i" 2>/dev/null && break; sleep 0.1; done
  done
  loops=() loop=
}

attach() {
  loop=$(losetup -f --show "$1") || skip "cannot attach a loop device"
  loops+=("$loop")
}
image() {
  needs_loop
  truncate -s "$1" "$scratch/image" || exit 1
  attach "$scratch/image"
}
mount_at() {
  local dir=$1
  shift
  "$@" >"$scratch/mount.log" 2>&1 || { cat "$scratch/mount.log"; echo "FAIL: cannot mount $dir"; exit 1; }
  mounted+=("$dir")
}
small_tmpfs() {
  mkdir -p "$1" && mount_at "$1" mount -t tmpfs -o size=16m tmpfs "$1"
}
# start LIST LOG COMMAND...: in a session of its own, so that stopping it can touch nothing of the
# test's.
start() {
  local -n list=$1
  local log=$2
  shift 2
  setsid "$@" </dev/null >"$log" 2>&1 &
  list+=($!)
}
fuse_mount() {
  local dir=$1
  shift
  start daemons "$scratch/mount.log" "$@"
  await_mount "$dir" "$scratch/mount.log" "$dir with $*"
}
# await_mount DIR LOG WHAT: waits until the last daemon started serves DIR; else shows its LOG
# and fails, naming WHAT it mounts.
await_mount() {
  for _ in {1..1200}; do
    if findmnt -n --mountpoint "$1" >/dev/null; then
      mounted+=("$1")
      return 0
    fi
    alive "${daemons[-1]}" || break
    sleep 0.1
  done
  cat "$2"
  echo "FAIL: cannot mount $3"
  exit 1
}
# await_port PORT PID LOG: waits until the server PID listens on PORT; else shows its LOG and fails.
await_port() {
  for _ in {1..1200}; do
    [ -z "$(ss -Htln "sport = :$1")" ] || return 0
    alive "$2" || break
    sleep 0.1
  done
  cat "$3"
  echo "FAIL: the server on port $1 did not start"
  exit 1
}
# free_port: a port that nothing uses in this network namespace.
free_port() {
  local port
  while port=$((20000 + RANDOM % 20000)) && [ -n "$(ss -Htan "sport = :$port")" ]; do :; done
  echo "$port"
}
# settle DIR: waits until the mount DIR answers again; smbnetfs drops its connection for a while
# after the server refuses a name.
settle() {
  for _ in {1..1200}; do
    ls "$1" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
}
