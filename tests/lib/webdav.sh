# A WebDAV share, as Nextcloud and NAS boxes give one, and davfs2 mounted from it, for the scripts
# of tests/volumes. Source it after mount.sh; it needs $scratch (mount_scratch), root and a
# network namespace of the script's own (volume_preamble -n). It gives:
#   needs_webdav           skips unless PSIDMV_APACHE names the folder that Debian's apache2-bin,
#                          libapr1 and libaprutil1 are unpacked into (kernel_test.sh unpacks them
#                          for the guest), and davfs2's mount.davfs and /dev/fuse are there
#   dav_serve              Apache's mod_dav_fs serving $share, a small tmpfs below /tmp, at $dav_url
#   davfs2_mount [LINE]    $dav_url at $mnt through davfs2, with its defaults (its cache) and the
#                          davfs2.conf line LINE (`use_locks 0`)
# Apache is only unpacked, never installed, as ksmbd-tools is: so it needs no service of the
# machine's, and runs as Debian's www-data.

needs_webdav() {
  needs mount.davfs
  [ -x "${PSIDMV_APACHE-}/usr/sbin/apache2" ] ||
    skip "PSIDMV_APACHE names no unpacked apache2-bin: the guest has one (kernel.$group)"
  getent passwd www-data >/dev/null || skip "no user www-data for Apache"
  getent passwd davfs2 >/dev/null || skip "no user davfs2 (Debian's davfs2 adds it)"
  needs_fuse
}

dav_serve() {
  local apache=$scratch/apache modules=$PSIDMV_APACHE/usr/lib/apache2/modules port
  port=$(free_port)
  share_dir share && small_tmpfs "$share" && chown www-data: "$share" || exit 1
  share_dir apache && chown www-data: "$apache" || exit 1
  cat >"$apache/apache.conf" <<EOS
ServerRoot $apache
ServerName 127.0.0.1
Listen 127.0.0.1:$port
PidFile $apache/pid
Mutex posixsem
ErrorLog $apache/error.log
User www-data
Group www-data
LoadModule mpm_event_module $modules/mod_mpm_event.so
LoadModule authz_core_module $modules/mod_authz_core.so
LoadModule dav_module $modules/mod_dav.so
LoadModule dav_fs_module $modules/mod_dav_fs.so
DAVLockDB $apache/locks
DocumentRoot $share
<Directory $share>
  Dav On
  Require all granted
</Directory>
EOS
  start servers "$scratch/apache.log" env LD_LIBRARY_PATH="$PSIDMV_APACHE/usr/lib/x86_64-linux-gnu" \
    "$PSIDMV_APACHE/usr/sbin/apache2" -f "$apache/apache.conf" -DFOREGROUND
  await_port "$port" "${servers[-1]}" "$apache/error.log"
  dav_url=http://127.0.0.1:$port/
}

# davfs2's daemon runs as the user davfs2, which must reach its cache: a folder below /tmp, which
# mount.davfs takes only where its group is davfs2's and may write it. The daemon forks from
# mount.davfs, and its pid file says which process it is, for the teardown.
davfs2_mount() {
  local conf=$scratch/davfs2.conf cache pid
  share_dir cache && chown root:davfs2 "$cache" && chmod 775 "$cache" || exit 1
  printf 'cache_dir %s\nask_auth 0\n%s\n' "$cache" "${1-}" >"$conf"
  mkdir -p /run/mount.davfs
  mount_at "$mnt" mount.davfs -o "conf=$conf" "$dav_url" "$mnt" </dev/null
  pid=$(cat "$(ls -t /run/mount.davfs/*.pid 2>/dev/null | head -n 1)" 2>/dev/null)
  [ -z "$pid" ] || daemons+=("$pid")
}
