# SMB servers on the loopback device's port 445 and their clients, for the scripts of
# tests/volumes. Source it after mount.sh; it needs $scratch (mount_scratch), root and, for smbd,
# a network namespace of the script's own (volume_preamble -n). It gives:
#   samba_serve USER       smbd serving $share, a small tmpfs below /tmp, as "share" to USER
#                          alone, whose password it makes, in $password
#   ksmbd_serve            the kernel's ksmbd serving $share (PSIDMV_KSMBD_SHARE) as "share" to
#                          root, whose password is $password
#   cifs_mount             the share at $mnt through the kernel's SMB client, as root
#   share_user USER        USER added to a copy of /etc mounted over it, in this mount namespace
#                          alone; $uid is its uid
#   smbnetfs_mount USER AT smbnetfs at AT, as USER with $password; the share is then at
#                          AT/127.0.0.1/share

# smbd serves the share as USER, who must reach it: TMPDIR may be a folder that only root can
# enter (a root shell's private one), so the share is a folder of its own below /tmp, which USER
# owns.
samba_serve() {
  local samba=$scratch/samba
  password=$(head -c 18 /dev/urandom | base64 | tr -d '/+')
  mkdir -p "$samba"/{private,lock,state,cache,pid,ncalrpc} || exit 1
  share_dir share && small_tmpfs "$share" || exit 1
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

# ksmbd's tools come unpacked from Debian's ksmbd-tools, which conflicts with samba:
# PSIDMV_KSMBD_TOOLS names the folder of ksmbd.mountd and ksmbd.adduser. ksmbd's threads see the
# first mount namespace, not the test's: the share is PSIDMV_KSMBD_SHARE, an empty folder on a
# small tmpfs mounted there, which the guest makes (kernel_test.sh) and ends with itself.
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

cifs_mount() {
  printf 'username=root\npassword=%s\n' "$password" >"$scratch/credentials" &&
    chmod 600 "$scratch/credentials" || exit 1
  # A server starved of processor time (an emulated machine on a busy host) may close the first
  # connections before it answers them (mount error 112, "Host is down"): the mount is tried
  # again a few seconds later, five times at the most.
  local tries
  for tries in 1 2 3 4; do
    mount -t cifs //127.0.0.1/share "$mnt" -o "credentials=$scratch/credentials" \
      >"$scratch/mount.log" 2>&1 && { mounted+=("$mnt"); return 0; }
    grep -q 'error(112)' "$scratch/mount.log" || break
    echo "the share's mount failed (try $tries): $(tail -n 1 "$scratch/mount.log")"
    sleep 5
  done
  mount_at "$mnt" mount -t cifs //127.0.0.1/share "$mnt" -o "credentials=$scratch/credentials"
}

# share_user USER: the line goes into a copy of /etc in a tmpfs mounted over /etc: a mount on
# /etc/passwd itself is taken away by the kernel once anything on the machine renames a new
# /etc/passwd into place (useradd, a package that adds a user), and smbd then refuses every new
# session (getpwnam fails) and smbnetfs answers every call with EACCES. A file that goes while
# /etc is copied is left out of the copy.
share_user() {
  uid=61017
  while getent passwd "$uid" >/dev/null; do ((++uid)); done
  mkdir "$scratch/etc" && mount_at "$scratch/etc" mount -t tmpfs tmpfs "$scratch/etc"
  cp -a /etc/. "$scratch/etc" 2>/dev/null
  [ -s "$scratch/etc/passwd" ] || { echo "FAIL: cannot copy /etc"; exit 1; }
  echo "$1:x:$uid:65534:psidmv test:/nonexistent:/usr/sbin/nologin" >>"$scratch/etc/passwd" &&
    mount_at /etc mount --bind "$scratch/etc" /etc
}

smbnetfs_mount() {
  local home=$scratch/home
  mkdir -p "$home/.smb" "$2" || exit 1
  printf '[global]\n  disable netbios = yes\n  client min protocol = SMB2\n' >"$home/.smb/smb.conf"
  printf 'smb_query_browsers "false"\nuse_libsecret "false"\nauth "127.0.0.1" "%s" "%s"\n' \
    "$1" "$password" >"$home/.smb/smbnetfs.conf"
  chmod 600 "$home/.smb/"*
  fuse_mount "$2" env HOME="$home" smbnetfs -f "$2" -o "config=$home/.smb/smbnetfs.conf"
  settle "$2/127.0.0.1/share"
}
