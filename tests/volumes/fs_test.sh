#!/usr/bin/env bash
# psidmv on real file systems, each mounted afresh from an image, a folder, an archive or a server
# on 127.0.0.1: a rename, a taken name, a name taken behind the mount (on the server, branch or
# folder behind it, or in the archive before it was mounted), a title that many file systems
# refuse, a race of processes for one name, and a process that keeps creating the name while
# psidmv renames; where case folds, a tune named but for its case and a race of titles that differ
# only in case. Nothing may be lost or replaced, and nothing stray may be left, behind the mount
# either.
#   fs_test.sh FS PSIDMV [LAUNCHER...]
#   fs_test.sh --groups
# FS is one of the names that --groups lists. It needs root, loop devices for the images and
# /dev/fuse for the FUSE file systems. It mounts in a mount namespace of its own; the servers
# listen on 127.0.0.1 in a network namespace of their own, which has nothing but the loopback
# device, so that no traffic can leave the machine. Whatever fails, it unmounts, stops and
# detaches all it made. Exit 77: this machine cannot mount FS.
set -u
FILE_SYSTEMS=(ext4 xfs btrfs tmpfs overlay ntfs-3g exfat-fuse bindfs fat sshfs smb rclone mergerfs
  fuse-zip archivemount card-fat card-exfat card-threaded sshfs-nolinks rclone-cache)
# Through the kernel's own drivers and servers: this machine's kernel may have none of them, and
# kernel_test.sh runs them in a guest of Debian's kernel.
FILE_SYSTEMS+=(vfat vfat-udisks exfat f2fs udf ext4-casefold cifs cifs-ksmbd nfs4 card-vfat
  card-exfat-kernel)
if [ "$1" = --groups ]; then
  printf '%s\n' "${FILE_SYSTEMS[@]}"
  exit 0
fi
fs=$1
psidmv=$(realpath "$2")
shift 2
launcher=("$@")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../tools/make_sid.sh"

skip() {
  echo "skip: $*"
  exit 77
}
[ "${PSIDMV_TARGET-}" != windows ] || skip "wine's server would stay outside the mount namespace"
((EUID == 0)) || skip "mounting $fs needs root"
for c in unshare mount umount findmnt setsid; do
  command -v "$c" >/dev/null || skip "$c is not installed"
