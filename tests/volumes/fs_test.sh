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
# FS is one of the volumes below, each a function group_FS that mounts it at $mnt and says what
# it has besides its mount; the checks after them run on each. A new volume is a function more;
# a server or a kind of mount that more than one script needs goes into tests/lib (mount.sh,
# ssh.sh, samba.sh, rclone.sh). It needs root, loop devices for the images and /dev/fuse for the
# FUSE file systems. It mounts in a mount namespace of its own; the servers listen on 127.0.0.1 in
# a network namespace of their own (tests/lib/mount.sh). Whatever fails, it unmounts, stops and
# detaches all it made. Exit 77: this machine cannot mount FS. The volumes of the kernel's own
# drivers and servers (vfat to nfs4) may be missing from this machine's kernel: kernel_test.sh
# runs them in a guest of Debian's kernel.
set -u
. "$(dirname "$0")/../lib/test-lib.sh"
. "$tests_dir/lib/mount.sh"
group_args "$@"
net=
# Not cifs-ksmbd: ksmbd listens in the first network namespace whatever the caller's (see
# needs_guest).
case $group in sshfs | smb | cifs | nfs4 | nfs3 | davfs2* | gvfs-*) net=-n ;; esac
volume_preamble $net
mount_scratch
. "$tests_dir/lib/cases.sh"
. "$tests_dir/lib/ssh.sh"
. "$tests_dir/lib/samba.sh"
. "$tests_dir/lib/rclone.sh"
. "$tests_dir/lib/gvfs.sh"
. "$tests_dir/lib/webdav.sh"

# What each volume has besides its mount: the folders behind it, where other programs change it
# (a server's share, the branches, the folder mirrored); the archive and how to read it once
# written back; the checker of its image; whether case folds; what is filled to make the volume
# full (the mount itself, or the small tmpfs behind it), where that is tried. written_back
# (cases.sh): where the mount writes back later.
behind=() archive='' extract=() checked_image='' folds=0 fill=''
unseen_behind=''
# extra_titles: titles tried on this volume beside those that every volume gets.
extra_titles=()
# Where fill is the mount and names take room of their own (FAT, exFAT), the folder is filled with
# names too; not where a file takes a block of its own (f2fs, udf), and no name can be added.
fill_names=1

