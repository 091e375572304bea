# GNOME's gvfs as a file manager's "Connect to server" gives it to programs, for the scripts of
# tests/volumes: a session bus of the test's own, `gio mount`, and the FUSE bridge that gvfsd
# starts under $XDG_RUNTIME_DIR/gvfs. Source it after mount.sh; it needs $scratch
# (mount_scratch) and root. It gives:
#   needs_gvfs BACKEND     skips unless dbus-daemon, gio, gvfsd-fuse, gvfs's BACKEND (sftp, smb)
#                          and /dev/fuse are there
#   gvfs_mount URI [LINE...]
#                          a session bus and gvfs for it, URI mounted by `gio mount` (each LINE
#                          answers one of its questions), and $gvfs_root, the folder of the FUSE
#                          bridge that shows the mount
# Every call of gio is bounded in time, and the wait for the bridge too: a gvfs backend that
# hangs (dav's was seen to, by itself) fails the group rather than hang it. The bus is a server
# of the teardown's: it ends after the bridge is unmounted, and gvfsd and its backends, which
# it started, end with it. (dbus-run-session would end the bus only with a command of its own,
# which the checks are not.)

needs_gvfs() {
  needs dbus-daemon gio
  [ -x /usr/libexec/gvfsd-fuse ] || skip "gvfsd-fuse is not installed (Debian: gvfs-fuse)"
  [ -x "/usr/libexec/gvfsd-$1" ] || skip "gvfs has no $1 backend (Debian: gvfs-backends)"
  needs_fuse
}

gvfs_mount() {
  local bus=$scratch/bus
  export XDG_RUNTIME_DIR=$scratch/runtime
  mkdir -m 700 "$XDG_RUNTIME_DIR" || exit 1
  # gvfsd and gvfsd-fuse are started by the bus, with its environment.
  start servers "$scratch/dbus.log" dbus-daemon --session --nofork --nopidfile \
    --address="unix:path=$bus"
  for _ in {1..100}; do [ -S "$bus" ] && break; sleep 0.1; done
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$bus
  { (($# < 2)) || printf '%s\n' "${@:2}"; } | timeout 60 gio mount "$1" >"$scratch/gio.log" 2>&1 ||
    { cat "$scratch/gio.log" "$scratch/dbus.log"; echo "FAIL: cannot mount $1 with gio"; exit 1; }
  for _ in {1..300}; do
    findmnt -n --mountpoint "$XDG_RUNTIME_DIR/gvfs" >/dev/null &&
      gvfs_root=$(timeout 10 find "$XDG_RUNTIME_DIR/gvfs" -mindepth 1 -maxdepth 1 -print -quit) &&
      [ -n "$gvfs_root" ] && break
    gvfs_root=
    sleep 0.1
  done
  findmnt -n --mountpoint "$XDG_RUNTIME_DIR/gvfs" >/dev/null && mounted+=("$XDG_RUNTIME_DIR/gvfs")
  [ -n "$gvfs_root" ] ||
    { cat "$scratch/dbus.log"; echo "FAIL: gvfs's FUSE bridge shows no $1"; exit 1; }
}