done
net=
case $fs in sshfs | smb | card-* | sshfs-nolinks) net=-n ;; esac
# Not cifs-ksmbd: ksmbd listens in the first network namespace whatever the caller's (see
# needs_guest).
case $fs in cifs | nfs4) net=-n ;; esac
if [ -z "${PSIDMV_FS_NAMESPACE-}" ]; then
  unshare -m $net --propagation private true 2>/dev/null ||
    skip "cannot make a mount${net:+ and network} namespace here"
  PSIDMV_FS_NAMESPACE=1 exec unshare -m $net --propagation private bash "$0" "$fs" "$psidmv" \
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
# needs_guest: skips unless this runs in the guest that kernel_test.sh boots (PSIDMV_GUEST=1), for
# a server of the kernel's that would serve the whole machine: ksmbd listens in the first network
# namespace, not the test's, and nfsd keeps state of the kernel's.
needs_guest() {
  [ "${PSIDMV_GUEST-}" = 1 ] || skip "$fs starts a server of the kernel's: run it in the guest (kernel.$fs)"
}
# needs_loopback: brings up the loopback device of this network namespace, for a server.
needs_loopback() {
  needs ip ss
  ip link set lo up 2>/dev/null || skip "cannot bring up the loopback device"
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/psidmv-fs.XXXXXX") || exit 1
mnt=$scratch/mnt
mkdir "$mnt" || exit 1
# What the teardown ends: mounts, in reverse; FUSE daemons, which end with their mount; servers.
mounted=() daemons=() servers=() loop=

# alive PID: PID runs (a zombie has ended).
alive() {
  local stat
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
  stat=${stat##*) }
  [ "${stat:0:1}" != Z ]
}
# stop PID [WAIT]: ends PID, after waiting WAIT tenths of a second (none) for it to end by itself;
# it gets five seconds to end on SIGTERM before it is killed.
stop() {
  local i
  for ((i = 0; i < ${2:-0}; i++)); do
    alive "$1" || return 0
    sleep 0.1
  done
  kill -TERM "$1" 2>/dev/null
  for ((i = 0; i < 50; i++)); do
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
    timeout 10 umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}"
  done
  mounted=()
  # A FUSE daemon has written all back (an archive, an image) only once it has ended.
  for i in "${daemons[@]}"; do
    stop "$i" 100
  done
  for i in "${servers[@]}"; do
    stop "$i"
  done
  daemons=() servers=()
  # A FUSE daemon lets go of its device only once it has ended.
  [ -z "$loop" ] || for _ in {1..50}; do losetup -d "$loop" 2>/dev/null && break; sleep 0.1; done
  loop=
}
share=
trap 'unmount_all; rm -rf "$scratch" ${share:+"$share"}' EXIT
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
# start LIST LOG COMMAND...: starts COMMAND in the background in a session of its own, so that
# stopping it can touch nothing of the test's, and adds its pid to the array LIST.
start() {
  local -n list=$1
  local log=$2
  shift 2
  setsid "$@" </dev/null >"$log" 2>&1 &
  list+=($!)
}
# fuse_mount DIR COMMAND...: starts the FUSE daemon COMMAND, which serves DIR in the foreground,
# and waits until DIR is mounted.
fuse_mount() {
  local dir=$1
  shift
  start daemons "$scratch/mount.log" "$@"
  await_mount "$dir" "$scratch/mount.log" "$fs"
}
# await_mount DIR LOG WHAT: waits until the last daemon started serves DIR; else shows its LOG
# and fails, naming WHAT it mounts.
await_mount() {
  for _ in {1..100}; do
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
# await_port PORT PID LOG: waits until the server PID listens on PORT.
await_port() {
  for _ in {1..100}; do
    [ -z "$(ss -Htln "sport = :$1")" ] || return 0
    alive "$2" || break
    sleep 0.1
  done
  cat "$3"
  echo "FAIL: the server for $fs did not start"
  exit 1
}
# free_port: a port that nothing uses in this network namespace.
free_port() {
  local port
  while port=$((20000 + RANDOM % 20000)) && [ -n "$(ss -Htan "sport = :$port")" ]; do :; done
  echo "$port"
}
# settle: waits until the mount answers again; smbnetfs drops its connection for a while after
# the server refuses a name.
settle() {
  for _ in {1..100}; do
    ls "$mnt" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
}

# tune FILE TITLE: a tune titled TITLE (a printf format), whose content names FILE, made as
# $scratch/FILE.
tune() {
  make_sid "$scratch/$1" "$2" && printf '%s' "$1" >>"$scratch/$1"
}
# put FILE TITLE: the tune at FILE, made outside and copied in whole, as some of these file
# systems can neither append nor truncate; $scratch/FILE keeps its content for comparison. Where
# the mount writes back later (rclone), it is renamed only once written back: see written_back
# in stress_test.sh.
put() {
  tune "$1" "$2" && cp "$scratch/$1" "$1" || fail "cannot put $1"
  [ -n "$written_back" ] || return 0
  local _ back
  back=$written_back/$(realpath -m --relative-to="$mnt" "$1")
  for _ in {1..1000}; do
    cmp -s "$back" "$scratch/$1" && return 0
    sleep 0.01
  done
}
# What each volume has besides its mount: the folders behind it, where other programs change it
# (a server's share, the branches, the folder mirrored); the archive and how to read it once
# written back; the checker of its image; whether case folds; what is filled to make the volume
# full (the mount itself, or the small tmpfs behind it), where that is tried.
behind=() archive='' extract=() checked_image='' folds=0 written_back='' fill=''
# Where fill is the mount and names take room of their own (FAT, exFAT), the folder is filled with
# names too; not where a file takes a block of its own (f2fs, udf), and no name can be added.
fill_names=1
# small_tmpfs DIR: DIR made as a tmpfs small enough to be filled in a moment.
small_tmpfs() {
  mkdir -p "$1" && mount_at "$1" mount -t tmpfs -o size=16m tmpfs "$1"
}
# samba_serve USER: smbd on 127.0.0.1:445, serving $share, a small tmpfs below /tmp, as "share"
# to USER alone, whose password it makes, in $password. smbd serves the share as USER, who must
# reach it: TMPDIR may be a folder that only root can enter (a root shell's private one), so the
# share is a folder of its own below /tmp, which USER owns.
samba_serve() {
  local samba=$scratch/samba
  password=$(head -c 18 /dev/urandom | base64 | tr -d '/+')
  mkdir -p "$samba"/{private,lock,state,cache,pid,ncalrpc} || exit 1
  share=$(mktemp -d /tmp/psidmv-share.XXXXXX) && small_tmpfs "$share" || exit 1
  chmod 755 "$share" && chown "$1:" "$share" || exit 1
  cat >"$samba/smb.conf" <<EOS
[global]
  server role = standalone server
  interfaces = 127.0.0.1
  bind interfaces only = yes
  smb ports = 445
  disable netbios = yes
  passdb backend = tdbsam:$samba/private/passdb.tdb
  private dir = $samba/private
  lock directory = $samba/lock
  state directory = $samba/state
  cache directory = $samba/cache
  pid directory = $samba/pid
  ncalrpc dir = $samba/ncalrpc
  log file = $samba/log
  load printers = no
  printcap name = /dev/null
  disable spoolss = yes
[share]
  path = $share
  read only = no
  valid users = $1
EOS
  printf '%s\n%s\n' "$password" "$password" |
    smbpasswd -c "$samba/smb.conf" -s -a "$1" >"$samba/smbpasswd.log" 2>&1 ||
    { cat "$samba/smbpasswd.log"; echo "FAIL: cannot add the share's user"; exit 1; }
  start servers "$scratch/smbd.log" smbd --foreground --no-process-group --debug-stdout \
    -s "$samba/smb.conf"
  await_port 445 "${servers[-1]}" "$scratch/smbd.log"
}
# ksmbd_serve: the kernel's ksmbd on the loopback device's port 445, serving $share as "share" to
# root, whose password is $password. Its tools come unpacked from Debian's ksmbd-tools, which
# conflicts with samba: PSIDMV_KSMBD_TOOLS names the folder of ksmbd.mountd and ksmbd.adduser.
# ksmbd's threads see the first mount namespace, not the test's: the share is PSIDMV_KSMBD_SHARE,
# an empty folder on a small tmpfs mounted there.
ksmbd_serve() {
  local conf=$scratch/ksmbd
  password=$(head -c 18 /dev/urandom | base64 | tr -d '/+')
  mkdir -p "$conf" || exit 1
  share=${PSIDMV_KSMBD_SHARE-}
  [ -d "$share" ] && [ -z "$(ls -A "$share")" ] || { echo "FAIL: PSIDMV_KSMBD_SHARE is no empty folder"; exit 1; }
  cat >"$conf/ksmbd.conf" <<EOS
[global]
  bind interfaces only = yes
  interfaces = lo
[share]
  path = $share
  read only = no
EOS
  "$PSIDMV_KSMBD_TOOLS/ksmbd.adduser" -c "$conf/ksmbd.conf" -i "$conf/users.db" -a root \
    -p "$password" >"$conf/adduser.log" 2>&1 ||
    { cat "$conf/adduser.log"; echo "FAIL: cannot add the share's user"; exit 1; }
  start servers "$scratch/ksmbd.log" "$PSIDMV_KSMBD_TOOLS/ksmbd.mountd" --nodetach \
    -c "$conf/ksmbd.conf" -u "$conf/users.db"
  await_port 445 "${servers[-1]}" "$scratch/ksmbd.log"
}
# cifs_mount: the share at $mnt through the kernel's SMB client, as root with $password.
cifs_mount() {
  printf 'username=root\npassword=%s\n' "$password" >"$scratch/credentials" &&
    chmod 600 "$scratch/credentials" || exit 1
  mount_at "$mnt" mount -t cifs //127.0.0.1/share "$mnt" -o "credentials=$scratch/credentials"
}
# fsck_f2fs -n IMAGE: checks IMAGE, called as checked_image is.
fsck_f2fs() {
  fsck.f2fs --dry-run "$2"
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
    needs mkfs.exfat fsck.exfat mount.exfat-fuse
    needs_fuse
    image 64M && mkfs.exfat "$loop" >/dev/null && mount_at "$mnt" mount.exfat-fuse "$loop" "$mnt"
    checked_image=fsck.exfat folds=1 fill=$mnt
    ;;
  bindfs)
    needs bindfs
    needs_fuse
    mkdir "$scratch/source" && mount_at "$mnt" bindfs "$scratch/source" "$mnt"
    ;;
  fat)
    needs mkfs.vfat fsck.vfat fusefat
    needs_fuse
    truncate -s 64M "$scratch/image" && mkfs.vfat -F 32 "$scratch/image" >/dev/null || exit 1
    # Run with several threads, fusefat was seen to hang for good in an unlink sooner.
    fuse_mount "$mnt" fusefat -f -s -o rw+ "$scratch/image" "$mnt"
    checked_image=fsck.vfat folds=1 fill=$mnt
    ;;
  sshfs)
    needs sshfs ssh-keygen /usr/sbin/sshd
    needs_fuse
    needs_loopback
    port=$(free_port) keys=$scratch/ssh
    mkdir "$keys" "$scratch/share" || exit 1
    ssh-keygen -q -t ed25519 -N '' -C psidmv-test-host -f "$keys/host_key" &&
      ssh-keygen -q -t ed25519 -N '' -C psidmv-test-client -f "$keys/client_key" || exit 1
    # The client trusts this host key alone, and the server this client key alone.
    printf '[127.0.0.1]:%s %s\n' "$port" "$(cut -d' ' -f1,2 "$keys/host_key.pub")" \
      >"$keys/known_hosts"
    cat >"$keys/sshd_config" <<EOF