group_ext4() {
  needs mkfs.ext4
  image 64M && mkfs.ext4 -q -F "$loop" && mount_at "$mnt" mount "$loop" "$mnt"
}
group_xfs() {
  needs mkfs.xfs
  needs_kernel xfs
  image 320M && mkfs.xfs -q -f "$loop" && mount_at "$mnt" mount "$loop" "$mnt"
}
group_btrfs() {
  needs mkfs.btrfs
  needs_kernel btrfs
  image 256M && mkfs.btrfs -q -f "$loop" >/dev/null && mount_at "$mnt" mount "$loop" "$mnt"
}
group_tmpfs() {
  mount_at "$mnt" mount -t tmpfs -o size=64m tmpfs "$mnt"
}
group_overlay() {
  local base=$scratch/base
  needs_kernel overlay
  mkdir "$base" && mount_at "$base" mount -t tmpfs -o size=64m tmpfs "$base"
  mkdir "$base/lower" "$base/upper" "$base/work"
  mount_at "$mnt" mount -t overlay overlay \
    -o "lowerdir=$base/lower,upperdir=$base/upper,workdir=$base/work" "$mnt"
}
group_ntfs-3g() {
  needs mkntfs ntfs-3g
  needs_fuse
  image 64M && mkntfs -q -F -f "$loop" >/dev/null && mount_at "$mnt" ntfs-3g "$loop" "$mnt"
}
group_exfat-fuse() {
  needs mkfs.exfat fsck.exfat mount.exfat-fuse
  needs_fuse
  image 64M && mkfs.exfat "$loop" >/dev/null && mount_at "$mnt" mount.exfat-fuse "$loop" "$mnt"
  checked_image=fsck.exfat folds=1 fill=$mnt
}
group_bindfs() {
  needs bindfs
  needs_fuse
  mkdir "$scratch/source" && mount_at "$mnt" bindfs "$scratch/source" "$mnt"
}
group_fat() {
  needs mkfs.vfat fsck.vfat fusefat
  needs_fuse
  truncate -s 64M "$scratch/image" && mkfs.vfat -F 32 "$scratch/image" >/dev/null || exit 1
  # Run with several threads, fusefat was seen to hang for good in an unlink sooner.
  fuse_mount "$mnt" fusefat -f -s -o rw+ "$scratch/image" "$mnt"
  checked_image=fsck.vfat folds=1 fill=$mnt
}
group_sshfs() {
  needs_sshfs
  mkdir "$scratch/share" && sshfs_serve "$scratch/share" "$mnt" || exit 1
  behind=("$scratch/share")
}
group_smb() {
  local user=psidmv-test
  needs smbd smbpasswd smbnetfs getent
  needs_fuse
  needs_loopback
  # The share's user exists in this mount namespace only, and its password is made here.
  share_user "$user"
  samba_serve "$user"
  smbnetfs_mount "$user" "$scratch/smbnetfs"
  mnt=$scratch/smbnetfs/127.0.0.1/share
  behind=("$share") folds=1 fill=$share
}
group_rclone() {
  needs_rclone
  mkdir "$scratch/cache" && small_tmpfs "$scratch/source" || exit 1
  # Without --dir-cache-time 0s, rclone answers from what it listed of a folder for five
  # minutes: a file made behind it since then is not seen, and the upload of a tune renamed to
  # that name replaces it (see the README).
  rclone_mount mount "$scratch/source" "$mnt" "$scratch/cache" "$scratch/mount.log" \
    --vfs-cache-mode writes --dir-cache-time 0s --vfs-write-back 0s
  behind=("$scratch/source") written_back=$scratch/source fill=$scratch/source
}
group_mergerfs() {
  needs mergerfs
  needs_fuse
  mkdir "$scratch/branch1" "$scratch/branch2" || exit 1
  fuse_mount "$mnt" mergerfs -f "$scratch/branch1:$scratch/branch2" "$mnt"
  behind=("$scratch/branch1" "$scratch/branch2")
}
# archive_volume: the archive mounted by $group (fuse-zip, archivemount). For an archive, the name
# taken behind the mount is one it held before it was mounted. The tunes to rename are in it too,
# as archivemount writes a file made through the mount back under its first name, whatever it was
# renamed to.
archive_volume() {
  needs "$group" zip
  needs_fuse
  mkdir -p "$scratch/packed/behind" "$scratch/packed/basic" &&
    printf 'taken behind the mount' >"$scratch/packed/behind/Taken.dat" &&
    tune tune.sid Moonrise && tune second.sid Moonrise &&
    cp "$scratch/tune.sid" "$scratch/second.sid" "$scratch/packed/basic" &&
    (cd "$scratch/packed" && zip -q -r "$scratch/archive.zip" .) || exit 1
  archive=$scratch/archive.zip
}
group_fuse-zip() {
  needs unzip
  archive_volume
  fuse_mount "$mnt" fuse-zip -f "$archive" "$mnt"
  extract=(unzip -q)
}
group_archivemount() {
  # archivemount writes the archive back as tar, whatever it was.
  needs tar
  archive_volume
  fuse_mount "$mnt" archivemount -f "$archive" "$mnt"
  extract=(tar -xf)
}