ListenAddress 127.0.0.1:$port
HostKey $keys/host_key
PidFile $keys/sshd.pid
AuthorizedKeysFile $keys/client_key.pub
AuthenticationMethods publickey
PermitRootLogin prohibit-password
AllowUsers root
StrictModes no
UsePAM no
Subsystem sftp internal-sftp
EOF
    mkdir -p /run/sshd # its privilege separation directory, which Debian's service makes too
    start servers "$scratch/sshd.log" /usr/sbin/sshd -D -e -f "$keys/sshd_config"
    await_port "$port" "${servers[-1]}" "$scratch/sshd.log"
    fuse_mount "$mnt" sshfs -f -F /dev/null -p "$port" \
      -o "IdentityFile=$keys/client_key,UserKnownHostsFile=$keys/known_hosts" \
      -o StrictHostKeyChecking=yes,BatchMode=yes "root@127.0.0.1:$scratch/share" "$mnt"
    behind=("$scratch/share")
    ;;
  smb)
    needs smbd smbpasswd smbnetfs getent
    needs_fuse
    needs_loopback
    # The share's user exists in this mount namespace only, and its password is made here. Its
    # line goes into a copy of /etc in a tmpfs mounted over /etc: a mount on /etc/passwd itself is
    # taken away by the kernel once anything on the machine renames a new /etc/passwd into place
    # (useradd, a package that adds a user), and smbd then refuses every new session (getpwnam
    # fails) and smbnetfs answers every call with EACCES. A file that goes while /etc is copied
    # is left out of the copy.
    user=psidmv-test uid=61017
    while getent passwd "$uid" >/dev/null; do ((++uid)); done
    mkdir "$scratch/etc" && mount_at "$scratch/etc" mount -t tmpfs tmpfs "$scratch/etc"
    cp -a /etc/. "$scratch/etc" 2>/dev/null
    [ -s "$scratch/etc/passwd" ] || { echo "FAIL: cannot copy /etc"; exit 1; }
    echo "$user:x:$uid:65534:psidmv test:/nonexistent:/usr/sbin/nologin" >>"$scratch/etc/passwd" &&
      mount_at /etc mount --bind "$scratch/etc" /etc
    mkdir -p "$scratch/home/.smb" || exit 1
    samba_serve "$user"
    printf '[global]\n  disable netbios = yes\n  client min protocol = SMB2\n' \
      >"$scratch/home/.smb/smb.conf"
    printf 'smb_query_browsers "false"\nuse_libsecret "false"\nauth "127.0.0.1" "%s" "%s"\n' \
      "$user" "$password" >"$scratch/home/.smb/smbnetfs.conf"
    chmod 600 "$scratch/home/.smb/"*
    mkdir "$scratch/smbnetfs" || exit 1
    fuse_mount "$scratch/smbnetfs" env HOME="$scratch/home" smbnetfs -f "$scratch/smbnetfs" \
      -o "config=$scratch/home/.smb/smbnetfs.conf"
    mnt=$scratch/smbnetfs/127.0.0.1/share
    settle
    behind=("$share") folds=1 fill=$share
    ;;
  rclone)
    needs rclone
    needs_fuse
    mkdir "$scratch/cache" && small_tmpfs "$scratch/source" || exit 1
    # Without --dir-cache-time 0s, rclone answers from what it listed of a folder for five
    # minutes: a file made behind it since then is not seen, and the upload of a tune renamed to
    # that name replaces it (see the README).
    fuse_mount "$mnt" rclone mount "$scratch/source" "$mnt" --config /dev/null \
      --cache-dir "$scratch/cache" --vfs-cache-mode writes --dir-cache-time 0s --vfs-write-back 0s
    behind=("$scratch/source") written_back=$scratch/source fill=$scratch/source
    ;;
  rclone-cache)
    needs rclone
    needs_fuse
    ;;
  mergerfs)
    needs mergerfs
    needs_fuse
    mkdir "$scratch/branch1" "$scratch/branch2" || exit 1
    fuse_mount "$mnt" mergerfs -f "$scratch/branch1:$scratch/branch2" "$mnt"
    behind=("$scratch/branch1" "$scratch/branch2")
    ;;
  fuse-zip | archivemount)
    needs "$fs" zip
    needs_fuse
    # For an archive, the name taken behind the mount is one it held before it was mounted. The
    # tunes to rename are in it too, as archivemount writes a file made through the mount back
    # under its first name, whatever it was renamed to.
    mkdir -p "$scratch/packed/behind" "$scratch/packed/basic" &&
      printf 'taken behind the mount' >"$scratch/packed/behind/Taken.dat" &&
      tune tune.sid Moonrise && tune second.sid Moonrise &&
      cp "$scratch/tune.sid" "$scratch/second.sid" "$scratch/packed/basic" &&
      (cd "$scratch/packed" && zip -q -r "$scratch/archive.zip" .) || exit 1
    archive=$scratch/archive.zip
    if [ "$fs" = fuse-zip ]; then
      needs unzip
      fuse_mount "$mnt" fuse-zip -f "$archive" "$mnt"
      extract=(unzip -q)
    else
      # archivemount writes the archive back as tar, whatever it was.
      needs tar
      fuse_mount "$mnt" archivemount -f "$archive" "$mnt"
      extract=(tar -xf)
    fi
    ;;
  vfat | vfat-udisks)
    needs mkfs.vfat fsck.vfat
    needs_kernel vfat
    # udisks mounts a card so for a desktop; the kernel's defaults take only ASCII names.
    options=defaults
    [ "$fs" = vfat ] || options=shortname=mixed,utf8,flush
    image 64M && mkfs.vfat -F 32 "$loop" >/dev/null &&
      mount_at "$mnt" mount -t vfat -o "$options" "$loop" "$mnt"
    checked_image=fsck.vfat folds=1 fill=$mnt
    ;;
  exfat)
    needs mkfs.exfat fsck.exfat
    needs_kernel exfat
    image 64M && mkfs.exfat "$loop" >/dev/null && mount_at "$mnt" mount -t exfat "$loop" "$mnt"
    checked_image=fsck.exfat folds=1 fill=$mnt
    ;;
  f2fs)
    needs mkfs.f2fs fsck.f2fs
    needs_kernel f2fs
    image 64M && mkfs.f2fs -q -f "$loop" >/dev/null && mount_at "$mnt" mount -t f2fs "$loop" "$mnt"
    checked_image=fsck_f2fs fill=$mnt fill_names=0
    ;;
  udf)
    # udftools has no checker.
    needs mkudffs
    needs_kernel udf
    image 64M && mkudffs "$loop" >/dev/null && mount_at "$mnt" mount -t udf "$loop" "$mnt"
    fill=$mnt fill_names=0
    ;;
  ext4-casefold)
    # Case folds in a folder marked so, and in the folders made in it.
    needs mkfs.ext4 e2fsck chattr
    needs_kernel ext4
    [ -e /sys/fs/ext4/features/casefold ] || skip "the kernel's ext4 cannot fold case"
    mkdir "$scratch/volume" || exit 1
    image 64M && mkfs.ext4 -q -F -O casefold "$loop" &&
      mount_at "$scratch/volume" mount "$loop" "$scratch/volume" &&
      mkdir "$scratch/volume/folded" && chattr +F "$scratch/volume/folded" &&
      mount_at "$mnt" mount --bind "$scratch/volume/folded" "$mnt"
    checked_image=e2fsck folds=1 fill=$mnt
    ;;
  cifs)
    needs smbd smbpasswd mount.cifs
    needs_kernel cifs
    needs_loopback
    samba_serve root
    cifs_mount
    behind=("$share") folds=1 fill=$share
    ;;
  cifs-ksmbd)
    needs mount.cifs
    needs_guest
    [ -x "${PSIDMV_KSMBD_TOOLS-}/ksmbd.mountd" ] ||
      skip "PSIDMV_KSMBD_TOOLS names no folder of ksmbd-tools' programs"
    needs_kernel ksmbd
    needs_loopback
    ksmbd_serve
    cifs_mount
    behind=("$share") folds=1 fill=$share
    ;;
  nfs4)
    needs rpc.nfsd rpc.mountd exportfs mount.nfs4
    needs_guest
    needs_kernel nfsd
    needs_loopback
    # nfsd's state of this network namespace, and exportfs' and mountd's, are the test's own.
    mount_at /proc/fs/nfsd mount -t nfsd nfsd /proc/fs/nfsd && small_tmpfs /var/lib/nfs &&
      : >/var/lib/nfs/etab && : >/var/lib/nfs/rmtab || exit 1
    share=$(mktemp -d /tmp/psidmv-share.XXXXXX) && small_tmpfs "$share" || exit 1
    exportfs -o rw,no_root_squash,no_subtree_check,fsid=0 "127.0.0.1:$share" || exit 1
    start servers "$scratch/mountd.log" rpc.mountd --foreground -N 3 --no-udp
    # NFSv4 alone, on 127.0.0.1; the grace period after the start, in which nfsd refuses to
    # open, as short as it may be.
    rpc.nfsd -H 127.0.0.1 -N 3 --no-udp -G 10 -L 10 1 >"$scratch/nfsd.log" 2>&1 ||
      { cat "$scratch/nfsd.log"; echo "FAIL: cannot start nfsd"; exit 1; }
    mount_at "$mnt" mount -t nfs4 127.0.0.1:/ "$mnt"
    behind=("$share") fill=$share
    ;;
  card-vfat | card-exfat-kernel)
    needs mkfs.vfat fsck.vfat mkfs.exfat fsck.exfat
    needs_loop
    if [ "$fs" = card-vfat ]; then needs_kernel vfat; else needs_kernel exfat; fi
    ;;
  card-fat | card-exfat | card-threaded | sshfs-nolinks)
    needs_fuse
    needs fusefat fsck.vfat mkfs.vfat sshfs ssh-keygen /usr/sbin/sshd
    case $fs in
      card-fat) needs unshare mergerfs bindfs ;;
      card-exfat) needs unshare mergerfs bindfs ;;&
      card-exfat | sshfs-nolinks) needs mount.exfat-fuse mkfs.exfat fsck.exfat && needs_loop ;;
      card-threaded) needs mergerfs ;;
    esac
    needs_loopback
    ;;
  *)
    echo "no such file system: $fs"
    exit 2
    ;;