# Through the kernel's own drivers and servers, which this machine's kernel may lack.
# vfat_volume OPTIONS: vfat mounted with OPTIONS.
vfat_volume() {
  needs mkfs.vfat fsck.vfat
  needs_kernel vfat
  image 64M && mkfs.vfat -F 32 "$loop" >/dev/null && mount_at "$mnt" mount -t vfat -o "$1" "$loop" "$mnt"
  checked_image=fsck.vfat folds=1 fill=$mnt
}
group_vfat() {
  # The kernel's defaults take only ASCII names.
  vfat_volume defaults
}
group_vfat-udisks() {
  # As udisks mounts a card for a desktop.
  vfat_volume shortname=mixed,utf8,flush
}
group_exfat() {
  needs mkfs.exfat fsck.exfat
  needs_kernel exfat
  image 64M && mkfs.exfat "$loop" >/dev/null && mount_at "$mnt" mount -t exfat "$loop" "$mnt"
  checked_image=fsck.exfat folds=1 fill=$mnt
}
# fsck_f2fs -n IMAGE: checks IMAGE, called as checked_image is.
fsck_f2fs() {
  fsck.f2fs --dry-run "$2"
}
group_f2fs() {
  needs mkfs.f2fs fsck.f2fs
  needs_kernel f2fs
  image 64M && mkfs.f2fs -q -f "$loop" >/dev/null && mount_at "$mnt" mount -t f2fs "$loop" "$mnt"
  checked_image=fsck_f2fs fill=$mnt fill_names=0
}
group_udf() {
  # udftools has no checker.
  needs mkudffs
  needs_kernel udf
  image 64M && mkudffs "$loop" >/dev/null && mount_at "$mnt" mount -t udf "$loop" "$mnt"
  fill=$mnt fill_names=0
}
group_ext4-casefold() {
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
}
group_cifs() {
  needs smbd smbpasswd mount.cifs
  needs_kernel cifs
  needs_loopback
  samba_serve root
  cifs_mount
  behind=("$share") folds=1 fill=$share
}
group_cifs-ksmbd() {
  needs mount.cifs
  needs_guest
  [ -x "${PSIDMV_KSMBD_TOOLS-}/ksmbd.mountd" ] ||
    skip "PSIDMV_KSMBD_TOOLS names no folder of ksmbd-tools' programs"
  needs_kernel ksmbd
  needs_loopback
  ksmbd_serve
  cifs_mount
  behind=("$share") folds=1 fill=$share
}
# nfsd_export: the kernel's nfsd state of this network namespace, and exportfs' and mountd's, the
# test's own; $share, a small tmpfs, exported to 127.0.0.1.
nfsd_export() {
  needs_guest
  needs_kernel nfsd
  needs_loopback
  mount_at /proc/fs/nfsd mount -t nfsd nfsd /proc/fs/nfsd && small_tmpfs /var/lib/nfs &&
    : >/var/lib/nfs/etab && : >/var/lib/nfs/rmtab || exit 1
  share_dir share && small_tmpfs "$share" || exit 1
  exportfs -o rw,no_root_squash,no_subtree_check,fsid=0 "127.0.0.1:$share" || exit 1
}
group_nfs4() {
  needs rpc.nfsd rpc.mountd exportfs mount.nfs4
  nfsd_export
  start servers "$scratch/mountd.log" rpc.mountd --foreground -N 3 --no-udp
  # NFSv4 alone, on 127.0.0.1; the grace period after the start, in which nfsd refuses to open,
  # as short as it may be.
  rpc.nfsd -H 127.0.0.1 -N 3 --no-udp -G 10 -L 10 1 >"$scratch/nfsd.log" 2>&1 ||
    { cat "$scratch/nfsd.log"; echo "FAIL: cannot start nfsd"; exit 1; }
  mount_at "$mnt" mount -t nfs4 127.0.0.1:/ "$mnt"
  behind=("$share") fill=$share
}
group_nfs3() {
  # As a NAS is mounted with `vers=3`: rpcbind, statd for the locks, mountd and nfsd, on
  # 127.0.0.1 over TCP.
  needs rpcbind rpc.statd rpc.nfsd rpc.mountd exportfs mount.nfs
  nfsd_export
  mkdir -p /run/rpcbind /var/lib/nfs/sm /var/lib/nfs/sm.bak || exit 1
  start servers "$scratch/rpcbind.log" rpcbind -f -w
  await_port 111 "${servers[-1]}" "$scratch/rpcbind.log"
  start servers "$scratch/statd.log" rpc.statd -F --no-notify
  start servers "$scratch/mountd.log" rpc.mountd --foreground -N 4 --no-udp
  rpc.nfsd -H 127.0.0.1 -N 4 --no-udp -G 10 -L 10 1 >"$scratch/nfsd.log" 2>&1 ||
    { cat "$scratch/nfsd.log"; echo "FAIL: cannot start nfsd"; exit 1; }
  mount_at "$mnt" mount -t nfs -o vers=3,proto=tcp,mountproto=tcp "127.0.0.1:$share" "$mnt"
  behind=("$share") fill=$share
}
group_vfat-win95() {
  vfat_volume shortname=win95
}
group_vfat-latin1() {
  # Names in Latin-1 bytes, as a machine of that character set wrote them.
  vfat_volume iocharset=iso8859-1,utf8=0
  extra_titles=('F\366rkl\344dd Gud')
}
# ntfs3_volume OPTIONS: the kernel's NTFS driver, which desktops now mount Windows' drives with,
# over a `mkntfs` image, mounted with OPTIONS; ntfsfix checks the image (-n: it changes nothing).
ntfs3_volume() {
  needs mkntfs ntfsfix
  needs_kernel ntfs3
  image 64M && mkntfs -q -F -f "$loop" >/dev/null &&
    mount_at "$mnt" mount -t ntfs3 -o "$1" "$loop" "$mnt"
  checked_image=ntfsfix fill=$mnt fill_names=0
}
group_ntfs3() {
  ntfs3_volume defaults
}
group_ntfs3-udisks() {
  # As udisks mounts a Windows drive for a desktop.
  ntfs3_volume "uid=$(id -u),gid=$(id -g),windows_names"
}
group_ntfs3-nocase() {
  ntfs3_volume nocase
  folds=1
}
# hfs_read -n IMAGE: reads every entry of the classic HFS volume IMAGE with hfsutils, whose own
# reading of its catalog fails on a damaged one (Debian has no fsck.hfs); called as checked_image
# is.
hfs_read() {
  HOME=$scratch hmount "$2" >/dev/null && HOME=$scratch hls -alR : >/dev/null &&
    HOME=$scratch humount
}
group_hfs() {
  # Classic HFS, of old Macs' drives and disk images, made by hfsutils' hformat.
  needs hformat hmount hls humount
  needs_kernel hfs
  image 64M && hformat -l psidmv "$loop" >/dev/null && mount_at "$mnt" mount -t hfs "$loop" "$mnt"
  checked_image=hfs_read folds=1 fill=$mnt fill_names=0
}
# dav_volume [LINE]: a WebDAV share through davfs2, with the davfs2.conf line LINE. davfs2 uploads
# a file 10 s after its last close (delay_upload), so the folder behind it is compared later.
# davfs2 answers from what it listed of a folder: a file put on the server since then is not
# there for it, and a rename to that name replaces it on the server (see docs/rename.md).
dav_volume() {
  needs_webdav
  needs_loopback
  dav_serve
  davfs2_mount "${1-}"
  behind=("$share") fill=$share
  unseen_behind="davfs2 takes a name made on the server after its listing for free"
}
group_davfs2() {
  dav_volume
}
group_davfs2-nolocks() {
  dav_volume 'use_locks 0'
}
# GNOME's gvfs, as a file manager's "Connect to server" mounts a share, through its FUSE bridge.
group_gvfs-sftp() {
  needs_gvfs sftp
  needs_sshfs
  # gvfs runs ssh as it is set up for the user: here, with the test's keys, in a copy of
  # /etc/ssh mounted over it in this mount namespace alone.
  sshd_serve || exit 1
  mkdir "$scratch/etc-ssh" && cp -a /etc/ssh/. "$scratch/etc-ssh" &&
    printf 'Host 127.0.0.1\n  IdentityFile %s\n  UserKnownHostsFile %s\n  BatchMode yes\n' \
      "$keys/client_key" "$keys/known_hosts.$port" >"$scratch/etc-ssh/ssh_config" &&
    mount_at /etc/ssh mount --bind "$scratch/etc-ssh" /etc/ssh || exit 1
  mkdir "$scratch/share" || exit 1
  gvfs_mount "sftp://root@127.0.0.1:$port$scratch/share"
  mnt=$gvfs_root$scratch/share
  behind=("$scratch/share")
}
group_gvfs-smb() {
  needs_gvfs smb
  needs smbd smbpasswd
  needs_loopback
  samba_serve root
  # gio asks for the domain and the password of the user the address names.
  gvfs_mount smb://root@127.0.0.1/share WORKGROUP "$password"
  mnt=$gvfs_root
  behind=("$share") folds=1 fill=$share
}