esac
[[ $fs == card-* || $fs == sshfs-nolinks || $fs == rclone-cache ]] || echo "$fs: $(findmnt -n -o FSTYPE,OPTIONS -T "$mnt")"

passes=0 failures=0
fail() {
  printf 'FAIL %s\n' "$*"
  ((++failures))
}
# passed NAME BEFORE: one check passed if no failure came after the count BEFORE.
passed() {
  ((failures > $2)) || { ((++passes)) && echo "ok $1"; }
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

# holds ENTRY...: the current directory holds exactly these entries, spelt so.
holds() {
  local got
  got=$(find . -mindepth 1 -printf '%P\n' | LC_ALL=C sort | tr '\n' ' ')
  [ "$got" = "$(printf '%s\n' "$@" | LC_ALL=C sort | tr '\n' ' ')" ] || fail "holds $got"
}

# is FILE ORIGINAL: FILE holds what the tune put as ORIGINAL held. Where the mount writes back
# later, a failure says what the mount and the folder behind it hold, which may differ.
is() {
  cmp -s "$1" "$scratch/$2" && return 0
  local seen behind
  seen=$(cmp -- "$1" "$scratch/$2" 2>&1 | head -n 1)
  if [ -n "$written_back" ]; then
    behind=$(cmp -- "$written_back/$(realpath -m --relative-to="$mnt" "$1")" "$scratch/$2" 2>&1 |
      head -n 1)
    seen+="; behind the mount: ${behind:-the tune whole}"
  fi
  fail "$1 is not what $2 was ($seen)"
}

# listing DIR: every file below DIR, with the hash of its content, sorted.
listing() {
  (cd "$1" && find . -type f -exec sha256sum -- {} + | LC_ALL=C sort -k 2)
}

# A full card, as psidmv often meets one: a FAT32 or exFAT image served by its FUSE driver at
# $card the way a user may run it (fusefat with several threads; the table of mounts hidden from
# psidmv; the driver under another type or program name), or behind a layer that serves the card
# at $mnt (mergerfs, bindfs, sshfs without hard links). Tight, every cluster is taken and the
# folder full/ has room for one more name; roomy, there is room. Each run renames a tune in
# other/ from full/, and the image, read once the driver has ended, must hold the tune whole
# under its old name or its new one, nothing else changed, and be clean. A file renamed over
# while the driver counts it open is hidden by the FUSE library, which takes the last free slot
# of a tight FAT folder, and fusefat then loses the tune: mv -f over an open file loses it in
# every fusefat setting. For measuring by hand: PSIDMV_CARD_TOOL=mv-open (that mv -f) or mv-n
# runs in place of psidmv; PSIDMV_CARD_RUNS and PSIDMV_CARD_LAYER_RUNS set the runs of the
# threaded group, and PSIDMV_CARD_SETTINGS its settings.
card=$scratch/card
card_tool=${PSIDMV_CARD_TOOL:-psidmv}
card_last='999999 last tune.dat'
# card_image KIND ROOM: $scratch/KIND-ROOM.img, a card of KIND (fat, exfat) that is tight or
# roomy, holding other/last.sid, made once through the driver as it runs alone.
card_image() {
  local image=$scratch/image n
  rm -f "$image" && truncate -s 64M "$image" || return 1
  case $1 in
    fat | vfat) mkfs.vfat -F 32 "$image" >/dev/null || return 1 ;;
    *) mkfs.exfat "$image" >/dev/null || return 1 ;;
  esac
  card_serve "$1" "$image" single || return 1
  mkdir "$card/full" "$card/other" && cp "$scratch/last.sid" "$card/other/last.sid" || return 1
  if [ "$2" = tight ]; then
    dd if=/dev/zero of="$card/filler" bs=64k 2>/dev/null
    dd if=/dev/zero of="$card/filler2" bs=512 2>/dev/null
    # Names of the new name's length, until the folder can take no more; then one goes.
    for ((n = 0; n < 5000; n++)); do
      { : >"$card/full/$(printf 'filler name %04d.dat' "$n")"; } 2>/dev/null || break
    done
    ((n > 0 && n < 5000)) || { echo "FAIL: the full folder took $n names"; return 1; }
    rm "$card/full/$(printf 'filler name %04d.dat' $((n - 1)))"
    echo "  $1 tight: full/ took $n names, the card $(df --output=avail -B1 "$card" | tail -1) bytes more"
  fi
  unmount_all
  mv "$image" "$scratch/$1-$2.img"
}
# card_serve KIND IMAGE THREADS [PROGRAM [OPTION]]: serves a copy of IMAGE at $card with the driver
# of KIND, run as PROGRAM (a link to it), with the mount OPTION, on one thread or as many as it
# takes; the copy is $scratch/image.
card_serve() {
  local kind=$1 threads=$3 program=${4-} option=${5-}
  [ "$2" = "$scratch/image" ] || cp --sparse=always "$2" "$scratch/image" || return 1
  mkdir -p "$card"
  if [ "$kind" = vfat ] || [ "$kind" = exfat-kernel ]; then
    # The kernel's driver, vfat as udisks mounts it.
    local type=vfat options=shortname=mixed,utf8,flush
    [ "$kind" = vfat ] || type=exfat options=defaults
    loop=$(losetup -f --show "$scratch/image") || skip "cannot attach a loop device"
    mount_at "$card" mount -t "$type" -o "$options${option:+,$option}" "$loop" "$card"
  elif [ "$kind" = fat ]; then
    local single=()
    [ "$threads" = many ] || single=(-s)
    fuse_mount "$card" "${program:-fusefat}" -f "${single[@]}" -o "rw+${option:+,$option}" \
      "$scratch/image" "$card"
  else
    # exfat-fuse runs on one thread, and needs a block device.
    loop=$(losetup -f --show "$scratch/image") || skip "cannot attach a loop device"
    mount_at "$card" "${program:-mount.exfat-fuse}" ${option:+-o "$option"} "$loop" "$card"
  fi
}
# card_ssh DIR [SFTP_OPTION [AT [SSHFS_OPTION]]]: an sshd on 127.0.0.1 whose sftp serves DIR with
# SFTP_OPTION (-R: only to read), mounted with sshfs at AT ($mnt) with SSHFS_OPTION (by default
# disable_hardlink, so that the link fails at once, with ENOSYS).
card_ssh() {
  local port keys=$scratch/ssh at=${3:-$mnt}
  port=$(free_port)
  if [ ! -e "$keys/client_key" ]; then
    mkdir -p "$keys" &&
      ssh-keygen -q -t ed25519 -N '' -C psidmv-test-host -f "$keys/host_key" &&
      ssh-keygen -q -t ed25519 -N '' -C psidmv-test-client -f "$keys/client_key" || return 1
  fi
  # Each server has files of its own: sshfs may still be reading them once it has mounted.
  printf '[127.0.0.1]:%s %s\n' "$port" "$(cut -d' ' -f1,2 "$keys/host_key.pub")" \
    >"$keys/known_hosts.$port"
  cat >"$keys/sshd_config.$port" <<EOS
ListenAddress 127.0.0.1:$port
HostKey $keys/host_key
PidFile none
AuthorizedKeysFile $keys/client_key.pub
AuthenticationMethods publickey
PermitRootLogin prohibit-password
AllowUsers root
StrictModes no
UsePAM no
Subsystem sftp internal-sftp ${2-}
EOS
  mkdir -p /run/sshd
  start servers "$scratch/sshd.$port.log" /usr/sbin/sshd -D -e -f "$keys/sshd_config.$port"
  await_port "$port" "${servers[-1]}" "$scratch/sshd.$port.log"
  mkdir -p "$at"
  fuse_mount "$at" sshfs -f -F /dev/null -p "$port" \
    -o "IdentityFile=$keys/client_key,UserKnownHostsFile=$keys/known_hosts.$port" \
    -o "StrictHostKeyChecking=yes,BatchMode=yes,${4-disable_hardlink}" "root@127.0.0.1:$1" "$at"
}
# card_layer LAYER: serves $card at $mnt through LAYER (none: $card is seen as it is); $view is
# where the card is seen.
card_layer() {
  view=$mnt
  case $1 in
    none) view=$card ;;
    # mergerfs refuses to create on a branch with less than 4 GiB free unless told otherwise.
    mergerfs) fuse_mount "$mnt" mergerfs -f -o minfreespace=0 "$card" "$mnt" ;;
    bindfs) fuse_mount "$mnt" bindfs -f "$card" "$mnt" ;;
    sshfs) card_ssh "$card" ;;
  esac
}
# card_state: what the card holds as seen, each entry with its size, but the tune.
card_state() {
  (cd "$view" && find . -mindepth 1 -not -path ./other/last.sid -not -path "./full/$card_last" \
    -printf '%P %s\n' | LC_ALL=C sort)
}
# card_run HOW: one run of the tool in full/, HOW the table of mounts is seen (hidden: not at
# all); its status is $status.
card_run() {
  local hide=()
  [ "$1" != hidden ] ||
    hide=(unshare -m --propagation private sh -c 'mount -t tmpfs -o size=1m none /proc && exec "$@"' sh)
  cd "$view/full" || return
  case $card_tool in
    psidmv) timeout 60 "${hide[@]}" "$psidmv" ../other/last.sid >"$scratch/out" 2>"$scratch/err" </dev/null ;;
    mv-open) (exec 3>"$card_last" && timeout 60 mv -f ../other/last.sid "$card_last") 2>"$scratch/err"
      [ ! -s "$scratch/err" ] || echo "    mv -f: $(cat "$scratch/err")" ;;
    mv-n) timeout 60 mv -n ../other/last.sid "$card_last" 2>"$scratch/err" ;;
  esac
  status=$?
  cd "$scratch" || exit 1
}
# card_judge KIND: what the last run did, as the image holds it once the driver has ended, read
# through the driver afresh: $outcome is renamed, refused, lost or what else went wrong. The card
# is left served at $view.
card_judge() {
  local old=0 new=0 check=fsck.vfat damage=''
  [ "$1" = fat ] || [ "$1" = vfat ] || check=fsck.exfat
  if ! "$check" -n "$scratch/image" >"$scratch/check.log" 2>&1 ||
    grep -qiE 'reclaim|wrong|differ|orphan|corrupt|error|dirty' "$scratch/check.log"; then
    damage=", the image damaged: $(grep -v '^fsck' "$scratch/check.log" | head -3 | tr '\n' ' ')"
  fi
  card_serve "$1" "$scratch/image" single && view=$card || { outcome="cannot serve the card"; return; }
  [ ! -e "$view/other/last.sid" ] || old=1
  [ ! -e "$view/full/$card_last" ] || new=1
  card_state >"$scratch/state.after"
  if ((old + new == 0)); then
    outcome=lost
  elif ((old + new == 2)); then
    if [ ! -s "$view/full/$card_last" ] && cmp -s "$view/other/last.sid" "$scratch/last.sid"; then
      outcome="kept, an empty file left at the new name"
    else
      outcome="under both names"
    fi
  elif ! cmp -s "$scratch/state.before" "$scratch/state.after"; then
    outcome="changed: $(diff "$scratch/state.before" "$scratch/state.after" | grep '^[<>]' | head -5 | tr '\n' ' ')"
  elif ((new)); then
    if ! cmp -s "$view/full/$card_last" "$scratch/last.sid"; then
      outcome="renamed, not whole"
    elif ((status != 0)) || [ -s "$scratch/err" ]; then
      outcome="renamed, status $status: $(cat "$scratch/err")"
    else
      outcome=renamed
    fi
  elif ! cmp -s "$view/other/last.sid" "$scratch/last.sid"; then
    outcome="refused, not whole"
  elif [ "$card_tool" = psidmv ] && { ((status != 1)) ||
    [ "$(cat "$scratch/err")" != "Unable to rename file: ../other/last.sid" ]; }; then
    outcome="refused, status $status: $(cat "$scratch/err")"
  else
    outcome=refused
  fi
  outcome+=$damage
}
# card_case KIND ROOM SETTING RUNS THREADS HOW LAYER [PROGRAM [OPTION]]: RUNS runs on a card of
# KIND and ROOM, served so (see card_serve, card_layer, card_run); the tune is put back after each
# rename, and a card that went wrong is made afresh. It passes if each run renamed or refused.
card_case() {
  local kind=$1 room=$2 setting=$3 runs=$4 threads=$5 how=$6 layer=$7 i before=$failures
  local template=$scratch/$1-$2.img
  local -A seen=()
  card_serve "$kind" "$template" single && view=$card && card_state >"$scratch/state.before" ||
    { fail "$kind $room, $setting: cannot serve the card"; return; }
  unmount_all
  for ((i = 0; i < runs; i++)); do
    card_serve "$kind" "$scratch/image" "$threads" "${@:8}" && card_layer "$layer" ||
      { fail "$kind $room, $setting: cannot serve the card"; unmount_all; return; }
    card_run "$how"
    unmount_all
    card_judge "$kind"
    seen[$outcome]=$((${seen[$outcome]-0} + 1))
    case $outcome in
      renamed) mv -- "$view/full/$card_last" "$view/other/last.sid" ;;
      refused) ;;
      *) cp --sparse=always "$template" "$scratch/image" ;;
    esac
    unmount_all
  done
  local summary='' judged='' o
  card_lost=0
  for o in "${!seen[@]}"; do
    summary+="${summary:+, }$o ${seen[$o]}"
    if [[ $o == lost* ]]; then
      ((card_lost += ${seen[$o]}))
      ((card_tolerate_loss)) && continue
    fi
    judged+="${judged:+, }$o ${seen[$o]}"
  done
  echo "  $kind $room, $setting ($card_tool, $runs runs): $summary"
  if [ "$card_tool" = psidmv ]; then
    [[ $judged =~ ^(renamed|refused)\ [0-9]+(,\ (renamed|refused)\ [0-9]+)?$ ]] ||
      [[ -z $judged && $card_tolerate_loss = 1 ]] || fail "$kind $room, $setting: $summary"
  fi
  passed "$kind $room, $setting" "$before"
}
# card_no_worse KIND SETTING RUNS: psidmv loses no more tunes than mv -n in RUNS runs each on a
# tight card of KIND in SETTING, but for one. A layer that itself creates a file by opening and
# closing it below (mergerfs, sshfs) may still have a threaded fusefat hide it, about once in
# 20,000 runs: that is fusefat's to mend (-o hard_remove), not the caller's.
card_no_worse() {
  local mv_lost before=$failures
  card_tool=mv-n card_setting "$1" tight "$2" "$3"
  mv_lost=$card_lost
  card_tolerate_loss=1 card_setting "$1" tight "$2" "$3"
  ((card_lost <= mv_lost + 1)) || fail "$1 tight, $2: psidmv lost $card_lost, mv -n $mv_lost"
  passed "$1 tight, $2: no worse than mv -n" "$before"
}
card_tolerate_loss=0 card_lost=0