run_group
echo "$group: $(findmnt -n -o FSTYPE,OPTIONS -T "$mnt")"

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
# mount has listed that folder; or in the archive before it was mounted. Left out where the mount
# is known to take such a name for free, whatever the program that renames (unseen_behind says
# why).
if [ -n "$unseen_behind" ]; then
  echo "left out: name taken behind the mount ($unseen_behind)"
elif [ -n "$archive" ] || ((${#behind[@]})); then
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
[ "$group" != rclone ] || unset 'odd_titles[5]'
odd_titles+=("${extra_titles[@]}")
# odd_refused: psidmv refused odd.sid, as it said, and the folder holds it as it was.
odd_refused() {
  [ "$(cat "$scratch/err")" = "Unable to rename file: odd.sid" ] || fail "said $(cat "$scratch/err")"
  settle "$mnt"
  holds Moonrise.dat second.sid odd.sid
  is odd.sid odd.sid
  rm odd.sid
  how=refused
}
for title in "${odd_titles[@]}"; do
  before=$failures
  name=$(printf "$title").dat
  put odd.sid "$title"
  timeout "$hang_seconds" "${launcher[@]}" "$psidmv" odd.sid 2>"$scratch/err" </dev/null
  status=$?
  case $status in
    0)
      holds Moonrise.dat second.sid "$name"
      is "$name" odd.sid
      rm -- "$name"
      how="renamed whole" ;;
    1) odd_refused ;;
    *) fail "status $status"; how="status $status" ;;
  esac
  passed "title '$title': $how" "$before"
done

# A title that Windows reserves for a device. Samba stores CON.dat as asked, and lists it to its
# clients under a mangled name (CSHOFG~F.DAT) that opens it too, as the name asked does: a rename
# there is the tune's whole under the name asked, on the server and through the mount, and the
# folder holds it and nothing more, whatever name it lists. Or it is refused, the tune kept.
before=$failures
put odd.sid CON
timeout "$hang_seconds" "${launcher[@]}" "$psidmv" odd.sid 2>"$scratch/err" </dev/null
status=$?
case $status in
  0)
    listed=$(ls | grep -vxF -e Moonrise.dat -e second.sid | tr '\n' ' ')
    [ "$(ls | wc -l)" = 3 ] || fail "holds $(ls | tr '\n' ' ')"
    is CON.dat odd.sid
    if ((${#behind[@]})); then
      # As uploaded later, on a busy machine late (see same_behind).
      end=$((SECONDS + 120))
      until cmp -s "${behind[0]}/basic/CON.dat" "$scratch/odd.sid" ||
        { ((${#behind[@]} > 1)) && cmp -s "${behind[1]}/basic/CON.dat" "$scratch/odd.sid"; }; do
        ((SECONDS < end)) || { fail "no CON.dat behind the mount holds the tune"; break; }
        sleep 0.1
      done
    fi
    rm -- CON.dat || fail "cannot remove CON.dat"
    how="renamed whole, listed as ${listed% }" ;;
  1) odd_refused ;;
  *) fail "status $status"; how="status $status" ;;
esac
passed "title 'CON': $how" "$before"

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
  # Names of 31 bytes at the most, as classic HFS keeps (it cuts a longer one).
  for i in {1..150}; do : >"fills the listing, number $i"; done
  fillers=("fills the listing, number "{1..150})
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
    settle "$mnt"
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
for race in "${races[@]}"; do
  cases=
  [ "$race" != race-of-cases ] || cases=1
  # A FUSE daemon that hangs (fusefat was seen to, after failing writes) fails the race in
  # bounded time, and the teardown still ends it.
  PSIDMV_WORK_DIR=$mnt PSIDMV_WRITTEN_BACK=$written_back PSIDMV_STRESS_ROUNDS=${PSIDMV_FS_STRESS_ROUNDS:-5} PSIDMV_STRESS_CASES=$cases timeout -k 10 1800 \
    bash "$tests_dir/cli/stress_test.sh" "${race%-of-cases}" "$psidmv" "${launcher[@]}" >"$scratch/log" 2>&1
  status=$?
  sed 's/^/  /' "$scratch/log"
  if ((status == 0)); then
    ((++passes))
    echo "ok $race"
  else
    fail "$race"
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
  timeout "$hang_seconds" "${launcher[@]}" "$psidmv" ../other/last.sid >"$scratch/out" 2>"$scratch/err" </dev/null
  status=$?
  settle "$mnt"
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
# stray: what the mount lists beside the test's own folders.
stray() {
  find "$mnt" -mindepth 1 -maxdepth 1 -not -name basic -not -name behind -not -name case \
    -not -name lost+found -printf '%P '
}
left=$(stray)
# A mount that answers from its own listing (davfs2) shows what was removed behind it until it
# lists the folder again, on a busy machine late: two minutes at the most.
end=$((SECONDS + 120))
while [ -n "$left" ] && ((${#behind[@]})) && ((SECONDS < end)); do
  sleep 1
  left=$(stray)
done
[ -z "$left" ] || fail "left on $group: $left"
# same_behind: waits until the folders behind the mount hold what the mount shows, as rclone and
# davfs2 upload what was written through them after the write, and on a busy machine late; its
# status says whether they do.
same_behind() {
  local end=$((SECONDS + 120))
  listing "$mnt" >"$scratch/mounted"
  while ((SECONDS < end)); do
    for dir in "${behind[@]}"; do listing "$dir"; done | LC_ALL=C sort -k 2 >"$scratch/behind"
    cmp -s "$scratch/mounted" "$scratch/behind" && return 0
    sleep 0.1
  done
  return 1
}
# The case folder goes once what it holds is written back: davfs2 keeps a file removed with its
# folder before its upload in a folder lost+found of its own.
((${#behind[@]} == 0)) || same_behind
rm -rf "$mnt/case"
listing "$mnt" >"$scratch/mounted"
if ((${#behind[@]})); then
  same_behind || fail "behind the mount: $(diff "$scratch/mounted" "$scratch/behind" | tr '\n' ' ')"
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

finish