# sshfs, links allowed, to a share on a card, a file system without hard links, where the link
# fails as if the place forbade it (EACCES, from the server's "permission denied"): psidmv renames there all the same, and still refuses a folder that the
# server may not write (bind-mounted read-only behind the share) and a share served only to be
# read (sftp -R).
nolinks_cases() {
  local kind before check
  for kind in fat exfat; do
    before=$failures
    card_image "$kind" roomy && card_serve "$kind" "$scratch/$kind-roomy.img" single &&
      mkdir "$card/ro" "$card/sealed" && tune ro.sid Moonrise && tune sealed.sid Moonrise &&
      cp "$scratch/ro.sid" "$card/ro/" && cp "$scratch/sealed.sid" "$card/sealed/" &&
      mount_at "$card/ro" mount --bind "$card/ro" "$card/ro" &&
      mount -o remount,bind,ro "$card/ro" && card_ssh "$card" "" "$mnt" reconnect &&
      card_ssh "$card" -R "$scratch/sealed" reconnect ||
      { fail "$kind: cannot serve the share"; unmount_all; continue; }
    cd "$mnt/full" || exit 1
    put tune.sid Moonrise
    run 0 "" tune.sid
    holds Moonrise.dat
    is Moonrise.dat tune.sid
    put second.sid Moonrise
    run 1 "Unable to rename file: second.sid" second.sid
    holds Moonrise.dat second.sid
    is Moonrise.dat tune.sid
    is second.sid second.sid
    passed "$kind behind sshfs: renamed, a taken name refused" "$before"
    before=$failures
    cd "$mnt/ro" || exit 1
    run 1 "Unable to rename file: ro.sid" ro.sid
    holds ro.sid
    is ro.sid ro.sid
    cd "$scratch/sealed/sealed" || exit 1
    run 1 "Unable to rename file: sealed.sid" sealed.sid
    holds sealed.sid
    is sealed.sid sealed.sid
    passed "$kind behind sshfs: a read-only folder and a read-only share refused" "$before"
    before=$failures
    [ "$(ls -A "$card/full" | tr '\n' ' ')" = "Moonrise.dat second.sid " ] ||
      fail "left on the card: $(ls -A "$card/full" | tr '\n' ' ')"
    unmount_all
    check=fsck.vfat
    [ "$kind" = fat ] || check=fsck.exfat
    "$check" -n "$scratch/image" >"$scratch/check.log" 2>&1 ||
      { cat "$scratch/check.log"; fail "$check finds the image damaged"; }
    passed "$kind behind sshfs: nothing stray or damaged" "$before"
  done
}
# card_cases KIND RUNS SETTINGS...: each SETTING (see card_setting) on a tight and a roomy card of
# KIND, RUNS runs on the tight one and one on the roomy.
card_cases() {
  local kind=$1 runs=$2 setting
  shift 2
  card_image "$kind" tight && card_image "$kind" roomy || { fail "cannot make the $kind cards"; return; }
  for setting; do
    card_setting "$kind" tight "$setting" "$runs"
    card_setting "$kind" roomy "$setting" 1
  done
}
# card_setting KIND ROOM SETTING RUNS: the settings by name.
card_setting() {
  local threads=many
  [ "$1" = fat ] || threads=single
  case $3 in
    threaded) card_case "$1" "$2" "$3" "$4" many table none ;;
    kernel) card_case "$1" "$2" "the kernel's driver" "$4" single table none ;;
    single) card_case "$1" "$2" "$3" "$4" single table none ;;
    hidden)
      # The sanitizers' run time reads its options and, at exit, the threads from /proc: a
      # sanitized build cannot run without it, whatever psidmv does.
      if grep -qa __asan_init "$psidmv"; then
        echo "  n/a $1 $2, the table of mounts hidden: a sanitized build needs /proc"
      else
        card_case "$1" "$2" "the table of mounts hidden" "$4" "$threads" hidden none
      fi ;;
    subtype) card_case "$1" "$2" "typed as another" "$4" "$threads" table none "" subtype=vfat ;;
    sdcard)
      ln -sf "$(command -v "$([ "$1" = fat ] && echo fusefat || echo mount.exfat-fuse)")" \
        "$scratch/sdcard" &&
        card_case "$1" "$2" "run as sdcard" "$4" "$threads" table none "$scratch/sdcard" ;;
    mergerfs | bindfs | sshfs)
      card_case "$1" "$2" "$3 over it" "$4" "$threads" table "$3" ;;
    mergerfs-single) card_case "$1" "$2" "mergerfs over it on one thread" "$4" single table mergerfs ;;
    sshfs-single) card_case "$1" "$2" "sshfs over it on one thread" "$4" single table sshfs ;;
  esac
}

if [[ $fs == card-* || $fs == sshfs-nolinks ]]; then
  tune last.sid '999999 last tune' || exit 1
  case $fs in
    card-fat) card_cases fat 3 hidden subtype sdcard mergerfs-single bindfs sshfs-single ;;
    card-exfat) card_cases exfat 3 single hidden subtype sdcard mergerfs bindfs sshfs ;;
    card-threaded)
      # PSIDMV_CARD_SETTINGS names others to measure (mergerfs, sshfs over threaded fusefat).
      card_cases fat "${PSIDMV_CARD_RUNS:-200}" ${PSIDMV_CARD_SETTINGS:-threaded}
      card_no_worse fat mergerfs "${PSIDMV_CARD_LAYER_RUNS:-20}"
      card_no_worse fat sshfs "${PSIDMV_CARD_LAYER_RUNS:-20}"
      ;;
    sshfs-nolinks) nolinks_cases ;;
    card-vfat) card_cases vfat 3 kernel hidden ;;
    card-exfat-kernel) card_cases exfat-kernel 3 kernel hidden ;;
  esac
  printf '%d passed, %d failed\n' "$passes" "$failures"
  ((failures == 0))
  exit
fi

# rclone in each of its cache modes, through both of its mounts, with the write-back of cached
# writes after a second (and once after rclone's default five seconds): tunes that were on the
# remote before the mount (one of them read-only there) and one written through it, renamed each.
# Each must be whole under its new name, and the old name gone, in every view: the mount at once,
# the mount past the write-back, the remote after the unmount, and the mount and the remote again
# after a remount with the same cache folder, past its write-back. With its write cache, rclone
# uploads a file made through it a moment later from its cached copy; a tune renamed over it that
# is not in that cache leaves the upload of that copy pending over it. The settings are mounted
# side by side, so that one wait serves them all.
rclone_settings=()
for rclone_mode in off minimal writes full; do
  rclone_settings+=("$rclone_mode mount 1s" "$rclone_mode mount2 1s")
done
rclone_settings+=("writes mount 5s")
rclone_tunes=(before.sid readonly.sid through.sid)
rclone_names=(Before.dat 'Read only.dat' Through.dat)
# rclone_mount K: mounts the remote of setting K at its own folder.
rclone_mount() {
  local -a s
  read -r -a s <<<"${rclone_settings[$1]}"
  local dir=$scratch/rclone$1 wb=()
  [ "${s[2]}" = 5s ] || wb=(--vfs-write-back "${s[2]}")
  start daemons "$dir/log" rclone "${s[1]}" "$dir/remote" "$dir/mnt" --config /dev/null \
    --cache-dir "$dir/cache" --vfs-cache-mode "${s[0]}" "${wb[@]}"
  await_mount "$dir/mnt" "$dir/log" "rclone, ${rclone_settings[$1]}"
}
# rclone_holds K WHERE VIEW: the folder WHERE (of setting K) holds each tune whole under its new
# name and nothing else; VIEW names it for a failure. Counts the failures of setting K.
rclone_holds() {
  local before=$failures i got
  got=$(cd "$2" && find . -mindepth 1 -printf '%P\n' | LC_ALL=C sort | tr '\n' ' ')
  [ "$got" = "$(printf '%s\n' "${rclone_names[@]}" | LC_ALL=C sort | tr '\n' ' ')" ] ||
    fail "${rclone_settings[$1]}: $3 holds $got"
  for i in "${!rclone_tunes[@]}"; do
    cmp -s "$2/${rclone_names[i]}" "$scratch/${rclone_tunes[i]}" ||
      fail "${rclone_settings[$1]}: $3: ${rclone_names[i]} is not what ${rclone_tunes[i]} was" \
        "($(cmp -- "$2/${rclone_names[i]}" "$scratch/${rclone_tunes[i]}" 2>&1 | head -n 1))"
  done
  ((rclone_failed[$1] += failures - before))
}
# rclone_views WAIT VIEW: waits WAIT seconds, past the longest write-back, then checks each mount.
rclone_views() {
  local k
  sleep "$1"
  for k in "${!rclone_settings[@]}"; do
    rclone_holds "$k" "$scratch/rclone$k/mnt" "$2"
  done
}
# rclone_remotes VIEW: unmounts all and checks each remote.
rclone_remotes() {
  local k
  unmount_all
  for k in "${!rclone_settings[@]}"; do
    rclone_holds "$k" "$scratch/rclone$k/remote" "$1"
  done
}

if [ "$fs" = rclone-cache ]; then
  tune before.sid Before && tune readonly.sid 'Read only' && tune through.sid Through || exit 1
  rclone_failed=()
  for k in "${!rclone_settings[@]}"; do
    rclone_failed[k]=0
    dir=$scratch/rclone$k
    mkdir -p "$dir/remote" "$dir/cache" "$dir/mnt" &&
      cp "$scratch/before.sid" "$scratch/readonly.sid" "$dir/remote" &&
      chmod 0444 "$dir/remote/readonly.sid" || exit 1
    rclone_mount "$k"
  done
  for k in "${!rclone_settings[@]}"; do
    before=$failures
    cd "$scratch/rclone$k/mnt" || exit 1
    cp "$scratch/through.sid" . || fail "${rclone_settings[k]}: cannot put through.sid"
    for tune in "${rclone_tunes[@]}"; do
      run 0 "" "$tune"
    done
    ((rclone_failed[k] += failures - before))
    rclone_holds "$k" . "the mount at once"
  done
  cd "$scratch" || exit 1
  rclone_views 7 "the mount past the write-back"
  rclone_remotes "the remote after the unmount"
  for k in "${!rclone_settings[@]}"; do
    rclone_mount "$k"
  done
  rclone_views 7 "the mount again, past the write-back"
  rclone_remotes "the remote after the second unmount"
  for k in "${!rclone_settings[@]}"; do
    ((rclone_failed[k])) || { ((++passes)) && echo "ok ${rclone_settings[k]}"; }
  done
  # A mount that checks permissions, where the user may write the folder but not the tune: the
  # tune cannot be put into the write cache, and is refused, whole under its old name. The user
  # is nobody, in a folder below /tmp, which TMPDIR may not be for others.
  if setpriv --reuid=65534 --regid=65534 --clear-groups true 2>/dev/null; then
    before=$failures
    setting="writes mount 1s, --default-permissions, a tune that its user may not write"
    share=$(mktemp -d /tmp/psidmv-share.XXXXXX) && chmod 755 "$share" &&
      mkdir "$share/remote" "$share/cache" "$share/mnt" && cp "$psidmv" "$share/psidmv" &&
      chmod 755 "$share/psidmv" && cp "$scratch/before.sid" "$share/remote/before.sid" || exit 1
    start daemons "$share/log" rclone mount "$share/remote" "$share/mnt" --config /dev/null \
      --cache-dir "$share/cache" --vfs-cache-mode writes --vfs-write-back 1s --allow-other \
      --default-permissions --umask 0 --dir-perms 0777 --file-perms 0644
    await_mount "$share/mnt" "$share/log" "rclone, $setting"
    cd "$share/mnt" || exit 1
    saved=("$psidmv" "${launcher[@]}")
    psidmv=$share/psidmv launcher=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    run 1 "Unable to rename file: before.sid" before.sid
    psidmv=${saved[0]} launcher=("${saved[@]:1}")
    sleep 2
    for where in "$share/mnt" unmount "$share/remote"; do
      [ "$where" != unmount ] || { cd / && unmount_all && continue; }
      [ "$(ls -A "$where")" = before.sid ] || fail "$setting: $where holds $(ls -A "$where")"
      cmp -s "$where/before.sid" "$scratch/before.sid" || fail "$setting: $where: the tune changed"
    done
    passed "$setting: refused" "$before"
  fi
  printf '%d passed, %d failed\n' "$passes" "$failures"
  ((failures == 0))
  exit
fi

mkdir -p "$mnt/basic" && cd "$mnt/basic" || exit 1
before=$failures
[ -n "$archive" ] || put tune.sid Moonrise
run 0 "" tune.sid
holds Moonrise.dat ${archive:+second.sid}
is Moonrise.dat tune.sid
passed rename "$before"

before=$failures
[ -n "$archive" ] || put second.sid Moonrise
run 1 "Unable to rename file: second.sid" second.sid
holds Moonrise.dat second.sid
is Moonrise.dat tune.sid
is second.sid second.sid
passed "taken name" "$before"

# A name taken where the mount does not see it being made: in the folder behind it, once the
# mount has listed that folder; or in the archive before it was mounted.
if [ -n "$archive" ] || ((${#behind[@]})); then
  before=$failures
  mkdir -p "$mnt/behind" && cd "$mnt/behind" || exit 1
  ls >/dev/null
  put tune.sid Taken
  if ((${#behind[@]})); then
    # Of several folders (mergerfs' branches), one that does not hold the tune.
    for dir in "${behind[@]}"; do
      [ -e "$dir/behind/tune.sid" ] || break
    done
    mkdir -p "$dir/behind" && printf 'taken behind the mount' >"$dir/behind/Taken.dat"
  fi
  run 1 "Unable to rename file: tune.sid" tune.sid
  holds Taken.dat tune.sid
  [ "$(cat Taken.dat)" = "taken behind the mount" ] || fail "the name taken behind was replaced"
  is tune.sid tune.sid
  rm -f tune.sid
  passed "name taken behind the mount" "$before"
fi
cd "$mnt/basic" || exit 1

# Titles of each kind of byte that some file system stores otherwise or refuses: every byte that
# Windows and FAT refuse; UTF-8; bytes that are no UTF-8 (Latin-1, an overlong zero, a sequence
# beyond U+10FFFF); controls; "%" and "@", which smbnetfs writes as "%25" and "%40"; a blank or a
# dot at either end of the part before ".dat". Each is renamed whole, or refused with the tune
# kept, and never gets a name that is something else. (A UTF-8 surrogate is not among them: it
# hangs exfat-fuse for good.)
odd_titles=('a?b*c:d"e<f>g|h\\i' 'caf\303\251 \342\202\254' 'caf\351' 'a\300\200b'
  'a\364\220\200\200b' 'a\001b\177c' '50%% @home' ' lead' 'trail ' 'trail.' '.lead')
# rclone lists a file that waits for its upload under the name asked for, and once uploaded
# under another, which shows each control as a symbol (U+2401 to U+2421): a tune titled with a
# control is renamed and then shows another name through the mount (the remote has the title).
# That is known, and left to the README.
[ "$fs" != rclone ] || unset 'odd_titles[5]'
for title in "${odd_titles[@]}"; do
  before=$failures
  name=$(printf "$title").dat
  put odd.sid "$title"
  timeout 60 "${launcher[@]}" "$psidmv" odd.sid 2>"$scratch/err" </dev/null
  status=$?
  case $status in
    0)
      holds Moonrise.dat second.sid "$name"
      is "$name" odd.sid
      rm -- "$name"
      how="renamed whole" ;;
    1)
      [ "$(cat "$scratch/err")" = "Unable to rename file: odd.sid" ] || fail "said $(cat "$scratch/err")"
      settle
      holds Moonrise.dat second.sid odd.sid
      is odd.sid odd.sid
      rm odd.sid
      how=refused ;;
    *) fail "status $status"; how="status $status" ;;
  esac
  passed "title '$title': $how" "$before"
done

# Where case folds, a tune already named but for case keeps its name, and succeeds.
mkdir "$mnt/case" && cd "$mnt/case" || exit 1
before=$failures
put moonrise.dat Moonrise
if [ -e MOONRISE.DAT ]; then
  ((folds)) || fail "case folds here"
  run 0 "" moonrise.dat
  holds moonrise.dat
  is moonrise.dat moonrise.dat
  passed "named but for case" "$before"
else
  ((!folds)) || fail "case is kept here"
fi

# That the tune is named but for case shows only in a listing of its folder: one interrupted is
# read again; one that fails, even past a first buffer that held the tune (the folder lists more
# than one), proves nothing, and the tune is refused and kept.
if ((folds)) && ((${#launcher[@]} == 0)) && command -v strace >/dev/null; then
  before=$failures
  for i in {1..150}; do : >"a file that fills the folder's listing, number $i"; done
  fillers=("a file that fills the folder's listing, number "{1..150})
  # Where both spellings show one identity (the kernel's vfat), that tells the tune by itself, and
  # the listing is not needed.
  one_identity=0
  [ "$(stat -c %d:%i moonrise.dat)" != "$(stat -c %d:%i MOONRISE.DAT)" ] || one_identity=1
  for injection in error=EINTR:when=1 error=EINTR:when=2 error=EIO:when=1 error=EIO:when=2; do
    want=(0 "")
    [[ $injection != error=EIO* ]] || ((one_identity)) || want=(1 "Unable to rename file: moonrise.dat")
    # LeakSanitizer cannot run under a tracer: a sanitized build checks for leaks elsewhere.
    launcher=(env "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
      strace -qq -o /dev/null -e "inject=getdents64:$injection")
    run "${want[@]}" moonrise.dat
    launcher=()
    settle
    holds moonrise.dat "${fillers[@]}"
    is moonrise.dat moonrise.dat
  done
  rm -f "${fillers[@]}"
  passed "named but for case, the listing interrupted or failing" "$before"
fi
cd "$mnt" || exit 1

# The race and the creating process, as the stress tests run them, in a folder of this file
# system, in half as many rounds: the stress tests run them in full on the usual one. Where case
# folds, the race once more with titles that differ only in case. PSIDMV_FS_STRESS_ROUNDS sets
# fewer for an emulated machine (kernel_test.sh).
races=(race creator)
((!folds)) || races+=(race-of-cases)
for group in "${races[@]}"; do
  cases=
  [ "$group" != race-of-cases ] || cases=1
  # A FUSE daemon that hangs (fusefat was seen to, after failing writes) fails the group in
  # bounded time, and the teardown still ends it.
  PSIDMV_WORK_DIR=$mnt PSIDMV_WRITTEN_BACK=$written_back PSIDMV_STRESS_ROUNDS=${PSIDMV_FS_STRESS_ROUNDS:-5} PSIDMV_STRESS_CASES=$cases timeout -k 10 300 \
    bash "$here/../cli/stress_test.sh" "${group%-of-cases}" "$psidmv" "${launcher[@]}" >"$scratch/log" 2>&1
  status=$?
  sed 's/^/  /' "$scratch/log"
  if ((status == 0)); then
    ((++passes))
    echo "ok $group"
  else
    fail "$group"
  fi
done

# A full volume, as a card often is: every block taken, and, where names take room of their own
# (FAT and exFAT), the folder with room left for one name of the new name's length. psidmv,
# run there on a tune from another folder, renames it or refuses with the tune under its old
# name, whole, and nothing left beside it.
if [ -n "$fill" ]; then
  before=$failures
  mkdir "$mnt/full" "$mnt/other" && cd "$mnt/other" || exit 1
  put last.sid '999999 last tune'
  dd if=/dev/zero of="$fill/filler" bs=64k 2>/dev/null
  dd if=/dev/zero of="$fill/filler2" bs=512 2>/dev/null
  cd "$mnt/full" || exit 1
  if [ "$fill" = "$mnt" ] && ((fill_names)); then
    # Names of the new name's length, until the folder can take no more; then one goes.
    for ((n = 0; n < 5000; n++)); do
      { : >"$(printf 'filler name %04d.dat' "$n")"; } 2>/dev/null || break
    done
    ((n > 0 && n < 5000)) || fail "the folder took $n names"
    rm "$(printf 'filler name %04d.dat' $((n - 1)))"
  fi
  ls >"$scratch/fillers"
  timeout 60 "${launcher[@]}" "$psidmv" ../other/last.sid >"$scratch/out" 2>"$scratch/err" </dev/null
  status=$?
  settle
  case $status in
    0)
      [ ! -s "$scratch/err" ] || fail "said $(cat "$scratch/err")"
      is '999999 last tune.dat' last.sid
      rm -f '999999 last tune.dat'
      echo "  renamed" ;;
    1)
      [ "$(cat "$scratch/err")" = "Unable to rename file: ../other/last.sid" ] ||
        fail "said $(cat "$scratch/err")"
      echo "  refused" ;;
    *) fail "status $status on a full volume" ;;
  esac
  [ ! -s "$scratch/out" ] || fail "wrote to standard output"
  [ "$(ls)" = "$(cat "$scratch/fillers")" ] || fail "left in the full folder: $(ls | tr '\n' ' ')"
  if ((status == 1)); then
    [ "$(ls ../other)" = last.sid ] && is ../other/last.sid last.sid || fail "the tune is lost"
  else
    [ -z "$(ls ../other)" ] || fail "left in the tune's folder: $(ls ../other | tr '\n' ' ')"
  fi
  cd "$mnt" && rm -rf "$mnt/full" "$mnt/other" "$fill/filler" "$fill/filler2"
  passed "full volume" "$before"
fi

# Nothing stray: on the mount, behind it, in the archive written back, in the image.
before=$failures
left=$(find "$mnt" -mindepth 1 -maxdepth 1 -not -name basic -not -name behind -not -name case \
  -not -name lost+found -printf '%P ')
[ -z "$left" ] || fail "left on $fs: $left"
rm -rf "$mnt/case"
listing "$mnt" >"$scratch/mounted"
if ((${#behind[@]})); then
  # rclone uploads what was written through it after the write.
  for _ in {1..100}; do
    for dir in "${behind[@]}"; do listing "$dir"; done | LC_ALL=C sort -k 2 >"$scratch/behind"
    cmp -s "$scratch/mounted" "$scratch/behind" && break
    sleep 0.1
  done
  cmp -s "$scratch/mounted" "$scratch/behind" ||
    fail "behind the mount: $(diff "$scratch/mounted" "$scratch/behind" | tr '\n' ' ')"
fi
unmount_all
if [ -n "$archive" ]; then
  mkdir "$scratch/unpacked" && (cd "$scratch/unpacked" && "${extract[@]}" "$archive") ||
    fail "cannot read the archive written back"
  listing "$scratch/unpacked" >"$scratch/archived"
  cmp -s "$scratch/mounted" "$scratch/archived" ||
    fail "in the archive: $(diff "$scratch/mounted" "$scratch/archived" | tr '\n' ' ')"
fi
if [ -n "$checked_image" ]; then
  "$checked_image" -n "$scratch/image" >"$scratch/check.log" 2>&1 ||
    { cat "$scratch/check.log"; fail "$checked_image finds the image damaged"; }
fi
passed "nothing stray or damaged" "$before"

printf '%d passed, %d failed\n' "$passes" "$failures"
((failures == 0))
